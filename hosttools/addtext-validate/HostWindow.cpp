/*
 * Gives the panel a real top-level window to open on, and finds the windows that belong to it.
 * OwnedWindows passes its result vector through EnumWindows to CollectOwned, which filters by
 * process and owner.
 */
#include "hosttools/addtext-validate/HostWindow.h"

#include <wchar.h>

namespace {

const wchar_t kHostClass[] = L"AddTextValidateHost";

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }

struct OwnedSearch {
    HWND owner;
    std::vector<HWND>* found;
};

BOOL CALLBACK CollectOwned(HWND hwnd, LPARAM param) {
    OwnedSearch* search = reinterpret_cast<OwnedSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    // Only direct ownership counts: a window owned by the panel itself is not collected. TRUE
    // keeps the enumeration going.
    if (pid != GetCurrentProcessId() || GetWindow(hwnd, GW_OWNER) != search->owner) {
        return TRUE;
    }
    wchar_t cls[64] = L"";
    GetClassNameW(hwnd, cls, 64);
    if (wcscmp(cls, L"IME") == 0 || wcscmp(cls, L"MSCTFIME UI") == 0) {
        return TRUE;
    }
    search->found->push_back(hwnd);
    return TRUE;
}

}  // namespace

HostWindow::HostWindow() {
    // The class is registered once per process and outlives each window; registering the same name
    // again would fail.
    static ATOM atom = 0;
    if (!atom) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = HostProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = kHostClass;
        atom = RegisterClassW(&wc);
    }
    // On the primary monitor, wide enough that the panel opens over it.
    m_hwnd = CreateWindowExW(0, kHostClass, L"addtext-validate host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 200, 150, 1000,
                             700, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    PumpMessagesFor(20);
}

HostWindow::~HostWindow() {
    if (m_hwnd) {
        DestroyWindow(m_hwnd);
        PumpMessagesFor(10);
    }
}

std::vector<HWND> OwnedWindows(HWND owner) {
    std::vector<HWND> found;
    // Unowned top-level windows have a null owner, so a null here would match every one of them in
    // this process.
    if (!owner) {
        return found;
    }
    OwnedSearch search{owner, &found};
    // EnumWindows returns only after the last callback, so `search` can live on the stack.
    EnumWindows(CollectOwned, reinterpret_cast<LPARAM>(&search));
    return found;
}
