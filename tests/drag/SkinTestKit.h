// Helpers shared by the drag and notice tests: the host's resource library
// for code linked in directly, real mouse and keyboard input on the
// two-monitor test display, and the parts of skinned windows as the real
// child windows the framework makes of them.
#pragma once

#include <windows.h>

#include <string>

#include "screen/TitleDrag.h"
#include "platform/qel.h"

// Makes g_hResModule the Res_Lorvane.dll beside the test program (loaded
// once) and g_hInstance the program itself, as the entry routine would.
void UseHostResources();
HMODULE HostResources();

// Real input through SendInput. Absolute moves land on exactly the pixel
// asked for on the virtual desktop. Every call waits (bounded) until the
// system's cursor shows the result; none of them pumps messages, so they can
// be used from a second thread while the UI thread sits in a modal loop.
void MouseTo(int x, int y);
inline void MouseTo(POINT p) { MouseTo(p.x, p.y); }
void MouseDown();
void MouseUp();
// Moves in `steps` equal steps from the cursor's position to (x, y).
void MouseGlide(int x, int y, int steps = 6);
void TapKey(WORD vk);
void TypeUnicode(wchar_t c);
POINT CursorPos();

// Sleep-polls `done` every 5 ms until it is true or `timeoutMs` passed.
template <class Pred>
bool PollUntil(Pred done, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        if (done()) {
            return true;
        }
        if (GetTickCount() - start >= timeoutMs) {
            return false;
        }
        Sleep(5);
    }
}

// The root of the surface attached to `window` (the panel's own window or
// the notice's dialog), or null.
FwHandle RootOfWindow(HWND window);
// A named part of that surface, and the child window it is drawn in.
FwHandle PartOfWindow(HWND window, const char* name);
HWND PartWindow(HWND window, const char* name);
// The part's rectangle on the screen and its centre.
RECT PartScreenRect(HWND window, const char* name);
POINT PartCentre(HWND window, const char* name);
// The part's offset in the client area of `window`, as the framework's
// (3, 12) and (3, 5) report it.
POINT PartOffset(HWND window, const char* name);
// How often the part was sent (39, 1) and (39, 2).
long PartSignals(HWND window, const char* name, int method);

RECT WindowRectOf(HWND window);
RECT ClipRect();
RECT VirtualScreen();

std::string RectText(const RECT& r);
std::string PointText(POINT p);

inline bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Every window of a kind shares one press record for the process, so a test
// that presses a title starts once the kind's last press, maybe an earlier
// test's, is older than the double-click time: no press of its own is then
// taken for a second click.
void WaitOutDoubleClick(TitleDragStyle style);

// The system's double-click time set to `ms` for the scope (not saved to the
// user's settings), so that presses meant to fall within it do on a loaded
// machine too.
class DoubleClickTimeFor {
public:
    explicit DoubleClickTimeFor(UINT ms);
    ~DoubleClickTimeFor();
    DoubleClickTimeFor(const DoubleClickTimeFor&) = delete;
    DoubleClickTimeFor& operator=(const DoubleClickTimeFor&) = delete;

private:
    UINT m_saved;
};
