/*
 * Drives the plug-in's panel with real mouse and keyboard input and keeps what the plug-in
 * reports, so that tests can compare the two. SetUp makes a host window and registers Record as
 * listener; Open shows the panel and stores its window in lastPanel, where the part and editor
 * helpers then look. The input helpers inject events and then pump messages, since the panel
 * handles them on this same thread. Record appends each notification to notes, which Of and
 * WaitFor search. The colour picker blocks that thread in a modal loop, so PickerUser works it
 * from a second one.
 */
#include "tests/panel/PanelFixture.h"
#include "platform/fwcalls.h"

#include <string.h>

#include "tests/support/TestSupport.h"
#include "standins/qel/standin_api.h"
#include "tests/support/StandinChecks.h"

// Test exports of the stand-in framework: the real child windows behind a
// skin part and behind the fields of the editor control.
extern "C" {
QEL_API HWND __cdecl QelStandinPartWindow(FwHandle part);
QEL_API HWND __cdecl QelStandinEditorControl(FwHandle editor, int which);
}

namespace {

// Control ids of the system colour picker's template.
const int kCustomColoursBox = 721;  // the 16 custom colour cells
const int kAddCustomColour = 712;   // "Add to Custom Colors"

// Fields of the stand-in editor control, in QelStandinEditorControl's order.
enum : int { kFieldText = 0, kFieldFace = 1, kFieldSize = 2, kFieldColour = 3 };

// Absolute mouse input counts 65536 steps across the whole virtual desktop, whose origin can be
// negative with a monitor left of or above the primary one; hence the subtraction of sx and sy.
// Adding half the divisor rounds to the nearest step: x = 960 on a desktop 1920 wide from 0 gives
// (960 * 65536 + 960) / 1920 = 32768. The product is taken in 64 bits because 32768 pixels would
// already overflow 32.
void MoveCursorTo(int x, int y, DWORD extraFlags) {
    const int sw = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int sh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    const int sx = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int sy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dx = static_cast<LONG>((static_cast<long long>(x - sx) * 65536 + sw / 2) / sw);
    in.mi.dy = static_cast<LONG>((static_cast<long long>(y - sy) * 65536 + sh / 2) / sh);
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK | extraFlags;
    SendInput(1, &in, sizeof(INPUT));
}

// Carries no position: the button acts wherever the cursor is, so MoveCursorTo has to come first.
void MouseButton(DWORD flag) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flag;
    SendInput(1, &in, sizeof(INPUT));
}

}  // namespace

const char* NotificationName(int code) {
    switch (code) {
        case TEXT_NOTIFY_OK:
            return "OK";
        case TEXT_NOTIFY_CANCEL:
            return "CANCEL";
        case TEXT_NOTIFY_PREVIEW:
            return "PREVIEW";
        case TEXT_NOTIFY_BACKGROUND:
            return "BACKGROUND";
        default:
            return "?";
    }
}

// Gives for example "[PREVIEW, OK]", and "[]" when nothing was recorded.
std::string CodesOf(const std::vector<Notification>& notes) {
    std::string s = "[";
    for (size_t i = 0; i < notes.size(); ++i) {
        s += (i ? ", " : "");
        s += NotificationName(notes[i].code);
    }
    return s + "]";
}

// Order and number must both match. The caller passes its own file and line so that the failure
// points at the test, and the failure is not fatal: the test goes on.
void ExpectCodes(const char* file, int line, const std::vector<Notification>& notes, std::vector<int> expected) {
    std::vector<Notification> want;
    // Wrapped as notifications only so that CodesOf can print both lists alike.
    for (int code : expected) {
        Notification n;
        n.code = code;
        want.push_back(n);
    }
    bool same = notes.size() == expected.size();
    for (size_t i = 0; same && i < notes.size(); ++i) {
        same = notes[i].code == expected[i];
    }
    if (!same) {
        ADD_FAILURE_AT(file, line) << "notifications " << CodesOf(notes) << ", expected " << CodesOf(want);
    }
}

