// Dragging the add-text panel by its title parts with the real mouse on the
// two-monitor display (tests/support/TestDisplay.h): the primary, whose
// work area ends above its bottom bar, and the monitor left of it, whose work
// area starts below its top bar.
#include <windows.h>

#include <gtest/gtest.h>
#include <mmsystem.h>

#include <vector>

#include "dialog/AddTextDialog.h"
#include "plugin/AddTextPlugin.h"
#include "screen/MonitorList.h"
#include "tests/drag/SkinTestKit.h"
#include "tests/support/TestDisplay.h"
#include "tests/support/TestSupport.h"
#include "standins/qel/standin_api.h"
#include "tests/support/StandinChecks.h"

namespace {

class PanelDrag : public ::testing::Test {
protected:
    void SetUp() override {
        UseHostResources();
        WaitOutDoubleClick(TitleDragStyle::Panel);
        if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) {
            MouseUp();
        }
        ClipCursor(nullptr);
        host = CreateHostWindow(300, 200, 800, 600, L"drag test host");
        ASSERT_NE(host, nullptr);
        plugin = static_cast<CAddTextPlugin*>(CVelAddText::Instance());
        ASSERT_NE(plugin, nullptr);
        plugin->AddListener(&Record, this);
    }

    void TearDown() override {
        if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) {
            MouseUp();
        }
        ClipCursor(nullptr);
        CVelAddText::DeInstance();
        DestroyWindow(host);
        PumpMessagesFor(30);
        ExpectNoStandinViolations();
    }

    // Opens the panel with its top-left at `at`, the host window first moved
    // to `hostAt` so that the panel belongs to that monitor.
    HWND Open(POINT at, POINT hostAt = POINT{300, 200}) {
        SetWindowPos(host, nullptr, hostAt.x, hostAt.y, 800, 600, SWP_NOZORDER | SWP_NOACTIVATE);
        PumpMessagesFor(20);
        plugin->ShowPanelEx(host, nullptr, &at);
        panel = plugin->Panel().GetPanelWindow();
        if (panel) {
            SetForegroundWindow(panel);
            PumpMessagesFor(50);
        }
        return panel;
    }

    // The plug-in object is new in every test, and with it the panel's drag;
    // the press record outlives it, and SetUp waited until an earlier test's
    // last press no longer counts as the first click of a double click.
    bool Dragging() const { return plugin->Panel().Drag().InProgress(); }

    POINT PanelAt() const {
        RECT r = WindowRectOf(panel);
        return POINT{r.left, r.top};
    }

    // Real input on this thread, with the messages it causes handled.
    void Press(POINT p) {
        MouseTo(p);
        PumpMessagesFor(20);
        MouseDown();
        PumpMessagesFor(30);
    }
    void Glide(POINT p) {
        const POINT from = CursorPos();
        for (int i = 1; i <= 5; ++i) {
            MouseTo(from.x + (p.x - from.x) * i / 5, from.y + (p.y - from.y) * i / 5);
            PumpMessagesFor(15);
        }
        PumpMessagesFor(30);
    }
    void Release() {
        MouseUp();
        PumpMessagesFor(30);
    }
    void Click(POINT p) {
        Press(p);
        Release();
    }

    static POINT Add(POINT p, int dx, int dy) { return POINT{p.x + dx, p.y + dy}; }

    static int __cdecl Record(void*, int code, void* context) {
        static_cast<PanelDrag*>(context)->codes.push_back(code);
        return 0;
    }

    HWND host = nullptr;
    HWND panel = nullptr;
    CAddTextPlugin* plugin = nullptr;
    std::vector<int> codes;
};

// "p12" for 12, "m12" for -12: test names for offsets.
std::string Signed(int v) { return (v < 0 ? "m" : "p") + std::to_string(v < 0 ? -v : v); }

