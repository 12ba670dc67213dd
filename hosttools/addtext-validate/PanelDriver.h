// Driving the open panel as its user would: the keys and buttons that close
// it, and finding its window.
#pragma once

#include <windows.h>

#include <string>

#include "imaging/core/Status.h"

enum class CloseWay { EnterKey, OkButton, EscapeKey, WmClose, CancelButton, CloseButton };

struct CloseWayInfo {
    CloseWay way;
    const char* name;
    int expectedCode;  // the notification it must give
};

extern const CloseWayInfo kCloseWays[];
extern const int kCloseWayCount;

// The one window the panel has open on `host`, or null when there is none
// or more than one (then *count says how many).
HWND FindPanelWindow(HWND host, size_t* count = nullptr);

// Whether `way` can be used here (buttons need the stand-in framework's
// part windows).
bool CloseWayAvailable(CloseWay way);

// Closes the panel window `panel` by `way` and runs messages until the
// window is gone or `timeoutMs` passed. Keys are typed on the keyboard
// (SendInput) when the panel can be made the foreground window, else
// posted to it as key-down messages; buttons are clicked with the mouse. A System failure when the way could
// not be used; the window may still be open afterwards (the caller checks).
Status ClosePanelBy(HWND panel, CloseWay way, DWORD timeoutMs = 2000);

// How the closing ways were carried out so far in this process.
struct PanelInputCounts {
    int typed = 0;    // keys typed with SendInput
    int posted = 0;   // keys posted as messages (the panel was not foreground)
    int clicked = 0;  // buttons clicked with SendInput
};
const PanelInputCounts& PanelInput();

// Presses a key in the panel window as a key-down message in its queue.
void PostKey(HWND panel, UINT vk);
