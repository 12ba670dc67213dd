/*
 * Plays the user's part on the open panel: six ways of closing it, each paired in a table with the
 * notification it must cause. A caller gets the window from FindPanelWindow, asks
 * CloseWayAvailable whether a way can be used, then hands both to ClosePanelBy. That turns the way
 * into keyboard input, a mouse click or a posted message, and pumps messages so the panel can
 * react and go. One set of counters, shared by all calls, tells how the keys and clicks were
 * delivered.
 */
#include "hosttools/addtext-validate/PanelDriver.h"

#include "hosttools/addtext-validate/HostWindow.h"
#include "hosttools/addtext-validate/Standins.h"
#include "platform/VelAddText.h"

const CloseWayInfo kCloseWays[] = {
    {CloseWay::EnterKey, "Enter", TEXT_NOTIFY_OK},
    {CloseWay::OkButton, "OK button", TEXT_NOTIFY_OK},
    {CloseWay::EscapeKey, "Escape", TEXT_NOTIFY_CANCEL},
    {CloseWay::WmClose, "WM_CLOSE", TEXT_NOTIFY_CANCEL},
    {CloseWay::CancelButton, "Cancel button", TEXT_NOTIFY_CANCEL},
    {CloseWay::CloseButton, "Close button", TEXT_NOTIFY_CANCEL},
};
const int kCloseWayCount = sizeof(kCloseWays) / sizeof(kCloseWays[0]);

namespace {

// Grows for the life of the process; nothing here resets it, so compare two readings to judge one
// closing.
PanelInputCounts g_input;

// Null is a meaningful answer: it marks the ways that need no skin part, and CloseWayAvailable
// relies on it.
const char* ButtonPart(CloseWay way) {
    switch (way) {
        case CloseWay::OkButton:
            return "Button_OK";
        case CloseWay::CancelButton:
            return "Button_Cancel";
        case CloseWay::CloseButton:
            return "Button_Close";
        default:
            return nullptr;
    }
}

// A real click of the left button in the middle of `part`: the pointer
// moves there first, so the press lands on what is on screen there.
bool ClickWindow(HWND part) {
    RECT r;
    if (!GetWindowRect(part, &r)) {
        return false;
    }
    const int x = (r.left + r.right) / 2;
    const int y = (r.top + r.bottom) / 2;
    const int sx = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int sy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int sw = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int sh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    INPUT move = {};
    move.type = INPUT_MOUSE;
    // Absolute mouse input spans 0 to 65535 over the whole virtual desktop, whose origin can be
    // negative. With sx = -1920, sw = 3840 and x = 960 this gives (2880 * 65536 + 1920) / 3840 =
    // 49152, three quarters across. The LL keeps the product from overflowing 32 bits on offsets
    // of 32768 and up.
    move.mi.dx = static_cast<LONG>(((x - sx) * 65536LL + sw / 2) / sw);
    move.mi.dy = static_cast<LONG>(((y - sy) * 65536LL + sh / 2) / sh);
    move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    if (SendInput(1, &move, sizeof(INPUT)) != 1) {
        return false;
    }
    PumpMessagesFor(20);
    // Neither event carries a position, so both act where the pointer now is. Sending them in one
    // call keeps other input from getting between press and release.
    INPUT press[2] = {};
    press[0].type = press[1].type = INPUT_MOUSE;
    press[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    press[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    return SendInput(2, press, sizeof(INPUT)) == 2;
}

// A real key press in the panel: the panel is brought to the foreground
// first, so the key reaches it (or its focused control) as a user's would.
// False when the panel could not be made the foreground window.
bool TypeKey(HWND panel, WORD vk) {
    SetForegroundWindow(panel);
    PumpMessagesFor(20);
    // Windows may refuse the foreground change, and typed keys would then land in some other
    // window.
    if (GetForegroundWindow() != panel) {
        return false;
    }
    INPUT in[2] = {};
    for (INPUT& i : in) {
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = vk;
        i.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    }
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    return SendInput(2, in, sizeof(INPUT)) == 2;
}

}  // namespace

HWND FindPanelWindow(HWND host, size_t* count) {
    std::vector<HWND> owned = OwnedWindows(host);
    if (count) {
        *count = owned.size();
    }
    return owned.size() == 1 ? owned[0] : nullptr;
}

const PanelInputCounts& PanelInput() { return g_input; }

bool CloseWayAvailable(CloseWay way) { return !ButtonPart(way) || Standins().HasPartWindows(); }

void PostKey(HWND panel, UINT vk) {
    // The key data holds the repeat count 1 in the low word and the scan code from bit 16; the
    // release also sets bit 30 (was down) and bit 31 (going up). Enter, scan code 0x1C, gives
    // 0x001C0001 and then 0xC01C0001.
    const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    PostMessageW(panel, WM_KEYDOWN, vk, static_cast<LPARAM>(1 | (scan << 16)));
    PostMessageW(panel, WM_KEYUP, vk, static_cast<LPARAM>(1 | (scan << 16) | (1u << 30) | (1u << 31)));
}

Status ClosePanelBy(HWND panel, CloseWay way, DWORD timeoutMs) {
    switch (way) {
        case CloseWay::EnterKey:
        case CloseWay::EscapeKey: {
            const WORD vk = way == CloseWay::EnterKey ? VK_RETURN : VK_ESCAPE;
            if (TypeKey(panel, vk)) {
                ++g_input.typed;
            } else {
                PostKey(panel, vk);
                ++g_input.posted;
            }
            break;
        }
        case CloseWay::WmClose:
            // Posted, not sent, so the panel handles it in the message loop below, under the
            // timeout.
            PostMessageW(panel, WM_CLOSE, 0, 0);
            break;
        case CloseWay::OkButton:
        case CloseWay::CancelButton:
        case CloseWay::CloseButton: {
            HWND part = SkinPartWindow(panel, ButtonPart(way));
            if (!part) {
                return Status::System(std::string("no window for skin part ") + ButtonPart(way));
            }
            if (!ClickWindow(part)) {
                return Status::System("SendInput refused the click");
            }
            ++g_input.clicked;
            break;
        }
    }
    // The window must be destroyed, not just hidden, to end the wait early. Running out of time
    // still returns success.
    PumpMessagesUntil([panel] { return !IsWindow(panel); }, timeoutMs);
    return Status();
}
