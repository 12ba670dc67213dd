/*
 * Turns mouse, key and text requests into INPUT records, injects them with SendInput and then
 * pumps messages so the effects are visible to the caller. Events that belong together, such as a
 * modifier and its key, are gathered in one vector and sent as one batch. Keyboard input goes to
 * whichever window has the focus, so FocusForInput normally comes before TypeText or PressKey.
 */
#include "tests/support/Input.h"

#include <vector>

namespace {

// One SendInput call keeps the batch contiguous: no other input is inserted between its events.
void Send(std::vector<INPUT>& inputs) {
    if (!inputs.empty()) {
        SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    }
}

INPUT MouseInput(DWORD flags, LONG dx = 0, LONG dy = 0) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dx = dx;
    in.mi.dy = dy;
    in.mi.dwFlags = flags;
    return in;
}

INPUT KeyInput(WORD vk, bool up) {
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return in;
}

// With KEYEVENTF_UNICODE the scan field carries a UTF-16 unit and wVk must stay 0.
INPUT UnicodeInput(wchar_t ch, bool up) {
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wScan = ch;
    in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
    return in;
}

// Releases mirror presses: Shift with Alt (5) goes Shift down, Alt down, then Alt up, Shift up.
// The reverse loop's start index must match the table's length.
void AddModifiers(std::vector<INPUT>& inputs, unsigned modifiers, bool up) {
    const struct {
        unsigned mod;
        WORD vk;
    } keys[] = {{kModShift, VK_SHIFT}, {kModCtrl, VK_CONTROL}, {kModAlt, VK_MENU}};
    if (!up) {
        for (const auto& k : keys) {
            if (modifiers & k.mod) {
                inputs.push_back(KeyInput(k.vk, false));
            }
        }
    } else {
        for (int i = 2; i >= 0; --i) {
            if (modifiers & keys[i].mod) {
                inputs.push_back(KeyInput(keys[i].vk, true));
            }
        }
    }
}

}  // namespace

void MoveMouseTo(int x, int y) {
    // The virtual screen's origin is negative when a monitor lies left of or above the primary
    // one.
    const LONG vx = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const LONG vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const LONG vw = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const LONG vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    // Rounded up so that the system's conversion back lands on (x, y).
    LONG dx = static_cast<LONG>((static_cast<long long>(x - vx) * 65536 + vw - 1) / vw);
    // With vh 1080 and an offset of 100 this gives 6069, which converts back to 100; rounding down
    // would give 6068 and land on 99. The 64-bit product avoids overflow from an offset of 32768
    // on.
    LONG dy = static_cast<LONG>((static_cast<long long>(y - vy) * 65536 + vh - 1) / vh);
    std::vector<INPUT> inputs = {MouseInput(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK, dx, dy)};
    Send(inputs);
    SettleMessages();
}

void MouseDown() {
    std::vector<INPUT> inputs = {MouseInput(MOUSEEVENTF_LEFTDOWN)};
    Send(inputs);
    SettleMessages();
}

void MouseUp() {
    std::vector<INPUT> inputs = {MouseInput(MOUSEEVENTF_LEFTUP)};
    Send(inputs);
    SettleMessages();
}

void Click(int x, int y) {
    MoveMouseTo(x, y);
    MouseDown();
    MouseUp();
}

void DoubleClick(int x, int y) {
    MoveMouseTo(x, y);
    // Sent together so the second press falls within the double-click time.
    std::vector<INPUT> inputs = {MouseInput(MOUSEEVENTF_LEFTDOWN), MouseInput(MOUSEEVENTF_LEFTUP),
                                 MouseInput(MOUSEEVENTF_LEFTDOWN), MouseInput(MOUSEEVENTF_LEFTUP)};
    Send(inputs);
    SettleMessages();
}

void TypeText(const wchar_t* text) {
    for (const wchar_t* p = text; p && *p; ++p) {
        std::vector<INPUT> inputs;
        SHORT scan = VkKeyScanW(*p);
        unsigned shiftState = scan == -1 ? 0 : static_cast<unsigned>(HIBYTE(scan));
        // The high byte holds the shift state and the low byte the key: 0x0141 is Shift with key
        // 0x41. Characters needing Ctrl or Alt, or having no key (-1), go in as Unicode.
        if (scan != -1 && (shiftState & ~1u) == 0) {
            unsigned mods = (shiftState & 1) ? static_cast<unsigned>(kModShift) : 0u;
            WORD vk = LOBYTE(scan);
            AddModifiers(inputs, mods, false);
            inputs.push_back(KeyInput(vk, false));
            inputs.push_back(KeyInput(vk, true));
            AddModifiers(inputs, mods, true);
        } else {
            inputs.push_back(UnicodeInput(*p, false));
            inputs.push_back(UnicodeInput(*p, true));
        }
        Send(inputs);
        SettleMessages(15);
    }
    SettleMessages();
}

void PressKey(WORD vk, unsigned modifiers) {
    std::vector<INPUT> inputs;
    AddModifiers(inputs, modifiers, false);
    inputs.push_back(KeyInput(vk, false));
    inputs.push_back(KeyInput(vk, true));
    AddModifiers(inputs, modifiers, true);
    Send(inputs);
    SettleMessages();
}

POINT ClientToScreenPoint(HWND hwnd, int x, int y) {
    POINT pt = {x, y};
    ClientToScreen(hwnd, &pt);
    return pt;
}

POINT ClientCenterOnScreen(HWND hwnd) {
    RECT rc = {};
    GetClientRect(hwnd, &rc);
    return ClientToScreenPoint(hwnd, rc.right / 2, rc.bottom / 2);
}

void FocusForInput(HWND hwnd) {
    HWND top = GetAncestor(hwnd, GA_ROOT);
    SetForegroundWindow(top ? top : hwnd);
    SetActiveWindow(top ? top : hwnd);
    // Focus is set last because activating the top-level window can move it.
    SetFocus(hwnd);
    SettleMessages();
}