#define EXPECT_AT(window, expected)                                                                       \
    do {                                                                                                  \
        RECT r_ = WindowRectOf(window);                                                                   \
        EXPECT_TRUE(r_.left == (expected).x && r_.top == (expected).y)                                    \
            << "window at " << PointText(POINT{r_.left, r_.top}) << ", expected " << PointText(expected); \
    } while (0)

// --- Moving by the pointer's travel -----------------------------------------

struct TravelCase {
    const char* part;
    int dx;
    int dy;
};

class PanelDragTravel : public PanelDrag, public ::testing::WithParamInterface<TravelCase> {};

TEST_P(PanelDragTravel, FollowsThePointerAndEndsCleanlyAtRelease) {
    const TravelCase& c = GetParam();
    ASSERT_NE(Open(POINT{700, 300}), nullptr);
    const POINT start = PanelAt();
    const POINT grip = PartCentre(panel, c.part);
    FwHandle part = PartOfWindow(panel, c.part);
    ASSERT_NE(part, nullptr);
    const long movesBefore = PartSignals(panel, c.part, 1);

    Press(grip);
    EXPECT_TRUE(Dragging());
    EXPECT_EQ(QelStandinGetGValue(kFwGlobalDragPart), part) << "the pressed part is the framework's drag part";
    EXPECT_EQ(GetCapture(), panel);
    EXPECT_TRUE(SameRect(ClipRect(), kPrimaryWork)) << "cursor confined to " << RectText(ClipRect());

    Glide(Add(grip, c.dx, c.dy));
    EXPECT_AT(panel, Add(start, c.dx, c.dy));
    EXPECT_GT(PartSignals(panel, c.part, 1), movesBefore) << "(39, 1) after the moves";

    Release();
    EXPECT_AT(panel, Add(start, c.dx, c.dy));
    EXPECT_FALSE(Dragging());
    EXPECT_EQ(QelStandinGetGValue(kFwGlobalDragPart), nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_TRUE(SameRect(ClipRect(), VirtualScreen())) << "cursor still confined to " << RectText(ClipRect());

    // Moving afterwards, with the button up, leaves the panel alone.
    Glide(Add(grip, c.dx + 60, c.dy + 40));
    EXPECT_AT(panel, Add(start, c.dx, c.dy));
}

INSTANTIATE_TEST_SUITE_P(Parts, PanelDragTravel,
                         ::testing::Values(TravelCase{"titlebar", 150, 90}, TravelCase{"titlebar", -120, -70},
                                           TravelCase{"title_spot", 90, 140}, TravelCase{"title_spot", -110, 50}),
                         [](const ::testing::TestParamInfo<TravelCase>& info) {
                             return std::string(info.param.part) + "_" + Signed(info.param.dx) + "_" +
                                    Signed(info.param.dy);
                         });

// --- Confinement to the monitor where the drag began ------------------------

struct MonitorCase {
    const char* name;
    POINT hostAt;
    POINT panelAt;
    RECT work;
    POINT pushTo;  // where the pointer is sent, beyond the work area
};

class PanelDragConfined : public PanelDrag, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(PanelDragConfined, CursorStaysInTheWorkAreaOfThePressMonitor) {
    const MonitorCase& c = GetParam();
    ASSERT_NE(Open(c.panelAt, c.hostAt), nullptr);
    const POINT start = PanelAt();
    const POINT grip = PartCentre(panel, "titlebar");

    Press(grip);
    EXPECT_TRUE(SameRect(ClipRect(), c.work)) << "confined to " << RectText(ClipRect());
    Glide(c.pushTo);
    // The cursor stops inside the work area (right and bottom exclusive).
    const POINT cursor = CursorPos();
    const POINT stop = {c.pushTo.x < c.work.left     ? c.work.left
                        : c.pushTo.x >= c.work.right ? c.work.right - 1
                                                     : c.pushTo.x,
                        c.pushTo.y < c.work.top       ? c.work.top
                        : c.pushTo.y >= c.work.bottom ? c.work.bottom - 1
                                                      : c.pushTo.y};
    EXPECT_TRUE(cursor.x == stop.x && cursor.y == stop.y) << "cursor at " << PointText(cursor);
    EXPECT_AT(panel, Add(start, stop.x - grip.x, stop.y - grip.y));
    // The panel's grip point never reaches the other monitor.
    const HMONITOR home = MonitorFromPoint(grip, MONITOR_DEFAULTTONULL);
    RECT now = WindowRectOf(panel);
    POINT gripNow = {grip.x + now.left - start.x, grip.y + now.top - start.y};
    EXPECT_EQ(MonitorFromPoint(gripNow, MONITOR_DEFAULTTONULL), home);

    Release();
    EXPECT_TRUE(SameRect(ClipRect(), VirtualScreen())) << "freed at release: " << RectText(ClipRect());
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, PanelDragConfined,
    ::testing::Values(MonitorCase{"LeftTowardPrimary", POINT{-1150, 150}, POINT{-700, 300}, kLeftWork, POINT{400, 3}},
                      MonitorCase{"PrimaryTowardLeft", POINT{300, 200}, POINT{300, 500}, kPrimaryWork,
                                  POINT{-500, 1075}}),
    [](const ::testing::TestParamInfo<MonitorCase>& info) { return std::string(info.param.name); });

// Between the monitors' bottoms (x < 0, y >= 1024) lies no monitor: a press
// there drags without confinement, and moves there do not move the panel.
TEST_F(PanelDrag, NoMonitorUnderThePointerMeansNoConfinementAndNoMove) {
    ASSERT_NE(Open(POINT{-700, 300}, POINT{-1150, 150}), nullptr);
    SetWindowPos(panel, nullptr, -700, 1030, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    PumpMessagesFor(50);
    const POINT start = PanelAt();
    ASSERT_EQ(start.y, 1030);
    const POINT grip = Add(start, 60, 14);  // on the title bar, on no monitor
    ASSERT_EQ(MonitorFromPoint(grip, MONITOR_DEFAULTTONULL), nullptr);

    Press(grip);
    EXPECT_TRUE(Dragging());
    EXPECT_TRUE(SameRect(ClipRect(), VirtualScreen())) << "no confinement: " << RectText(ClipRect());
    Glide(Add(grip, 40, 20));
    EXPECT_AT(panel, start);
    Glide(Add(grip, 40, -150));  // onto the left monitor
    EXPECT_AT(panel, Add(start, 40, -150));
    Release();
}

// --- Double clicks ------------------------------------------------------------

struct SecondPressCase {
    int dx;
    int dy;
    bool drags;
};

class PanelDoubleClick : public PanelDrag, public ::testing::WithParamInterface<SecondPressCase> {};

TEST_P(PanelDoubleClick, SecondQuickPressDragsOnlyWhenFourPixelsAway) {
    const SecondPressCase& c = GetParam();
    ASSERT_NE(Open(POINT{700, 300}), nullptr);
    const POINT grip = PartCentre(panel, "titlebar");
    const POINT start = PanelAt();

    const DWORD first = timeGetTime();
    Click(grip);
    const POINT second = Add(grip, c.dx, c.dy);
    Press(second);
    ASSERT_LT(timeGetTime() - first, GetDoubleClickTime()) << "the presses came too slowly for this test";
    EXPECT_EQ(Dragging(), c.drags);
    Glide(Add(second, 70, 50));
    EXPECT_AT(panel, c.drags ? Add(start, 70, 50) : start);
    Release();
}

INSTANTIATE_TEST_SUITE_P(Distances, PanelDoubleClick,
                         ::testing::Values(SecondPressCase{0, 0, false}, SecondPressCase{3, 3, false},
                                           SecondPressCase{-3, -3, false}, SecondPressCase{3, -3, false},
                                           SecondPressCase{4, 0, true}, SecondPressCase{0, 4, true},
                                           SecondPressCase{-4, 0, true}, SecondPressCase{0, -4, true}),
                         [](const ::testing::TestParamInfo<SecondPressCase>& info) {
                             return "x" + Signed(info.param.dx) + "_y" + Signed(info.param.dy);
                         });

// The panel's press record outlives the plug-in object: a press on the
// title of a panel opened by a new object, at the place of a press on the
// last object's panel within the double-click time, is a second click; four
// pixels away it drags.
class PanelPressAcrossObjects : public PanelDrag, public ::testing::WithParamInterface<SecondPressCase> {};

TEST_P(PanelPressAcrossObjects, APressAfterDeInstanceIsComparedWithTheLastObjectsPress) {
    const SecondPressCase& c = GetParam();
    DoubleClickTimeFor longer(4000);
    ASSERT_NE(Open(POINT{700, 300}), nullptr);
    const POINT grip = PartCentre(panel, "titlebar");
    const DWORD first = timeGetTime();
    Click(grip);

    CVelAddText::DeInstance();
    plugin = static_cast<CAddTextPlugin*>(CVelAddText::Instance());
    ASSERT_NE(plugin, nullptr);
    plugin->AddListener(&Record, this);
    ASSERT_NE(Open(POINT{700, 300}), nullptr);
    const POINT start = PanelAt();
    const POINT second = Add(grip, c.dx, c.dy);
    Press(second);
    ASSERT_LT(timeGetTime() - first, GetDoubleClickTime()) << "the presses came too slowly for this test";
    EXPECT_EQ(Dragging(), c.drags);
    Glide(Add(second, 70, 50));
    EXPECT_AT(panel, c.drags ? Add(start, 70, 50) : start);
    Release();
}

INSTANTIATE_TEST_SUITE_P(Distances, PanelPressAcrossObjects,
                         ::testing::Values(SecondPressCase{0, 0, false}, SecondPressCase{-3, 3, false},
                                           SecondPressCase{4, 0, true}),
                         [](const ::testing::TestParamInfo<SecondPressCase>& info) {
                             return "x" + Signed(info.param.dx) + "_y" + Signed(info.param.dy);
                         });

// An ignored second press renews neither time nor position of the first.
TEST_F(PanelDrag, ThirdQuickPressIsComparedWithTheFirstPosition) {
    ASSERT_NE(Open(POINT{700, 300}), nullptr);
    const POINT grip = PartCentre(panel, "titlebar");
    const POINT start = PanelAt();
    const DWORD first = timeGetTime();
    Click(grip);
    Click(Add(grip, 3, 0));  // within 3 of the first: ignored
    Press(Add(grip, 6, 0));  // 3 from the second, 6 from the first
    ASSERT_LT(timeGetTime() - first, GetDoubleClickTime()) << "the presses came too slowly for this test";
    EXPECT_TRUE(Dragging());
    Glide(Add(grip, 56, 40));
    EXPECT_AT(panel, Add(start, 50, 40));
    Release();
}

TEST_F(PanelDrag, ThirdPressIsComparedWithTheFirstTime) {
    ASSERT_NE(Open(POINT{700, 300}), nullptr);
    const POINT grip = PartCentre(panel, "titlebar");
    const POINT start = PanelAt();
    // Each gap is 0.6 of the double-click time: two are beyond it however
    // late they come, and a long time leaves a loaded machine room for one.
    // The last test's press must be older than the longer time too.
    DoubleClickTimeFor longer(2000);
    WaitOutDoubleClick(TitleDragStyle::Panel);
    const DWORD gap = GetDoubleClickTime() * 6 / 10;
    const DWORD first = timeGetTime();
    Click(grip);
    PumpMessagesFor(gap);
    Press(grip);  // within the double-click time of the first: ignored
    const DWORD secondAt = timeGetTime();
    ASSERT_LT(secondAt - first, GetDoubleClickTime());
    EXPECT_FALSE(Dragging());
    Release();
    PumpMessagesFor(gap);
    Press(grip);  // within the time of the second, beyond that of the first
    ASSERT_LT(timeGetTime() - secondAt, GetDoubleClickTime());
    EXPECT_TRUE(Dragging());
    Glide(Add(grip, 30, 60));
    EXPECT_AT(panel, Add(start, 30, 60));
    Release();
}

TEST_F(PanelDrag, MaximisedPanelIsNotDraggedButItsPressCounts) {
    ASSERT_NE(Open(POINT{700, 300}), nullptr);
    ShowWindow(panel, SW_MAXIMIZE);
    PumpMessagesFor(100);
    ASSERT_TRUE(IsZoomed(panel));
    const RECT before = WindowRectOf(panel);
    // The window keeps the shape of its normal size: press inside it.
    const POINT grip = {before.left + 60, before.top + 16};
    const RECT title = PartScreenRect(panel, "titlebar");
    ASSERT_TRUE(PtInRect(&title, grip));

    Press(grip);
    EXPECT_FALSE(Dragging());
    EXPECT_NE(GetCapture(), panel);
    EXPECT_NE(plugin->Panel().Drag().LastPressTime(), 0u) << "the press is recorded for the double-click test";
    Glide(Add(grip, 80, 60));
    EXPECT_TRUE(SameRect(WindowRectOf(panel), before)) << RectText(WindowRectOf(panel));
    Release();
}

// --- A panel that goes in the middle of its drag ------------------------------

// The panel window's loss of the capture, seen before the window handles it.
struct CaptureLoss {
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
        const CWPSTRUCT* m = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (code == HC_ACTION && m->hwnd == window && m->message == WM_CAPTURECHANGED && !seen) {
            seen = true;
            dragPart = QelStandinGetGValue(kFwGlobalDragPart);
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    static HWND window;
    static bool seen;
    static void* dragPart;
};
HWND CaptureLoss::window = nullptr;
bool CaptureLoss::seen = false;
void* CaptureLoss::dragPart = nullptr;

struct GoingCase {
    const char* name;
    void (*end)(PanelDrag* t);
    int closingCode;  // 0: none
};

class PanelGoesDuringDrag : public PanelDrag, public ::testing::WithParamInterface<GoingCase> {
public:
    void EndPlugin() {
        CVelAddText::DeInstance();
        plugin = nullptr;
    }
    HWND Window() const { return panel; }
};

// However the panel goes, its drag ends as a release ends it and in the
// release's order: global value 1 is cleared before the window loses the
// capture (so the framework reports no capture lost in a drag), and before
// the parts go (which the stand-in refuses otherwise); afterwards nothing of
// the drag holds the cursor.
TEST_P(PanelGoesDuringDrag, TheDragEndsInTheReleasesOrderBeforeTheWindowGoes) {
    const GoingCase& c = GetParam();
    ASSERT_NE(Open(POINT{700, 300}), nullptr);
    const POINT grip = PartCentre(panel, "titlebar");
    Press(grip);
    Glide(Add(grip, 30, 20));
    ASSERT_TRUE(Dragging());
    ASSERT_NE(QelStandinGetGValue(kFwGlobalDragPart), nullptr);
    ASSERT_EQ(GetCapture(), panel);
    codes.clear();

    CaptureLoss::window = panel;
    CaptureLoss::seen = false;
    CaptureLoss::dragPart = nullptr;
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, &CaptureLoss::Hook, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    c.end(this);
    UnhookWindowsHookEx(hook);
    PumpMessagesFor(30);

    EXPECT_TRUE(CaptureLoss::seen) << "the window never lost the capture";
    EXPECT_EQ(CaptureLoss::dragPart, nullptr) << "global value 1 still named the part when the capture went";
    EXPECT_FALSE(IsWindow(panel));
    EXPECT_EQ(QelStandinGetGValue(kFwGlobalDragPart), nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_TRUE(SameRect(ClipRect(), VirtualScreen())) << "cursor still confined to " << RectText(ClipRect());
    if (plugin) {
        EXPECT_FALSE(Dragging());
    }
    if (c.closingCode) {
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0], c.closingCode);
    } else {
        EXPECT_TRUE(codes.empty());
    }
    MouseUp();
    PumpMessagesFor(30);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, PanelGoesDuringDrag,
    ::testing::Values(
        GoingCase{"CloseMessage",
                  [](PanelDrag* t) { SendMessageW(static_cast<PanelGoesDuringDrag*>(t)->Window(), WM_CLOSE, 0, 0); },
                  TEXT_NOTIFY_CANCEL},
        GoingCase{"DeInstance", [](PanelDrag* t) { static_cast<PanelGoesDuringDrag*>(t)->EndPlugin(); }, 0},
        GoingCase{"HostDestroysTheWindow",
                  [](PanelDrag* t) { DestroyWindow(static_cast<PanelGoesDuringDrag*>(t)->Window()); }, 0}),
    [](const ::testing::TestParamInfo<GoingCase>& info) { return std::string(info.param.name); });

// --- Keys and repainting around a drag ---------------------------------------

TEST_F(PanelDrag, EnterAndEscapeDuringADragDoNothing) {
    ASSERT_NE(Open(POINT{700, 300}), nullptr);
    const POINT grip = PartCentre(panel, "titlebar");
    Press(grip);
    Glide(Add(grip, 20, 20));
    ASSERT_TRUE(Dragging());
    codes.clear();

    TapKey(VK_RETURN);
    PumpMessagesFor(60);
    TapKey(VK_ESCAPE);
    PumpMessagesFor(60);
    EXPECT_TRUE(codes.empty()) << codes.size() << " notifications during the drag";
    EXPECT_TRUE(IsWindow(panel) && IsWindowVisible(panel));
    EXPECT_TRUE(Dragging()) << "the drag goes on";

    Release();
    // The same key after the drag does reach the panel.
    TapKey(VK_ESCAPE);
    PumpMessagesUntil([&] { return !codes.empty(); }, 1000);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], TEXT_NOTIFY_CANCEL);
}