// The record points into this object's own storage, so it may be used only while the object lives.
// The pointer is taken after the assignment, which may move the characters.
StyledSettings::StyledSettings(const wchar_t* text, int size, COLORREF colour)
    : record(DistinctSettings(nullptr, size, colour)) {
    if (text) {
        storage = text;
        record.pszText = &storage[0];
    }
}

::testing::AssertionResult SameStyle(const TextSettings& e, const TextSettings& a) {
    // Differences are gathered rather than stopping at the first, so one failure shows them all.
    // The text pointer is not compared.
    std::string diff;
    if (wcsncmp(e.szFaceName, a.szFaceName, 32) != 0) {
        diff += " face " + Narrow(a.szFaceName) + " (expected " + Narrow(e.szFaceName) + ")";
    }
    auto field = [&diff](const char* name, long expected, long actual) {
        if (expected != actual) {
            diff +=
                std::string(" ") + name + " " + std::to_string(actual) + " (expected " + std::to_string(expected) + ")";
        }
    };
    field("size", e.nFontSize, a.nFontSize);
    field("style", e.nFontStyle, a.nFontStyle);
    // Only the red, green and blue bytes count; the top byte is masked off on both sides.
    field("colour", static_cast<long>(e.crTextColor & 0xFFFFFF), static_cast<long>(a.crTextColor & 0xFFFFFF));
    field("option1", e.nOption1, a.nOption1);
    field("option2", e.nOption2, a.nOption2);
    field("shadow%", e.nShadowPercent, a.nShadowPercent);
    field("shadowX", e.nShadowX, a.nShadowX);
    field("shadowY", e.nShadowY, a.nShadowY);
    field("option3", e.nOption3, a.nOption3);
    if (diff.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "style differs:" << diff;
}

// Static because the plug-in calls it as a plain function; the context given to AddListener leads
// back to the fixture.
int __cdecl PanelHost::Record(void* data, int code, void* context) {
    PanelHost* self = static_cast<PanelHost*>(context);
    Notification n;
    n.code = code;
    n.data = data;
    n.tick = GetTickCount();
    n.ms = NowMs();
    // Whether the panel's window exists at this moment (during the opening
    // it may not be shown yet).
    n.panelAlive = FindOwnedWindow(self->host) != nullptr;
    // Only these two codes have their data read as a settings record; for others just the pointer
    // is kept. Style and text are copied here so that tests need not follow the plug-in's pointer
    // later, and textNull keeps a null text apart from an empty one.
    if (data && (code == TEXT_NOTIFY_OK || code == TEXT_NOTIFY_PREVIEW)) {
        const TextSettings* s = static_cast<const TextSettings*>(data);
        n.hasRecord = true;
        n.fields = *s;
        n.fields.pszText = nullptr;
        n.textNull = s->pszText == nullptr;
        n.text = s->pszText ? s->pszText : L"";
    }
    self->notes.push_back(n);
    return 0;
}

void PanelHost::SetUp() {
    host = CreateHostWindow(200, 100, 900, 600, L"panel test host");
    ASSERT_NE(host, nullptr);
    // Injected keys go to the foreground window's thread.
    SetForegroundWindow(host);
    PumpMessagesFor(50);
    plugin = CVelAddText::Instance();
    ASSERT_NE(plugin, nullptr);
    plugin->AddListener(&Record, this);
}

void PanelHost::TearDown() {
    // The plug-in goes before the host, because destroying a window also destroys the windows it
    // owns, the panel among them.
    CVelAddText::DeInstance();
    plugin = nullptr;
    if (host) {
        DestroyWindow(host);
        host = nullptr;
    }
    PumpMessagesFor(20);
    ExpectNoStandinViolations();
}

void PanelHost::PlaceHost(int x, int y, int width, int height) {
    SetWindowPos(host, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    PumpMessagesFor(20);
}

void PanelHost::RestartPlugin() {
    CVelAddText::DeInstance();
    PumpMessagesFor(20);
    plugin = CVelAddText::Instance();
    ASSERT_NE(plugin, nullptr);
    // The listener is registered again for the new instance. Earlier notes are kept, but the old
    // panel handle is dropped.
    plugin->AddListener(&Record, this);
    lastPanel = nullptr;
}

HWND PanelHost::FindPanel() const { return FindOwnedWindow(host, true); }

// Returns null when no panel is found. Otherwise the text box gets the focus, since TypeKey and
// TypeChar type into whatever has it.
HWND PanelHost::Open(const TextSettings* settings, const POINT* position) {
    EXPECT_EQ(plugin->ShowPanelEx(host, settings, position), 1);
    lastPanel = FindPanel();
    if (lastPanel) {
        SetForegroundWindow(lastPanel);
        HWND box = EditorTextBox();
        if (box) {
            SetFocus(box);
        }
        PumpMessagesFor(30);
    }
    return lastPanel;
}

RECT PanelHost::PanelRect() const {
    RECT r = {0, 0, 0, 0};
    GetWindowRect(lastPanel, &r);
    return r;
}

std::wstring PanelHost::EditorText() const {
    HWND box = EditorTextBox();
    if (!box) {
        // A marker instead of an empty string, so a missing editor cannot pass for an empty text.
        return L"(no editor)";
    }
    int n = GetWindowTextLengthW(box);
    // One extra place for the terminator GetWindowTextW writes, cut off again below.
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(box, &text[0], n + 1);
    text.resize(static_cast<size_t>(n));
    return text;
}

// A missing button counts as disabled.
bool PanelHost::OkEnabled() const {
    HWND ok = Part("Button_OK");
    return ok && IsWindowEnabled(ok);
}

void PanelHost::ClickWindow(HWND window) {
    ASSERT_NE(window, nullptr);
    RECT r;
    GetWindowRect(window, &r);
    ClickAt(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

void PanelHost::ClickAt(POINT screen, int clicks) {
    MoveCursorTo(screen.x, screen.y, 0);
    PumpMessagesFor(20);
    for (int i = 0; i < clicks; ++i) {
        MouseButton(MOUSEEVENTF_LEFTDOWN);
        MouseButton(MOUSEEVENTF_LEFTUP);
        // The short pause keeps repeated clicks within the double-click time; the longer one after
        // the last lets its effects arrive.
        PumpMessagesFor(i + 1 < clicks ? 5 : 60);
    }
}

void PanelHost::ClickPart(const char* name) { ClickWindow(Part(name)); }

void PanelHost::FirePanelEvent() {
    // The skin's "Panel1" strip asks for the panel to go on a double click
    // on its own surface (left of the buttons).
    HWND strip = Part("Panel1");
    ASSERT_NE(strip, nullptr);
    RECT r;
    GetWindowRect(strip, &r);
    ClickAt(POINT{r.left + 20, (r.top + r.bottom) / 2}, 2);
}

// Looks in lastPanel, so Open must have succeeded first.
HWND PanelHost::Part(const char* name) const { return QelStandinPartWindow(PanelPart(lastPanel, name)); }

HWND PanelHost::EditorField(int which) const {
    return QelStandinEditorControl(PanelPart(lastPanel, "cata_111"), which);
}

HWND PanelHost::EditorTextBox() const { return EditorField(kFieldText); }

HWND PanelHost::EditorColourSwatch() const { return EditorField(kFieldColour); }

// With alt the order is Alt down, key down, key up, Alt up. All go in one SendInput call, so no
// other input can slip between them.
void PanelHost::TypeKey(WORD vk, bool alt) {
    std::vector<INPUT> in;
    auto key = [&in](WORD code, bool up) {
        INPUT i = {};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = code;
        i.ki.wScan = static_cast<WORD>(MapVirtualKeyW(code, MAPVK_VK_TO_VSC));
        i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        in.push_back(i);
    };
    if (alt) {
        key(VK_MENU, false);
    }
    key(vk, false);
    key(vk, true);
    if (alt) {
        key(VK_MENU, true);
    }
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
    PumpMessagesFor(20);
}

// Sends the character itself rather than a key, so the keyboard layout does not matter. One call
// carries one UTF-16 unit.
void PanelHost::TypeChar(wchar_t c) {
    INPUT in[2] = {};
    in[0].type = INPUT_KEYBOARD;
    in[0].ki.wScan = c;
    in[0].ki.dwFlags = KEYEVENTF_UNICODE;
    in[1] = in[0];
    in[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
    PumpMessagesFor(10);
}

void PanelHost::DeleteAllText() {
    HWND box = EditorTextBox();
    ASSERT_NE(box, nullptr);
    // Select everything, then a real Delete key removes it.
    SendMessageW(box, EM_SETSEL, 0, -1);
    // Selecting does not move the focus, so the text box must already have it for this key to
    // reach it.
    TypeKey(VK_DELETE);
}

// Returns copies: a reference into the result of a temporary call does not outlive that statement.
// Check the size before indexing.
std::vector<Notification> PanelHost::Of(int code) const {
    std::vector<Notification> out;
    for (const Notification& n : notes) {
        if (n.code == code) {
            out.push_back(n);
        }
    }
    return out;
}

// A notification recorded earlier satisfies this too, so call Clear before the action whose result
// is awaited.
bool PanelHost::WaitFor(int code, DWORD timeoutMs) {
    return PumpMessagesUntil([&] { return !Of(code).empty(); }, timeoutMs);
}

// Polls for up to 200 * 25 ms, about 5 seconds. If no picker comes up, seen is not set and the
// result is 1.
DWORD WINAPI PickerUser::Run(void* param) {
    PickerUser* self = static_cast<PickerUser*>(param);
    for (int tries = 0; tries < 200; ++tries) {
        Sleep(25);
        HWND dialog = nullptr;
        // Passing the previous hit back in walks through all top-level dialogs; only a visible one
        // owned by the panel ends the search early.
        while ((dialog = FindWindowExW(nullptr, dialog, L"#32770", nullptr)) != nullptr) {
            if (GetWindow(dialog, GW_OWNER) == self->owner && IsWindowVisible(dialog)) {
                break;
            }
        }
        if (!dialog) {
            continue;
        }
        Sleep(100);  // let it finish opening
        // Measured before the action, which closes the picker.
        GetWindowRect(dialog, &self->picker);
        self->seen = true;
        switch (self->action) {
            case PickerAction::AddCurrentThenOk:
                // Sent, not posted, so the colour is added before OK is handled.
                SendMessageW(dialog, WM_COMMAND, kAddCustomColour, 0);
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
                break;
            case PickerAction::PickFirstCustomThenOk: {
                RECT box;
                // A sixteenth of the width is half of one of 8 columns and a quarter of the height
                // half of one of 2 rows, so the click lands mid-cell: in a box of 160 x 40, at 10,
                // 10 from its corner.
                GetWindowRect(GetDlgItem(dialog, kCustomColoursBox), &box);
                // Cell 1 of 8 x 2: the top-left one.
                POINT cell = {box.left + (box.right - box.left) / 16, box.top + (box.bottom - box.top) / 4};
                const int sw = GetSystemMetrics(SM_CXVIRTUALSCREEN);
                const int sh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
                INPUT in[3] = {};
                in[0].type = INPUT_MOUSE;
                in[0].mi.dx = static_cast<LONG>((cell.x - GetSystemMetrics(SM_XVIRTUALSCREEN)) * 65536LL / sw);
                in[0].mi.dy = static_cast<LONG>((cell.y - GetSystemMetrics(SM_YVIRTUALSCREEN)) * 65536LL / sh);
                in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
                in[1].type = INPUT_MOUSE;
                in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
                in[2].type = INPUT_MOUSE;
                in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
                SendInput(3, in, sizeof(INPUT));
                // Injected clicks arrive asynchronously; the picker needs time to take the cell's
                // colour before OK.
                Sleep(300);
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
                break;
            }
            case PickerAction::Cancel:
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                break;
        }
        return 0;
    }
    return 1;
}
