// The editor's colour request: the system colour picker, centred on the
// panel, with custom colours kept from one picker to the next.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/panel/PanelFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// Control ids of the system colour picker's template.
const int kCustomColoursBox = 721;  // the 16 custom colour cells
const int kAddCustomColour = 712;   // "Add to Custom Colors"

enum class PickerAction {
    AddCurrentThenOk,     // store the current colour as custom colour 1
    PickFirstCustomThenOk,
    Cancel,
};

// Plays the user at the picker from a second thread while the panel's
// thread sits in the picker's modal loop.
struct PickerUser {
    HWND owner = nullptr;
    PickerAction action = PickerAction::Cancel;
    std::atomic<bool> seen{false};
    RECT picker = {};
    HANDLE thread = nullptr;

    void Start(HWND panel, PickerAction what) {
        owner = panel;
        action = what;
        thread = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
    }
    void Join() {
        if (thread) {
            WaitForSingleObject(thread, 10000);
            CloseHandle(thread);
            thread = nullptr;
        }
    }

    static DWORD WINAPI Run(void* param) {
        PickerUser* self = static_cast<PickerUser*>(param);
        for (int tries = 0; tries < 200; ++tries) {
            Sleep(25);
            HWND dialog = nullptr;
            while ((dialog = FindWindowExW(nullptr, dialog, L"#32770", nullptr)) != nullptr) {
                if (GetWindow(dialog, GW_OWNER) == self->owner && IsWindowVisible(dialog)) {
                    break;
                }
            }
            if (!dialog) {
                continue;
            }
            Sleep(100);  // let it finish opening
            GetWindowRect(dialog, &self->picker);
            self->seen = true;
            switch (self->action) {
            case PickerAction::AddCurrentThenOk:
                SendMessageW(dialog, WM_COMMAND, kAddCustomColour, 0);
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
                break;
            case PickerAction::PickFirstCustomThenOk: {
                RECT box;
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
};

}  // namespace

using PanelColour = PanelHost;

TEST_F(PanelColour, PickerOpensCentredOnThePanelAndKeepsCustomColours) {
    const COLORREF first = RGB(0x33, 0x66, 0x99);
    const COLORREF second = RGB(200, 10, 10);

    struct Step {
        const char* name;
        COLORREF opening;       // the text's colour when the panel opens
        PickerAction action;
        bool expectChange;      // a preview follows
        COLORREF expectColour;  // the colour the host is told about
    };
    const Step steps[] = {
        {"keep the current colour as a custom colour", first, PickerAction::AddCurrentThenOk, true, first},
        {"cancelled: the colour stays", second, PickerAction::Cancel, false, second},
        {"a later picker still has the custom colour", second, PickerAction::PickFirstCustomThenOk, true, first},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        StyledSettings settings(L"Colours", 30, step.opening);
        HWND panel = Open(settings.get());
        ASSERT_NE(panel, nullptr);
        HWND swatch = EditorColourSwatch();
        ASSERT_NE(swatch, nullptr);
        Clear();

        PickerUser user;
        user.Start(panel, step.action);
        ClickWindow(swatch);  // returns once the picker's modal loop ended
        user.Join();
        ASSERT_TRUE(user.seen) << "the picker did not open";
        PumpMessagesFor(400);

        // Centred on the panel's client area, not on the screen.
        RECT client;
        GetClientRect(panel, &client);
        POINT origin = {0, 0};
        ClientToScreen(panel, &origin);
        const int w = user.picker.right - user.picker.left;
        const int h = user.picker.bottom - user.picker.top;
        EXPECT_EQ(user.picker.left, origin.x + (client.right - w) / 2);
        EXPECT_EQ(user.picker.top, origin.y + (client.bottom - h) / 2);

        std::vector<Notification> previews = Of(TEXT_NOTIFY_PREVIEW);
        if (step.expectChange) {
            ASSERT_EQ(previews.size(), 1u) << CodesOf(notes);
            EXPECT_EQ(previews[0].fields.crTextColor & 0xFFFFFF, step.expectColour);
        } else {
            EXPECT_TRUE(previews.empty()) << CodesOf(notes);
        }
        // The swatch has the keyboard again, where Enter would open the
        // picker once more: OK confirms.
        Clear();
        ClickPart("Button_OK");
        ASSERT_EQ(Of(TEXT_NOTIFY_OK).size(), 1u);
        EXPECT_EQ(Of(TEXT_NOTIFY_OK)[0].fields.crTextColor & 0xFFFFFF, step.expectColour);
    }
}
