// A host may call back into the plug-in from inside any notification:
// destroy it (DeInstance), open the panel again, render, add a listener.
// Each case drives the panel with real input, real messages and its real
// preview timer, and the listener does one of those things once. Run under
// heap checking too, where a use of the destroyed object shows as a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "tests/support/Input.h"
#include "tests/teardown/TeardownHost.h"
#include "tests/support/TestSupport.h"
#include "standins/qel/standin_api.h"
#include "platform/fwcalls.h"

namespace {

enum class Trigger {
    Enter,
    OkButton,
    Escape,
    CancelButton,
    CloseButton,
    Panel1,
    WmClose,  // sent, so its result can be seen
    Preview,  // a typed character, then the real 200 ms timer
    Background,
    PreviewWhileDragging,
    WmCloseWhileDragging,
};

struct Case {
    const char* id;    // the test's name
    const char* name;  // what the host does
    Trigger trigger;
    Reentry reentry;
};

// The notification the trigger ends in.
int CodeOf(Trigger t) {
    switch (t) {
        case Trigger::Enter:
        case Trigger::OkButton:
            return TEXT_NOTIFY_OK;
        case Trigger::Preview:
        case Trigger::PreviewWhileDragging:
            return TEXT_NOTIFY_PREVIEW;
        case Trigger::Background:
            return TEXT_NOTIFY_BACKGROUND;
        default:
            return TEXT_NOTIFY_CANCEL;
    }
}

// gtest prints the parameter of a failing case with this.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name << ", the listener calls " << ReentryName(c.reentry); }

bool Closes(Trigger t) { return CodeOf(t) == TEXT_NOTIFY_OK || CodeOf(t) == TEXT_NOTIFY_CANCEL; }

bool Drags(Trigger t) { return t == Trigger::PreviewWhileDragging || t == Trigger::WmCloseWhileDragging; }

}  // namespace

class PanelTeardown : public TeardownHost, public ::testing::WithParamInterface<Case> {
protected:
    // The panel is dragged by its title: pressed, moved, button held.
    void StartDrag(HWND panel) {
        RECT r0;
        GetWindowRect(panel, &r0);
        const POINT grip = PartCentre(panel, "titlebar");
        MoveMouseTo(grip.x, grip.y);
        // The panel's press record outlives the plug-in object: a press at
        // the last case's grip within the double-click time would be the
        // second click of a double click.
        static DWORD lastPress = 0;
        const DWORD wait = GetDoubleClickTime() + 20;  // beyond the two clocks' difference
        const DWORD since = GetTickCount() - lastPress;
        if (lastPress && since < wait) {
            Sleep(wait - since);
        }
        lastPress = GetTickCount();
        MouseDown();
        MoveMouseTo(grip.x - 30, grip.y + 20);
        RECT r1;
        GetWindowRect(panel, &r1);
        ASSERT_NE(r1.left, r0.left) << "the drag did not start";
        ASSERT_NE(QelStandinGetGValue(kFwGlobalDragPart), nullptr);
    }

    // Does what `t` names on the open panel; returns WM_CLOSE's result.
    LRESULT Fire(Trigger t, HWND panel) {
        LRESULT answer = 0;
        switch (t) {
            case Trigger::Enter:
                PressKey(VK_RETURN);
                break;
            case Trigger::OkButton: {
                const POINT p = PartCentre(panel, "Button_OK");
                Click(p.x, p.y);
                break;
            }
            case Trigger::Escape:
                PressKey(VK_ESCAPE);
                break;
            case Trigger::CancelButton: {
                const POINT p = PartCentre(panel, "Button_Cancel");
                Click(p.x, p.y);
                break;
            }
            case Trigger::CloseButton: {
                const POINT p = PartCentre(panel, "Button_Close");
                Click(p.x, p.y);
                break;
            }
            case Trigger::Panel1: {
                // The strip asks for the panel to go on a double click on its
                // own surface, left of the buttons.
                RECT r;
                GetWindowRect(Part(panel, "Panel1"), &r);
                DoubleClick(r.left + 20, (r.top + r.bottom) / 2);
                break;
            }
            case Trigger::WmClose:
            case Trigger::WmCloseWhileDragging:
                answer = SendMessageW(panel, WM_CLOSE, 0, 0);
                break;
            case Trigger::Preview:
            case Trigger::PreviewWhileDragging:
                TypeText(L"!");
                PumpMessagesUntil(
                    [&] { return std::find(codes.begin(), codes.end(), TEXT_NOTIFY_PREVIEW) != codes.end(); }, 2000);
                break;
            case Trigger::Background:
                break;
        }
        SettleMessages();
        return answer;
    }

