// Pointer hooks: a drag that starts on a part keeps reaching the part's hook,
// in the part's own coordinates, while the pointer leaves the part, the
// window and the monitor; losing the capture mid-drag reports 16.
#include "tests/standins_ui/UiFixture.h"
#include "platform/fwcalls.h"

namespace {

struct HookEvent {
    int code;
    POINT point;
};

// Behaves as the plug-in's title hooks do: a press names the part in global
// value 1 and captures the mouse for the part's window; a release ends both.
struct DragHook {
    HWND window = nullptr;
    std::vector<HookEvent> events;

    static int __cdecl Proc(FwHandle part, int code, void* data, void* context) {
        DragHook* self = static_cast<DragHook*>(context);
        const int32_t* xy = static_cast<const int32_t*>(data);
        self->events.push_back(HookEvent{code, xy ? POINT{xy[0], xy[1]} : POINT{-99999, -99999}});
        if (code == kQelMousePress) {
            Qel0SetGValue(1, part);
            if (GetCapture() != self->window) {
                SetCapture(self->window);
            }
        } else if (code == kQelMouseRelease) {
            Qel0SetGValue(1, nullptr);
            if (GetCapture() == self->window) {
                ReleaseCapture();
            }
        }
        return 0;
    }

    // The events from the first press on, with repeated moves to the same
    // point (the system may repeat a move when the capture changes) dropped.
    std::vector<HookEvent> FromPress() const {
        std::vector<HookEvent> out;
        bool pressed = false;
        for (const HookEvent& e : events) {
            pressed = pressed || e.code == kQelMousePress;
            if (!pressed) {
                continue;
            }
            if (!out.empty() && e.code == kQelMouseMove && out.back().code == e.code &&
                out.back().point.x == e.point.x && out.back().point.y == e.point.y) {
                continue;
            }
            out.push_back(e);
        }
        return out;
    }
};

std::string Describe(const std::vector<HookEvent>& events) {
    std::string s;
    for (const HookEvent& e : events) {
        char line[64];
        snprintf(line, sizeof(line), "[%#x (%ld,%ld)] ", e.code, e.point.x, e.point.y);
        s += line;
    }
    return s;
}

}  // namespace

class PointerTest : public UiHostTest {};

// Press on the title spot, then move inside it, across the title bar, out of
// the window and onto the left monitor, and release there: every point
// arrives at the spot's hook, measured from the spot's own origin.
TEST_P(PointerTest, DragHookFollowsPointerOutsideThePart) {
    SkinnedWindow panel(GetParam(), m_owner, L"text.vui");
    ASSERT_TRUE(panel.ok());
    FwHandle spot = panel.Part("title_spot");
    HWND spotWindow = QelStandinPartWindow(spot);
    DragHook hook;
    hook.window = panel.window();
    EXPECT_EQ(FwInvoke(spot, kFwControlSetMouseHook, reinterpret_cast<intptr_t>(&DragHook::Proc), &hook), 1);
    void* context = nullptr;
    EXPECT_EQ(QelStandinPartHook(spot, &context), &DragHook::Proc);
    EXPECT_EQ(context, &hook);

    POINT origin = ClientToScreenPoint(spotWindow, 0, 0);
    RECT windowRect;
    GetWindowRect(panel.window(), &windowRect);
    const POINT path[] = {
        {origin.x + 5, origin.y + 6},                      // press here
        {origin.x + 11, origin.y + 3},                     // still inside the spot
        {origin.x + 60, origin.y + 4},                     // on the title bar
        {windowRect.right + 150, windowRect.bottom + 90},  // outside the window
        {-600, 500},                                       // on the left monitor
    };
    MoveMouseTo(path[0].x, path[0].y);
    MouseDown();
    for (size_t i = 1; i < sizeof(path) / sizeof(path[0]); ++i) {
        MoveMouseTo(path[i].x, path[i].y);
    }
    EXPECT_EQ(GetCapture(), panel.window());
    MouseUp();

    std::vector<HookEvent> expected = {{kQelMousePress, {5, 6}}};
    for (size_t i = 1; i < sizeof(path) / sizeof(path[0]); ++i) {
        expected.push_back({kQelMouseMove, {path[i].x - origin.x, path[i].y - origin.y}});
    }
    expected.push_back({kQelMouseRelease, {-600 - origin.x, 500 - origin.y}});
    std::vector<HookEvent> got = hook.FromPress();
    ASSERT_EQ(got.size(), expected.size()) << Describe(got);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i].code, expected[i].code) << i << ": " << Describe(got);
        EXPECT_EQ(got[i].point.x, expected[i].point.x) << i << ": " << Describe(got);
        EXPECT_EQ(got[i].point.y, expected[i].point.y) << i << ": " << Describe(got);
    }
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(QelStandinGetGValue(kFwGlobalDragPart), nullptr);

    // After the drag, moving over the panel reaches no hook outside the spot.
    hook.events.clear();
    MoveMouseTo(origin.x + 60, origin.y + 4);
    EXPECT_TRUE(hook.events.empty()) << Describe(hook.events);

    // The hook comes off with value 0.
    EXPECT_EQ(FwInvoke(spot, kFwControlSetMouseHook, 0, &hook), 1);
    EXPECT_EQ(QelStandinPartHook(spot, &context), nullptr);
    EXPECT_EQ(context, nullptr);
    MoveMouseTo(origin.x + 5, origin.y + 5);
    MouseDown();
    MouseUp();
    EXPECT_TRUE(hook.events.empty()) << Describe(hook.events);
    EXPECT_EQ(QelStandinLiveEvents(), 0);
}

