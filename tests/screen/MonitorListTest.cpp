// The monitor list: on the test display (a second monitor left of the
// primary, tests/support/TestDisplay.h), and through stand-in system calls
// for layouts this display cannot show.
#include <gtest/gtest.h>
#include <limits.h>

#include <stdexcept>

#include <string>
#include <vector>

#include "screen/MonitorList.h"
#include "tests/support/TestDisplay.h"
#include "tests/support/TestSupport.h"
#include "tests/support/StandinChecks.h"

namespace {

// Turns a rectangle into text such as (0,10)-(1920,1050) for failure messages; right and bottom
// are printed as edges, not as width and height.
std::string Describe(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

// Compares all four edges in one check, so a mismatch prints both whole rectangles. The check is
// non-fatal: the calling test goes on, and what tells its several rectangles apart.
void ExpectRect(const RECT& actual, LONG left, LONG top, LONG right, LONG bottom, const char* what) {
    RECT expected = {left, top, right, bottom};
    EXPECT_TRUE(EqualRect(&actual, &expected) != FALSE)
        << what << ": " << Describe(actual) << ", expected " << Describe(expected);
}

RECT WorkRect(const CMonitorInfo& entry) {
    // The odd starting value makes a GetWorkRect that writes nothing show up as a mismatch. With
    // zeros it would pass in the tests that expect an empty work area.
    RECT r = {-7, -7, -7, -7};
    entry.GetWorkRect(&r);
    return r;
}

// The test display ------------------------------------------------------------

TEST(MonitorListOnDisplay, ListsTheLeftMonitorFirstAndThePrimarySecond) {
    CMonitorList* list = CMonitorList::GetMonitorList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(CMonitorList::GetMonitorList(), list) << "one list per process";
    ASSERT_EQ(list->Count(), 2);

    const CMonitorInfo& left = list->At(0);
    EXPECT_EQ(left.m_hMonitor, MonitorFromPoint(POINT{-640, 500}, MONITOR_DEFAULTTONULL));
    EXPECT_EQ(left.m_info.cbSize, 40u);
    ExpectRect(left.m_info.rcMonitor, kLeftMonitor.left, kLeftMonitor.top, kLeftMonitor.right, kLeftMonitor.bottom,
               "left monitor");
    ExpectRect(WorkRect(left), kLeftWork.left, kLeftWork.top, kLeftWork.right, kLeftWork.bottom, "left work area");
    EXPECT_EQ(left.m_info.dwFlags, 0u);

    const CMonitorInfo& primary = list->At(1);
    EXPECT_EQ(primary.m_hMonitor, MonitorFromPoint(POINT{960, 500}, MONITOR_DEFAULTTONULL));
    EXPECT_EQ(primary.m_info.cbSize, 40u);
    ExpectRect(primary.m_info.rcMonitor, kPrimaryMonitor.left, kPrimaryMonitor.top, kPrimaryMonitor.right,
               kPrimaryMonitor.bottom, "primary monitor");
    ExpectRect(WorkRect(primary), kPrimaryWork.left, kPrimaryWork.top, kPrimaryWork.right, kPrimaryWork.bottom,
               "primary work area");
    EXPECT_EQ(primary.m_info.dwFlags, static_cast<DWORD>(MONITORINFOF_PRIMARY));
}

// Checks that the flags reach the system and that the handle it answers with is turned into a list
// position. Position 0 is the left monitor, 1 the primary, and -1 means that no entry matches. The
// cases sit on edge pixels because a monitor's right and bottom edges are exclusive: x = -1 is
// still on the left monitor, x = 0 already on the primary.
TEST(MonitorListOnDisplay, IndexFromPointFollowsTheMonitorUnderThePoint) {
    struct Case {
        POINT point;
        DWORD flags;
        int expected;
    };
    // clang-format off
    const Case cases[] = {
        {{kLeftMonitor.left, 0}, MONITOR_DEFAULTTONULL, 0},                              // left monitor's first pixel
        {{-1, kLeftMonitor.bottom - 1}, MONITOR_DEFAULTTONULL, 0},                       // its last pixel
        {{0, 0}, MONITOR_DEFAULTTONULL, 1},                                              // primary's first pixel
        {{kPrimaryMonitor.right - 1, kPrimaryMonitor.bottom - 1}, MONITOR_DEFAULTTONULL, 1},  // its last pixel
        {{-1, 1050}, MONITOR_DEFAULTTONULL, -1},                                         // below the shorter left monitor
        {{kPrimaryMonitor.right, 500}, MONITOR_DEFAULTTONULL, -1},                       // right of the primary
        {{kLeftMonitor.left - 1, 500}, MONITOR_DEFAULTTONULL, -1},                       // left of the left monitor
        {{0, -1}, MONITOR_DEFAULTTONULL, -1},        // above both
        {{-100, 1050}, MONITOR_DEFAULTTONULL, -1},
        {{-100, 1050}, MONITOR_DEFAULTTONEAREST, 0}, // 27 below the left one, 100 left of the primary
        {{-1, 1050}, MONITOR_DEFAULTTONEAREST, 1},   // 1 left of the primary
        {{-100, 1050}, MONITOR_DEFAULTTOPRIMARY, 1},
        {{5000, 5000}, MONITOR_DEFAULTTOPRIMARY, 1},
        {{-5000, 300}, MONITOR_DEFAULTTONEAREST, 0},
    };
    // clang-format on
    CMonitorList* list = CMonitorList::GetMonitorList();
    for (const Case& c : cases) {
        EXPECT_EQ(list->IndexFromPoint(c.point, c.flags), c.expected)
            << "point (" << c.point.x << "," << c.point.y << ") flags " << c.flags;
    }
}

// Uses real windows, so the choice between two monitors is the system's own. A window lying across
// the border at x = 0 belongs to the monitor with the larger share of its area; the fallback flags
// matter only for a window that touches no monitor.
TEST(MonitorListOnDisplay, IndexFromWindowFollowsTheMonitorThatHoldsMostOfTheWindow) {
    struct Case {
        RECT window;  // left, top, width, height
        DWORD flags;
        int expected;
    };
    // clang-format off
    const Case cases[] = {
        {{-1000, 100, 300, 200}, MONITOR_DEFAULTTONULL, 0},
        {{100, 100, 300, 200}, MONITOR_DEFAULTTONULL, 1},
        {{-700, 100, 800, 200}, MONITOR_DEFAULTTONULL, 0},   // 600 of 800 pixels on the left one
        {{-100, 100, 800, 200}, MONITOR_DEFAULTTONULL, 1},   // 700 of 800 on the primary
        {{3000, 3000, 200, 100}, MONITOR_DEFAULTTONULL, -1}, // on no monitor
        {{3000, 3000, 200, 100}, MONITOR_DEFAULTTOPRIMARY, 1},
        {{-3000, 100, 200, 100}, MONITOR_DEFAULTTONEAREST, 0},
    };
    // clang-format on
    CMonitorList* list = CMonitorList::GetMonitorList();
    for (const Case& c : cases) {
        // The RECT is used here as a plain group of four numbers: its right and bottom fields are
        // passed on as width and height, so rectangle functions must not be applied to c.window.
        HWND window = CreateHostWindow(c.window.left, c.window.top, c.window.right, c.window.bottom);
        ASSERT_NE(window, nullptr);
        // Gives the new window time to have its pending messages handled before its position is
        // read and its monitor looked up.
        PumpMessagesFor(20);
        RECT placed;
        // The real position goes into the failure message, since the system may place a window
        // elsewhere than requested.
        GetWindowRect(window, &placed);
        EXPECT_EQ(list->IndexFromWindow(window, c.flags), c.expected)
            << "window at " << Describe(placed) << " flags " << c.flags;
        DestroyWindow(window);
    }
}

// Layouts through stand-in system calls ------------------------------------------

struct FakeMonitor {
    RECT monitor;
    RECT work;
    // Handed out unchanged as dwFlags, so the primary must carry MONITORINFOF_PRIMARY here; being
    // first in the layout does not set it.
    DWORD flags;
    // Makes FakeGetMonitorInfo refuse this monitor, while the point and window lookups still
    // return its handle.
    bool infoFails;
};

// The layout the stand-in calls report. Monitor i has the handle
// 0x100 + i; the stand-in windows are rectangles with handles 0x900 + j and
// belong to the monitor that holds their centre.
struct FakeLayout {
    // Kept apart from monitors.size() so that a test can report a system without multi-monitor
    // support, which is the value 0. UseMonitors sets the two to the same number.
    int monitorCount = 0;  // SM_CMONITORS
    int screenWidth = 0;
    int screenHeight = 0;
    // Right and bottom hold width and height here, unlike in the monitor and window rectangles,
    // where they are edges.
    RECT virtualScreen = {0, 0, 0, 0};  // origin and extent, as the metrics give them
    std::vector<FakeMonitor> monitors;
    // Ordinary rectangles with edges. The position in this vector decides the handle, so a test
    // refers to the first one as FakeWindow(0).
    std::vector<RECT> windows;
    // Without multi-monitor support the system's MonitorFromPoint still
    // returns this pseudo handle.
    HMONITOR pseudoMonitor = nullptr;

    // An IndexFromPoint call that passes this flag is recorded as well, so a test that examines
    // the probes of Build must do so before it looks up points.
    std::vector<POINT> probes;  // MonitorFromPoint calls with MONITOR_DEFAULTTONULL
    // Counts refused calls too, which lets a test prove that no read was attempted at all.
    int infoCalls = 0;
};

// Global because the system calls are plain function pointers with no room for a context argument.
// The fixture resets it before each test, and tests that loop over several layouts must reset it
// themselves.
FakeLayout g_layout;

// The offset keeps the handle of monitor 0 from being null, since a null handle means "no monitor"
// to the code under test.
HMONITOR FakeHandle(size_t i) { return reinterpret_cast<HMONITOR>(static_cast<UINT_PTR>(0x100 + i)); }
HWND FakeWindow(size_t j) { return reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x900 + j)); }

