// Helpers shared by the test programs.
#pragma once

#include <windows.h>

#include <string>

// Dispatches the thread's messages for `ms` milliseconds (bounded; returns
// early never: timers and input need the full time to show).
void PumpMessagesFor(DWORD ms);

// Dispatches messages until `done()` is true or `timeoutMs` passed; returns
// whether `done()` became true.
template <class Pred>
bool PumpMessagesUntil(Pred done, DWORD timeoutMs) {
    DWORD start = GetTickCount();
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

// The folder of the running test program, with a trailing backslash.
std::wstring TestProgramFolder();

// A plain top-level window for a host's main window or a panel's parent.
HWND CreateHostWindow(int x, int y, int width, int height, const wchar_t* title = L"test host");

// UTF-16 to UTF-8 for assertion messages.
std::string Narrow(const wchar_t* text);

// Points `module`'s import of `function` (by name) from `library` at
// `replacement`; `previous` (optional) receives what it pointed at. For
// seeing calls into the system that leave nothing else to observe. False
// when the module imports no such function.
bool PatchImport(HMODULE module, const char* library, const char* function, void* replacement,
                 void** previous = nullptr);