TEST_F(PanelDrag, PressAndReleaseWithoutMoveRepaintsAndSignalsTheEnd) {
    ASSERT_NE(Open(POINT{700, 300}), nullptr);
    const POINT start = PanelAt();
    const POINT grip = PartCentre(panel, "titlebar");
    Press(grip);
    ASSERT_TRUE(Dragging());
    const long moves = PartSignals(panel, "titlebar", 1);
    const long ends = PartSignals(panel, "titlebar", 2);
    PumpMessagesFor(50);
    ValidateRect(panel, nullptr);

    MouseUp();
    // Only the mouse messages: the repaint request must still be pending.
    PumpOptions mouseOnly;
    mouseOnly.first = WM_MOUSEFIRST;
    mouseOnly.last = WM_MOUSELAST;
    mouseOnly.translate = false;
    if (Dragging()) {
        PumpMessagesUntil([&] { return !Dragging(); }, 1000, mouseOnly);
    }
    ASSERT_FALSE(Dragging());
    RECT update = {0, 0, 0, 0};
    RECT client = {0, 0, 0, 0};
    GetUpdateRect(panel, &update, FALSE);
    GetClientRect(panel, &client);
    EXPECT_TRUE(SameRect(update, client)) << "pending repaint " << RectText(update);
    EXPECT_EQ(PartSignals(panel, "titlebar", 2), ends + 1);
    EXPECT_EQ(PartSignals(panel, "titlebar", 1), moves);
    PumpMessagesFor(30);
    EXPECT_AT(panel, start);
}