int WINAPI FakeGetSystemMetrics(int index) {
    switch (index) {
        case SM_CMONITORS:
            return g_layout.monitorCount;
        case SM_CXSCREEN:
            return g_layout.screenWidth;
        case SM_CYSCREEN:
            return g_layout.screenHeight;
        case SM_XVIRTUALSCREEN:
            return g_layout.virtualScreen.left;
        case SM_YVIRTUALSCREEN:
            return g_layout.virtualScreen.top;
        // The extent is returned as it is stored; no subtraction of left is needed because the
        // field already holds a width.
        case SM_CXVIRTUALSCREEN:
            return g_layout.virtualScreen.right;
        case SM_CYVIRTUALSCREEN:
            return g_layout.virtualScreen.bottom;
        default:
            return 0;
    }
}

// The flags decide only whether the call is recorded. The fallbacks to the nearest or primary
// monitor are not imitated: a point outside the layout gives null whatever the flags, and those
// fallbacks are tested on the real display.
HMONITOR WINAPI FakeMonitorFromPoint(POINT point, DWORD flags) {
    if (flags == MONITOR_DEFAULTTONULL) {
        g_layout.probes.push_back(point);
    }
    // Comes after the recording, so that probing would still be noticed on a layout that has a
    // pseudo handle.
    if (g_layout.pseudoMonitor) {
        return g_layout.pseudoMonitor;
    }
    for (size_t i = 0; i < g_layout.monitors.size(); ++i) {
        // PtInRect leaves out the right and bottom edges, so neighbours do not overlap: with
        // monitors at -1920 to 0 and 0 to 1920, the point x = 0 belongs to the second alone. If a
        // layout did overlap, the lower index would win.
        if (PtInRect(&g_layout.monitors[i].monitor, point)) {
            return FakeHandle(i);
        }
    }
    return nullptr;
}

