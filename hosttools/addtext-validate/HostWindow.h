// The host side of the panel checks: a main window of the validator that
// the panel opens on, finding the panel among the windows it owns, and
// running the thread's messages while waiting for what the plug-in does.
#pragma once

#include <windows.h>

#include <vector>

class HostWindow {
public:
    HostWindow();
    ~HostWindow();

    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    HWND Handle() const { return m_hwnd; }

private:
    HWND m_hwnd = nullptr;
};

// Top-level windows of this process owned by `owner` (the panel, and any
// other window the plug-in opened on it), leaving out the system's input
// method windows.
std::vector<HWND> OwnedWindows(HWND owner);

// Dispatches the thread's messages for `ms` milliseconds.
void PumpFor(DWORD ms);

// Dispatches messages until `done()` holds or `timeoutMs` passed; whether it
// held.
template <class Pred>
bool PumpUntil(Pred done, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) {
            return true;
        }
        if (GetTickCount() - start >= timeoutMs) {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}
