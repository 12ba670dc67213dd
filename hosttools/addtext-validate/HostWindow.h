// The host side of the panel checks: a main window of the validator that
// the panel opens on, finding the panel among the windows it owns, and
// running the thread's messages while waiting for what the plug-in does.
#pragma once

#include <windows.h>

#include <vector>

#include "hosttools/support/MessagePump.h"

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