// Ignores the flags and goes by the centre instead of the largest shared area, which is enough for
// windows lying wholly on one monitor. An unknown window, or a centre on no monitor, gives null.
HMONITOR WINAPI FakeMonitorFromWindow(HWND window, DWORD) {
    if (g_layout.pseudoMonitor) {
        return g_layout.pseudoMonitor;
    }
    for (size_t j = 0; j < g_layout.windows.size(); ++j) {
        if (FakeWindow(j) == window) {
            const RECT& r = g_layout.windows[j];
            // For the window (100,100)-(300,200) the centre is (200,150).
            POINT centre = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            for (size_t i = 0; i < g_layout.monitors.size(); ++i) {
                if (PtInRect(&g_layout.monitors[i].monitor, centre)) {
                    return FakeHandle(i);
                }
            }
        }
    }
    return nullptr;
}

BOOL WINAPI FakeGetMonitorInfo(HMONITOR monitor, LPMONITORINFO info) {
    // Counted before any check, so that failed reads are included.
    ++g_layout.infoCalls;
    for (size_t i = 0; i < g_layout.monitors.size(); ++i) {
        // A caller that leaves cbSize unset is refused, as the real call would do. On each failure
        // the output stays untouched, so zeros found in an entry afterwards were put there by the
        // code under test.
        if (FakeHandle(i) == monitor && info && info->cbSize == sizeof(MONITORINFO)) {
            const FakeMonitor& m = g_layout.monitors[i];
            if (m.infoFails) {
                return FALSE;
            }
            info->rcMonitor = m.monitor;
            info->rcWork = m.work;
            info->dwFlags = m.flags;
            return TRUE;
        }
    }
    return FALSE;
}