    // The case `c`, with `plainClose` the result WM_CLOSE returns when nothing
    // happens inside its notification.
    void Run(const Case& c, LRESULT plainClose) {
        SCOPED_TRACE(std::string(c.name) + ", listener calls " + ReentryName(c.reentry));
        Restart();
        const int code = CodeOf(c.trigger);
        ActOn(code, c.reentry);
        HWND panel = nullptr;
        LRESULT answer = 0;
        if (c.trigger == Trigger::Background) {
            EnableWindow(host, FALSE);
            panel = Open();
        } else {
            panel = Open();
            ASSERT_NE(panel, nullptr);
            if (Drags(c.trigger)) {
                StartDrag(panel);
            }
            EnableWindow(host, FALSE);
            answer = Fire(c.trigger, panel);
        }
        EXPECT_TRUE(acted) << "the listener was not called with the code it acts on";

        // The host sees the usual notifications in the usual order, and a
        // reopening adds the new panel's background notification.
        std::vector<int> expected = {TEXT_NOTIFY_BACKGROUND};
        if (code != TEXT_NOTIFY_BACKGROUND) {
            expected.push_back(code);
        }
        if (c.reentry == Reentry::ShowPanelEx) {
            expected.push_back(TEXT_NOTIFY_BACKGROUND);
        }
        EXPECT_EQ(CodeList(codes), CodeList(expected));
        if (c.trigger == Trigger::WmClose || c.trigger == Trigger::WmCloseWhileDragging) {
            EXPECT_EQ(answer, plainClose) << "WM_CLOSE keeps its answer";
        }

        const std::vector<HWND> owned = OwnedWindows();
        switch (c.reentry) {
            case Reentry::DeInstance:
                EXPECT_EQ(owned.size(), 0u) << "no panel window is left";
                EXPECT_FALSE(IsWindow(windowWhenActing));
                EXPECT_TRUE(IsWindowEnabled(host)) << "the parent is enabled again";
                EXPECT_TRUE(NothingHeld());
                break;
            case Reentry::ShowPanelEx: {
                ASSERT_EQ(owned.size(), 1u) << "exactly the new panel is open";
                HWND fresh = owned[0];
                EXPECT_NE(fresh, windowWhenActing);
                EXPECT_FALSE(IsWindow(windowWhenActing)) << "the window the notification was about went";
                EXPECT_TRUE(IsWindowVisible(fresh));
                EXPECT_TRUE(IsWindowEnabled(host)) << "closing the first window enabled the parent";
                void* context = nullptr;
                EXPECT_NE(QelStandinPartHook(PartObject(fresh, "titlebar"), &context), nullptr)
                    << "the new panel's title is hooked";
                // The new panel works: Escape cancels and closes it.
                FocusForInput(EditorTextBox(fresh));
                PressKey(VK_ESCAPE);
                EXPECT_FALSE(IsWindow(fresh));
                expected.push_back(TEXT_NOTIFY_CANCEL);
                EXPECT_EQ(CodeList(codes), CodeList(expected));
                break;
            }
            case Reentry::RenderText:
                EXPECT_EQ(owned.size(), Closes(c.trigger) ? 0u : 1u);
                EXPECT_NE(rendered, nullptr) << "RenderText from inside the notification";
                break;
            case Reentry::AddListener: {
                EXPECT_EQ(owned.size(), Closes(c.trigger) ? 0u : 1u);
                EXPECT_EQ(CodeList(addedCodes), "[]") << "a listener added during a notification waits for the next";
                // The next notification reaches it: the next opening's
                // background, or the cancellation of the panel still open.
                const int next = owned.empty() ? TEXT_NOTIFY_BACKGROUND : TEXT_NOTIFY_CANCEL;
                HWND open = owned.empty() ? Open() : owned[0];
                ASSERT_NE(open, nullptr);
                FocusForInput(EditorTextBox(open));
                PressKey(VK_ESCAPE);
                ASSERT_FALSE(addedCodes.empty());
                EXPECT_EQ(addedCodes.front(), next);
                break;
            }
            case Reentry::DestroyPanelWindow: {
                EXPECT_EQ(owned.size(), 0u);
                EXPECT_FALSE(IsWindow(windowWhenActing));
                EXPECT_TRUE(NothingHeld());
                // The plug-in lives on: the panel has given up the surface of
                // the window that went, and opens again as usual.
                EXPECT_EQ(TakeAccount().surfaces, before.surfaces) << "the gone window's surface is still held";
                HWND again = Open();
                ASSERT_NE(again, nullptr);
                FocusForInput(EditorTextBox(again));
                PressKey(VK_ESCAPE);
                EXPECT_FALSE(IsWindow(again));
                break;
            }
            case Reentry::None:
                break;
        }
        if (Drags(c.trigger)) {
            MouseUp();
        }
        EnableWindow(host, TRUE);

        // Whatever happened inside, the plug-in can go and leaves nothing:
        // the surface, the parts, the events and the heap blocks it had.
        EndPlugin();
        if (rendered) {
            Qel0Release(rendered);
            rendered = nullptr;
        }
        EXPECT_TRUE(NothingHeld());
        const HostAccount after = TakeAccount();
        EXPECT_EQ(after.objects, before.objects) << "framework objects";
        EXPECT_EQ(after.surfaces, before.surfaces) << "surfaces";
        EXPECT_EQ(after.events, before.events) << "events";
        EXPECT_EQ(after.heapBlocks, before.heapBlocks) << "framework heap blocks";
        EXPECT_TRUE(OwnedWindows().empty());
    }