// Another window taking the capture (event 16) repaints the panel and
// signals (39, 2), but the drag lasts until the release.
TEST_F(PanelDrag, LosingTheCaptureRepaintsButKeepsTheDrag) {
    ASSERT_NE(Open(POINT{700, 300}), nullptr);
    const POINT grip = PartCentre(panel, "titlebar");
    Press(grip);
    Glide(Add(grip, 30, 10));
    ASSERT_TRUE(Dragging());
    const long ends = PartSignals(panel, "titlebar", 2);

    SetCapture(host);
    PumpMessagesFor(30);
    EXPECT_EQ(PartSignals(panel, "titlebar", 2), ends + 1);
    EXPECT_TRUE(Dragging());
    EXPECT_TRUE(SameRect(ClipRect(), kPrimaryWork)) << RectText(ClipRect());

    SetCapture(panel);
    PumpMessagesFor(20);
    Release();
    EXPECT_FALSE(Dragging());
    EXPECT_TRUE(SameRect(ClipRect(), VirtualScreen()));
}

}  // namespace

namespace {

// The primary monitor's work area with a strip of 120 pixels reserved on its
// right (a docked bar), through the monitor list's system calls.
constexpr int kRightStrip = 120;

BOOL WINAPI MonitorInfoWithRightStrip(HMONITOR monitor, LPMONITORINFO info) {
    if (!GetMonitorInfoW(monitor, info)) {
        return FALSE;
    }
    if (info->dwFlags & MONITORINFOF_PRIMARY) {
        info->rcWork.right -= kRightStrip;
    }
    return TRUE;
}

class PanelDragRightStrip : public PanelDrag {
protected:
    void SetUp() override {
        MonitorSystemCalls calls = SystemMonitorCalls();
        calls.getMonitorInfo = &MonitorInfoWithRightStrip;
        CMonitorList::RebuildMonitorList(calls);
        PanelDrag::SetUp();
    }
    void TearDown() override {
        PanelDrag::TearDown();
        CMonitorList::RebuildMonitorList(SystemMonitorCalls());
    }
};

}  // namespace