// The initialisers are matched by position, so their order must follow the members of
// MonitorSystemCalls. The table lives as long as the program and therefore outlasts the lists
// built with it.
const MonitorSystemCalls kFakeCalls = {&FakeGetSystemMetrics, &FakeMonitorFromPoint, &FakeMonitorFromWindow,
                                       &FakeGetMonitorInfo};

class MonitorListLayout : public ::testing::Test {
protected:
    // Replaces the whole layout, which also clears the recorded probes and the read counter left
    // by an earlier test.
    void SetUp() override { g_layout = FakeLayout(); }
    // Googletest runs this even when a fatal assertion has ended the test body early.
    void TearDown() override { ExpectNoStandinViolations(); }

    // A layout with multi-monitor support whose virtual screen is the union
    // of the monitors; the first monitor is the primary.
    static void UseMonitors(std::vector<FakeMonitor> monitors) {
        // Needs at least one monitor, because element 0 is read below for the union's starting
        // value and for the screen size.
        g_layout.monitors = std::move(monitors);
        g_layout.monitorCount = static_cast<int>(g_layout.monitors.size());
        RECT all = g_layout.monitors[0].monitor;
        for (const FakeMonitor& m : g_layout.monitors) {
            UnionRect(&all, &all, &m.monitor);
        }
        // Converts edges to origin and extent. Monitors at (0,0)-(1920,1080) and
        // (-1920,0)-(0,1080) unite to (-1920,0)-(1920,1080), which is stored as -1920, 0, 3840,
        // 1080.
        g_layout.virtualScreen = {all.left, all.top, all.right - all.left, all.bottom - all.top};
        g_layout.screenWidth = g_layout.monitors[0].monitor.right - g_layout.monitors[0].monitor.left;
        g_layout.screenHeight = g_layout.monitors[0].monitor.bottom - g_layout.monitors[0].monitor.top;
    }

    // The work area is 10 lower at the top and 30 higher at the bottom, so it differs from the
    // monitor rectangle and a mix-up of the two fails: a 1080 high monitor at 0 has a work area
    // from 10 to 1050.
    static FakeMonitor Monitor(LONG left, LONG top, LONG right, LONG bottom, DWORD flags = 0) {
        return FakeMonitor{{left, top, right, bottom}, {left, top + 10, right, bottom - 30}, flags, false};
    }
};