    // WM_CLOSE's result when nothing happens inside its notification.
    LRESULT PlainCloseAnswer() {
        Restart();
        HWND panel = Open();
        EXPECT_NE(panel, nullptr);
        const LRESULT answer = SendMessageW(panel, WM_CLOSE, 0, 0);
        EXPECT_FALSE(IsWindow(panel));
        return answer;
    }
};

// A listener that destroys the plug-in ends the notification: the listeners
// after it are not called (the list and the record went with the object).
TEST_F(TeardownHost, ListenersAfterTheOneThatDestroyedThePluginAreNotCalled) {
    Restart();
    AddSecondListener();
    ActOn(TEXT_NOTIFY_OK, Reentry::DeInstance);
    ASSERT_NE(Open(), nullptr);
    PressKey(VK_RETURN);
    EXPECT_TRUE(acted);
    EXPECT_EQ(CodeList(codes), "[BACKGROUND, OK]");
    EXPECT_EQ(CodeList(addedCodes), "[BACKGROUND]");
    EXPECT_TRUE(OwnedWindows().empty());
    EXPECT_TRUE(IsWindowEnabled(host));
    const HostAccount after = TakeAccount();
    EXPECT_EQ(after.objects, before.objects) << "framework objects";
    EXPECT_EQ(after.surfaces, before.surfaces) << "surfaces";
    EXPECT_EQ(after.heapBlocks, before.heapBlocks) << "framework heap blocks";
}

