/*
 * Feeds real mouse and keyboard input to the system and looks up the parts of skinned windows, so
 * that tests can drag and type as a user does. The mouse helpers send an event, poll the system's
 * own state for its effect and then sleep briefly; a poll that runs out is not reported, so it
 * shows only in what the test checks next. Part lookups go from a window to its environment, root,
 * named part and child window, on which the screen rectangle and centre are measured.
 */
#include "tests/drag/SkinTestKit.h"

#include <stdio.h>

#include <mmsystem.h>

#include "platform/Module.h"
#include "tests/support/TestSupport.h"
#include "platform/fwref.h"
#include "standins/qel/standin_api.h"

namespace {

// Stays null after a failed load, so the next HostResources call tries again.
HMODULE g_resources = nullptr;

void Send(INPUT* in, UINT count) { SendInput(count, in, sizeof(INPUT)); }

INPUT MouseInput(DWORD flags) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    return in;
}

}  // namespace

HMODULE HostResources() {
    if (!g_resources) {
        std::wstring path = TestProgramFolder() + L"Res_Lorvane.dll";
        g_resources = LoadLibraryW(path.c_str());
    }
    return g_resources;
}

void UseHostResources() {
    g_hResModule = HostResources();
    g_hInstance = GetModuleHandleW(nullptr);
}

RECT VirtualScreen() {
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    return RECT{x, y, x + GetSystemMetrics(SM_CXVIRTUALSCREEN), y + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

POINT CursorPos() {
    POINT p = {0, 0};
    GetCursorPos(&p);
    return p;
}

void MouseTo(int x, int y) {
    const RECT vs = VirtualScreen();
    const long long vw = vs.right - vs.left;
    const long long vh = vs.bottom - vs.top;
    INPUT in = MouseInput(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK);
    // Rounding up makes the pixel survive the conversion back. On a desktop 1920 pixels wide,
    // offset 1 becomes 35, and 35 * 1920 / 65536 is 1 again; rounded down it would be 34, which
    // maps to pixel 0.
    in.mi.dx = static_cast<LONG>(((x - vs.left) * 65536LL + vw - 1) / vw);
    in.mi.dy = static_cast<LONG>(((y - vs.top) * 65536LL + vh - 1) / vh);
    Send(&in, 1);
    // The cursor lands on the point, or as near as a confinement lets it.
    RECT clip = ClipRect();
    // The right and bottom edges lie outside the clip rectangle: confined to 0..1920, a request
    // for x = 2500 is expected at 1919. Without the clamp the poll would wait its full 500 ms.
    const int cx = x < clip.left ? clip.left : x >= clip.right ? clip.right - 1 : x;
    const int cy = y < clip.top ? clip.top : y >= clip.bottom ? clip.bottom - 1 : y;
    PollUntil(
        [&] {
            POINT p = CursorPos();
            return p.x == cx && p.y == cy;
        },
        500);
    Sleep(15);
}

void MouseGlide(int x, int y, int steps) {
    const POINT from = CursorPos();
    for (int i = 1; i <= steps; ++i) {
        // Each point is worked out from the start, so rounding does not add up and the last step
        // is exactly (x, y): 20 pixels in 6 steps go 3, 6, 10, 13, 16, 20.
        MouseTo(from.x + (x - from.x) * i / steps, from.y + (y - from.y) * i / steps);
    }
}

void MouseDown() {
    INPUT in = MouseInput(MOUSEEVENTF_LEFTDOWN);
    Send(&in, 1);
    PollUntil([] { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; }, 500);
    Sleep(15);
}

void MouseUp() {
    INPUT in = MouseInput(MOUSEEVENTF_LEFTUP);
    Send(&in, 1);
    PollUntil([] { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) == 0; }, 500);
    Sleep(15);
}

void TapKey(WORD vk) {
    INPUT in[2] = {};
    for (int i = 0; i < 2; ++i) {
        in[i].type = INPUT_KEYBOARD;
        in[i].ki.wVk = vk;
        in[i].ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
        in[i].ki.dwFlags = i ? KEYEVENTF_KEYUP : 0;
    }
    Send(in, 2);
    Sleep(30);
}

// Sends one UTF-16 unit, carried in wScan while wVk stays 0. A character outside the basic plane
// takes two calls, high surrogate first.
void TypeUnicode(wchar_t c) {
    INPUT in[2] = {};
    for (int i = 0; i < 2; ++i) {
        in[i].type = INPUT_KEYBOARD;
        in[i].ki.wScan = c;
        in[i].ki.dwFlags = KEYEVENTF_UNICODE | (i ? KEYEVENTF_KEYUP : 0);
    }
    Send(in, 2);
    Sleep(15);
}

FwHandle RootOfWindow(HWND window) {
    FwHandle env = CSurfaceManage::GetSurfaceManage()->GetEnvironment(window);
    return FwInvokeObject(env, kFwViewRoot);
}

FwHandle PartOfWindow(HWND window, const char* name) {
    return FwInvokeObject(RootOfWindow(window), kFwRootFindControl, 1, const_cast<char*>(name));
}

HWND PartWindow(HWND window, const char* name) { return QelStandinPartWindow(PartOfWindow(window, name)); }

RECT PartScreenRect(HWND window, const char* name) { return WindowRectOf(PartWindow(window, name)); }

POINT PartCentre(HWND window, const char* name) {
    RECT r = PartScreenRect(window, name);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

POINT PartOffset(HWND window, const char* name) {
    POINT origin = {0, 0};
    FwInvoke(FwInvokeObject(PartOfWindow(window, name), kFwControlPlacement), kFwPlacementOffset, 0, &origin);
    return origin;
}

long PartSignals(HWND window, const char* name, int method) {
    return QelStandinPartSignals(PartOfWindow(window, name), method);
}

RECT WindowRectOf(HWND window) {
    RECT r = {0, 0, 0, 0};
    GetWindowRect(window, &r);
    return r;
}

RECT ClipRect() {
    RECT r = {0, 0, 0, 0};
    GetClipCursor(&r);
    return r;
}

std::string RectText(const RECT& r) {
    char s[96];
    snprintf(s, sizeof(s), "(%ld,%ld)-(%ld,%ld)", r.left, r.top, r.right, r.bottom);
    return s;
}

std::string PointText(POINT p) {
    char s[48];
    snprintf(s, sizeof(s), "(%ld,%ld)", p.x, p.y);
    return s;
}

void WaitOutDoubleClick(TitleDragStyle style) {
    const DWORD last = TitleDrag::LastPressTime(style);
    if (last == 0) {
        return;
    }
    // Unsigned subtraction stays right when the millisecond clock wraps. With a double-click time
    // of 500 and a press 200 ms ago, the sleep is 501 - 200 = 301 ms.
    const DWORD elapsed = timeGetTime() - last;
    const DWORD needed = GetDoubleClickTime() + 1;
    if (elapsed < needed) {
        Sleep(needed - elapsed);
    }
}

// The old time is read before the body changes it, and nested scopes put their values back in
// reverse order. The setting is shared with other programs until then.
DoubleClickTimeFor::DoubleClickTimeFor(UINT ms) : m_saved(GetDoubleClickTime()) {
    SystemParametersInfoW(SPI_SETDOUBLECLICKTIME, ms, nullptr, 0);
}

DoubleClickTimeFor::~DoubleClickTimeFor() { SystemParametersInfoW(SPI_SETDOUBLECLICKTIME, m_saved, nullptr, 0); }