TEST_F(MonitorListLayout, ProbesCellCentresAcrossTheVirtualScreenWidthAndHeight) {
    struct Case {
        const char* layout;
        std::vector<FakeMonitor> monitors;
        size_t probes;
        POINT first;
        POINT last;
        std::vector<size_t> order;  // fake monitor indices in list order
    };
    // clang-format off
    const Case cases[] = {
        // Rows y = 0, 480, 960; columns x = 0, 640, 1280.
        {"one 1920x1080 monitor", {Monitor(0, 0, 1920, 1080, MONITORINFOF_PRIMARY)}, 9, {320, 240}, {1600, 1200}, {0}},
        // Origin (-1920, 0), extent 3840x1080: columns -1920 ... 3200, run
        // while x < 3840 (the width), so beyond the far edge at 1920.
        {"1920x1080 primary with a twin to its left",
         {Monitor(0, 0, 1920, 1080, MONITORINFOF_PRIMARY), Monitor(-1920, 0, 0, 1080)},
         27,
         {-1600, 240},
         {3520, 1200},
         {1, 0}},
        // Many probe points on one monitor still give one entry.
        {"one 3840x2160 monitor", {Monitor(0, 0, 3840, 2160, MONITORINFOF_PRIMARY)}, 30, {320, 240}, {3520, 2160},
         {0}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        g_layout = FakeLayout();
        UseMonitors(c.monitors);
        CMonitorList list(kFakeCalls);
        list.Build();

        ASSERT_EQ(g_layout.probes.size(), c.probes);
        EXPECT_EQ(g_layout.probes.front().x, c.first.x);
        EXPECT_EQ(g_layout.probes.front().y, c.first.y);
        EXPECT_EQ(g_layout.probes.back().x, c.last.x);
        EXPECT_EQ(g_layout.probes.back().y, c.last.y);
        ASSERT_EQ(list.Count(), static_cast<int>(c.order.size()));
        for (size_t k = 0; k < c.order.size(); ++k) {
            EXPECT_EQ(list.At(static_cast<int>(k)).m_hMonitor, FakeHandle(c.order[k])) << "position " << k;
        }
        EXPECT_EQ(g_layout.infoCalls, static_cast<int>(c.order.size())) << "each monitor is read once";
    }
}

TEST_F(MonitorListLayout, ListsMonitorsInTheOrderOfTheirFirstProbeRowsFirst) {
    // B (upper right) is met in the first row, the primary in the second and
    // A (lower left, the leftmost) only in the third.
    UseMonitors({Monitor(0, 0, 1920, 1080, MONITORINFOF_PRIMARY), Monitor(-1280, 600, 0, 1624),
                 Monitor(1920, -500, 3200, 524)});
    CMonitorList list(kFakeCalls);
    list.Build();
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.At(0).m_hMonitor, FakeHandle(2));
    EXPECT_EQ(list.At(1).m_hMonitor, FakeHandle(0));
    EXPECT_EQ(list.At(2).m_hMonitor, FakeHandle(1));
    EXPECT_EQ(list.At(1).m_info.dwFlags, static_cast<DWORD>(MONITORINFOF_PRIMARY));
    ExpectRect(WorkRect(list.At(2)), -1280, 610, 0, 1594, "work area of A");
}