TEST_P(PanelTeardown, HostSeesWhatItExpects) {
    const Case& c = GetParam();
    const bool closesByMessage = c.trigger == Trigger::WmClose || c.trigger == Trigger::WmCloseWhileDragging;
    Run(c, closesByMessage ? PlainCloseAnswer() : 0);
}

namespace {

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.id; }

// clang-format off
const Case kDeInstanceCases[] = {
    {"Enter", "Enter", Trigger::Enter, Reentry::DeInstance},
    {"OkButton", "OK button", Trigger::OkButton, Reentry::DeInstance},
    {"Escape", "Escape", Trigger::Escape, Reentry::DeInstance},
    {"CancelButton", "Cancel button", Trigger::CancelButton, Reentry::DeInstance},
    {"CloseButton", "Close button", Trigger::CloseButton, Reentry::DeInstance},
    {"Panel1", "Panel1 event", Trigger::Panel1, Reentry::DeInstance},
    {"WmClose", "WM_CLOSE", Trigger::WmClose, Reentry::DeInstance},
    {"Preview", "preview timer", Trigger::Preview, Reentry::DeInstance},
    {"Background", "background during the opening", Trigger::Background, Reentry::DeInstance},
    {"PreviewWhileDragging", "preview timer during a title drag", Trigger::PreviewWhileDragging,
     Reentry::DeInstance},
    {"WmCloseWhileDragging", "WM_CLOSE during a title drag", Trigger::WmCloseWhileDragging, Reentry::DeInstance},
};
// clang-format on

const Case kOpenAgainCases[] = {
    {"Enter", "Enter", Trigger::Enter, Reentry::ShowPanelEx},
    {"OkButton", "OK button", Trigger::OkButton, Reentry::ShowPanelEx},
    {"Escape", "Escape", Trigger::Escape, Reentry::ShowPanelEx},
    {"CloseButton", "Close button", Trigger::CloseButton, Reentry::ShowPanelEx},
    {"WmClose", "WM_CLOSE", Trigger::WmClose, Reentry::ShowPanelEx},
    {"Preview", "preview timer", Trigger::Preview, Reentry::ShowPanelEx},
    {"Background", "background during the opening", Trigger::Background, Reentry::ShowPanelEx},
};

const Case kCallBackCases[] = {
    {"RenderOnEnter", "Enter", Trigger::Enter, Reentry::RenderText},
    {"RenderOnEscape", "Escape", Trigger::Escape, Reentry::RenderText},
    {"RenderOnPreview", "preview timer", Trigger::Preview, Reentry::RenderText},
    {"RenderOnBackground", "background during the opening", Trigger::Background, Reentry::RenderText},
    {"AddListenerOnOkButton", "OK button", Trigger::OkButton, Reentry::AddListener},
    {"AddListenerOnPreview", "preview timer", Trigger::Preview, Reentry::AddListener},
    {"AddListenerOnBackground", "background during the opening", Trigger::Background, Reentry::AddListener},
};

// The host destroys the panel's window from inside the notification that
// ends the panel.
const Case kWindowGoneCases[] = {
    {"Enter", "Enter", Trigger::Enter, Reentry::DestroyPanelWindow},
    {"CancelButton", "Cancel button", Trigger::CancelButton, Reentry::DestroyPanelWindow},
    {"WmClose", "WM_CLOSE", Trigger::WmClose, Reentry::DestroyPanelWindow},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(DeInstance, PanelTeardown, ::testing::ValuesIn(kDeInstanceCases), CaseName);
INSTANTIATE_TEST_SUITE_P(WindowGone, PanelTeardown, ::testing::ValuesIn(kWindowGoneCases), CaseName);
INSTANTIATE_TEST_SUITE_P(OpenAgain, PanelTeardown, ::testing::ValuesIn(kOpenAgainCases), CaseName);
INSTANTIATE_TEST_SUITE_P(CallBack, PanelTeardown, ::testing::ValuesIn(kCallBackCases), CaseName);