// While a drag holds the capture, another window taking it, or the capture
// being released under the drag, reports 16 to the dragged part's hook; the
// drag's own end (value 1 cleared, then the capture released) does not.
TEST_P(PointerTest, CaptureLostMidDragReports16) {
    SkinnedWindow panel(GetParam(), m_owner, L"text.vui");
    ASSERT_TRUE(panel.ok());
    FwHandle title = panel.Part("titlebar");
    DragHook hook;
    hook.window = panel.window();
    FwInvoke(title, kFwControlSetMouseHook, reinterpret_cast<intptr_t>(&DragHook::Proc), &hook);
    POINT at = ClientToScreenPoint(QelStandinPartWindow(title), 100, 12);

    struct Case {
        const char* what;
        bool otherTakes;
    };
    const Case cases[] = {{"another window takes the capture", true}, {"the capture is released", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hook.events.clear();
        MoveMouseTo(at.x, at.y);
        MouseDown();
        ASSERT_EQ(GetCapture(), panel.window());
        ASSERT_EQ(QelStandinGetGValue(kFwGlobalDragPart), title);
        if (c.otherTakes) {
            SetCapture(m_owner);
        } else {
            ReleaseCapture();
        }
        SettleMessages();
        int lost = 0;
        for (const HookEvent& e : hook.events) {
            lost += e.code == kQelMouseCaptureLost;
        }
        EXPECT_EQ(lost, 1) << Describe(hook.events);
        // End the drag as its hook would.
        Qel0SetGValue(1, nullptr);
        ReleaseCapture();
        MouseUp();
    }

    // A whole press and release: no 16.
    hook.events.clear();
    MoveMouseTo(at.x, at.y);
    MouseDown();
    MoveMouseTo(at.x + 30, at.y + 40);
    MouseUp();
    for (const HookEvent& e : hook.events) {
        EXPECT_NE(e.code, kQelMouseCaptureLost) << Describe(hook.events);
    }

    // (39, 1) and (39, 2), which the drag hooks send, are counted.
    EXPECT_EQ(QelStandinPartSignals(title, 1), 0);
    FwInvoke(title, kFwControlDragMoved, 30);
    FwInvoke(title, kFwControlDragMoved, 30);
    FwInvoke(title, kFwControlDragEnded);
    EXPECT_EQ(QelStandinPartSignals(title, 1), 2);
    EXPECT_EQ(QelStandinPartSignals(title, 2), 1);
    FwInvoke(title, kFwControlSetMouseHook, 0, nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothHosts, PointerTest, ::testing::Values(Host::kPanel, Host::kDialog),
                         [](const ::testing::TestParamInfo<Host>& info) { return std::string(HostName(info.param)); });