TEST_F(MonitorListLayout, SmallMonitorIsListedOnlyWhenItHoldsAProbePoint) {
    struct Case {
        const char* layout;
        FakeMonitor small;
        bool listed;
    };
    // Beside or below a 1920x1080 primary at the origin, whose probes lie at
    // x = 320 + 640 i and y = 240 + 480 j.
    const Case cases[] = {
        {"300 wide, right of the primary (probe column 2240 misses it)", Monitor(1920, 0, 2220, 1080), false},
        {"100 high, below the primary (probe row 1200 misses it)", Monitor(0, 1080, 1920, 1180), false},
        {"400x300 around the probe (2240, 240)", Monitor(2100, 100, 2500, 400), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        g_layout = FakeLayout();
        UseMonitors({Monitor(0, 0, 1920, 1080, MONITORINFOF_PRIMARY), c.small});
        g_layout.windows = {
            {c.small.monitor.left + 10, c.small.monitor.top + 10, c.small.monitor.left + 50, c.small.monitor.top + 50},
            {100, 100, 300, 200}};
        CMonitorList list(kFakeCalls);
        list.Build();

        const int expectedIndex = c.listed ? 1 : -1;
        ASSERT_EQ(list.Count(), c.listed ? 2 : 1);
        EXPECT_EQ(list.At(0).m_hMonitor, FakeHandle(0));
        POINT onSmall = {c.small.monitor.left + 20, c.small.monitor.top + 20};
        EXPECT_EQ(list.IndexFromPoint(onSmall, MONITOR_DEFAULTTONULL), expectedIndex);
        EXPECT_EQ(list.IndexFromWindow(FakeWindow(0), MONITOR_DEFAULTTONULL), expectedIndex);
        EXPECT_EQ(list.IndexFromWindow(FakeWindow(1), MONITOR_DEFAULTTONULL), 0);
        EXPECT_EQ(list.IndexFromPoint(POINT{5000, 5000}, MONITOR_DEFAULTTONULL), -1);
    }
}

TEST_F(MonitorListLayout, WithoutMultiMonitorSupportOneEntryWithoutHandleCoversThePrimaryScreen) {
    g_layout.monitorCount = 0;
    g_layout.screenWidth = 1024;
    g_layout.screenHeight = 768;
    // Virtual-screen metrics that must not be used on such a system.
    g_layout.virtualScreen = {-5000, -5000, 99999, 99999};
    g_layout.pseudoMonitor = reinterpret_cast<HMONITOR>(static_cast<UINT_PTR>(0x12340042));

    CMonitorList list(kFakeCalls);
    list.Build();
    EXPECT_TRUE(g_layout.probes.empty()) << "no probing without monitors to find";
    EXPECT_EQ(g_layout.infoCalls, 0);
    ASSERT_EQ(list.Count(), 1);
    const CMonitorInfo& only = list.At(0);
    EXPECT_EQ(only.m_hMonitor, nullptr);
    EXPECT_EQ(only.m_info.cbSize, 40u);
    ExpectRect(only.m_info.rcMonitor, 0, 0, 1024, 768, "monitor");
    ExpectRect(WorkRect(only), 0, 0, 1024, 768, "work area");
    EXPECT_EQ(only.m_info.dwFlags, static_cast<DWORD>(MONITORINFOF_PRIMARY));

    EXPECT_EQ(list.GetVirtualMetric(SM_CXVIRTUALSCREEN, 1024), 1024);
    EXPECT_EQ(list.IndexFromPoint(POINT{10, 10}, MONITOR_DEFAULTTOPRIMARY), -1);
    EXPECT_EQ(list.IndexFromWindow(FakeWindow(0), MONITOR_DEFAULTTOPRIMARY), -1);
}

TEST_F(MonitorListLayout, MonitorWhoseInformationCannotBeReadIsListedEmpty) {
    FakeMonitor unreadable = Monitor(1920, 0, 3840, 1080);
    unreadable.infoFails = true;
    UseMonitors({Monitor(0, 0, 1920, 1080, MONITORINFOF_PRIMARY), unreadable});
    CMonitorList list(kFakeCalls);
    list.Build();

    ASSERT_EQ(list.Count(), 2);
    const CMonitorInfo& entry = list.At(1);
    EXPECT_EQ(entry.m_hMonitor, FakeHandle(1));
    EXPECT_EQ(entry.m_info.cbSize, 40u);
    ExpectRect(entry.m_info.rcMonitor, 0, 0, 0, 0, "monitor");
    ExpectRect(WorkRect(entry), 0, 0, 0, 0, "work area");
    EXPECT_EQ(entry.m_info.dwFlags, 0u);
    EXPECT_EQ(list.IndexFromPoint(POINT{2000, 500}, MONITOR_DEFAULTTONULL), 1) << "still found by its handle";
}

TEST_F(MonitorListLayout, OutsideTheListAtThrowsAndThereIsNoWorkArea) {
    const RECT untouched = {1, 2, 3, 4};
    CMonitorList empty(kFakeCalls);
    RECT work = untouched;
    EXPECT_THROW(empty.At(0), std::out_of_range);
    EXPECT_FALSE(empty.WorkRect(0, &work));
    EXPECT_TRUE(EqualRect(&work, &untouched));

    UseMonitors({Monitor(0, 0, 1920, 1080, MONITORINFOF_PRIMARY), Monitor(-1920, 0, 0, 1080)});
    CMonitorList list(kFakeCalls);
    list.Build();
    ASSERT_EQ(list.Count(), 2);
    for (int index : {-1, 2, INT_MIN, INT_MAX}) {
        EXPECT_THROW(list.At(index), std::out_of_range) << "index " << index;
        EXPECT_FALSE(list.WorkRect(index, &work)) << "index " << index;
        EXPECT_TRUE(EqualRect(&work, &untouched)) << "index " << index;
    }
    ASSERT_NO_THROW(list.At(1));
    EXPECT_TRUE(list.WorkRect(1, &work));
    ExpectRect(work, 0, 10, 1920, 1050, "work area of the primary, listed second");

    int index = -5;
    EXPECT_EQ(list.Find(FakeHandle(0), &index), &list.At(1));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(list.Find(FakeHandle(7), &index), list.End());
    EXPECT_EQ(index, 2) << "no match: the entry count";
}

// Follows one entry through a sequence of handles. Each step relies on the state left by the one
// before, so the order of the calls matters, and infoCalls shows whether a read took place.
TEST_F(MonitorListLayout, EntryReadsItsMonitorOnlyWhenTheHandleChanges) {
    UseMonitors({Monitor(0, 0, 1920, 1080, MONITORINFOF_PRIMARY), Monitor(1920, 0, 3840, 1080)});
    g_layout.monitors[1].infoFails = true;

    CMonitorInfo entry;
    EXPECT_EQ(entry.Refresh(kFakeCalls), 0) << "no handle: nothing to read";
    EXPECT_EQ(g_layout.infoCalls, 0);

    entry.SetMonitor(FakeHandle(0), kFakeCalls);
    EXPECT_EQ(g_layout.infoCalls, 1);
    entry.SetMonitor(FakeHandle(0), kFakeCalls);
    EXPECT_EQ(g_layout.infoCalls, 1) << "the same handle again is not read again";
    ExpectRect(WorkRect(entry), 0, 10, 1920, 1050, "work area");

    // A copy carries the handle together with the information already read.
    CMonitorInfo copy(entry);
    EXPECT_EQ(copy.m_hMonitor, FakeHandle(0));
    ExpectRect(copy.m_info.rcMonitor, 0, 0, 1920, 1080, "copied monitor");

    // The entry held the primary's rectangles until now. They must be cleared, or the new handle
    // would be paired with the old monitor's data.
    entry.SetMonitor(FakeHandle(1), kFakeCalls);  // refused: emptied, handle kept
    EXPECT_EQ(entry.m_hMonitor, FakeHandle(1));
    ExpectRect(entry.m_info.rcMonitor, 0, 0, 0, 0, "after a refused read");
    EXPECT_EQ(entry.m_info.dwFlags, 0u);

    // The target still holds the first monitor, so this shows that assignment replaces both the
    // handle and the filled rectangles.
    copy = entry;
    EXPECT_EQ(copy.m_hMonitor, FakeHandle(1));
    ExpectRect(copy.m_info.rcMonitor, 0, 0, 0, 0, "assigned monitor");

    // Fills the entry again first; after the refused read it was already empty, and clearing it
    // through the null handle would prove nothing.
    entry.SetMonitor(FakeHandle(0), kFakeCalls);
    entry.SetMonitor(nullptr, kFakeCalls);
    EXPECT_EQ(entry.m_hMonitor, nullptr);
    // Clearing keeps the size field, so the entry is ready for the next read.
    EXPECT_EQ(entry.m_info.cbSize, 40u);
    ExpectRect(entry.m_info.rcWork, 0, 0, 0, 0, "after a null handle");
    EXPECT_EQ(entry.m_info.dwFlags, 0u);
}

// The process-wide list inside a library -------------------------------------------

// The probe library (built from the same sources) reports each block its
// code frees; see ScreenProbeLibrary.cpp.
typedef const CMonitorList*(__cdecl* ProbeMonitorListProc)();
// GetProcAddress returns an untyped address, so the compiler cannot check these signatures. They
// must be changed together with the library's exported functions.
typedef void(__cdecl* ProbeWatchFreeProc)(const void* block, volatile LONG* freed);

TEST(MonitorListInLibrary, IsBuiltOnFirstUseAndDestroyedWhenTheLibraryIsUnloaded) {
    const std::wstring path = TestProgramFolder() + L"screenprobe\\screen_probe.dll";
    HMODULE probe = LoadLibraryW(path.c_str());
    ASSERT_NE(probe, nullptr) << Narrow(path.c_str());
    auto monitorList =
        reinterpret_cast<ProbeMonitorListProc>(reinterpret_cast<void*>(GetProcAddress(probe, "ProbeMonitorList")));
    auto watchFree =
        reinterpret_cast<ProbeWatchFreeProc>(reinterpret_cast<void*>(GetProcAddress(probe, "ProbeWatchFree")));
    ASSERT_TRUE(monitorList && watchFree);

    const CMonitorList* list = monitorList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(monitorList(), list);
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->At(0).m_hMonitor, MonitorFromPoint(POINT{-640, 500}, MONITOR_DEFAULTTONULL));

    // The entries' storage is freed when the library goes, not before.
    volatile LONG freed = 0;
    watchFree(&list->At(0), &freed);
    EXPECT_EQ(freed, 0);
    FreeLibrary(probe);
    EXPECT_EQ(freed, 1) << "the list was not destroyed when its library was unloaded";
}

}  // namespace