// The moved point is kept inside the work area with its right and bottom
// edges included, also where the monitor goes on beyond them. The cursor's
// own confinement (which stops it one pixel inside) is lifted after the
// press, so the pointer reaches the reserved strip and the task bar.
TEST_F(PanelDragRightStrip, PointerBeyondTheWorkAreaStopsOnItsRightAndBottomEdges) {
    const RECT work = {kPrimaryWork.left, kPrimaryWork.top, kPrimaryWork.right - kRightStrip, kPrimaryWork.bottom};
    ASSERT_NE(Open(POINT{1300, 600}), nullptr);
    const POINT start = PanelAt();
    const POINT grip = PartCentre(panel, "titlebar");
    Press(grip);
    ASSERT_TRUE(Dragging());
    EXPECT_TRUE(SameRect(ClipRect(), work)) << "confined to " << RectText(ClipRect());
    ClipCursor(nullptr);

    struct Step {
        POINT pointer;
        POINT limited;
    };
    // clang-format off
    const Step steps[] = {
        {{work.right - 1, 700}, {work.right - 1, 700}},        // inside
        {{work.right, 700}, {work.right, 700}},                // on the right edge
        {{work.right + 60, 700}, {work.right, 700}},           // in the strip
        {{work.right + 60, work.bottom + 20}, {work.right, work.bottom}},  // strip and task bar
        {{1500, work.bottom}, {1500, work.bottom}},            // on the bottom edge
    };
    // clang-format on
    for (const Step& s : steps) {
        SCOPED_TRACE("pointer at " + PointText(s.pointer));
        Glide(s.pointer);
        ASSERT_TRUE(CursorPos().x == s.pointer.x && CursorPos().y == s.pointer.y) << PointText(CursorPos());
        EXPECT_AT(panel, Add(start, s.limited.x - grip.x, s.limited.y - grip.y));
    }
    Release();
}
