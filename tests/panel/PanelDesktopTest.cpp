// The panel on a desktop, where a window manager stacks the windows: it
// stays above the host window that owns it. Real windows and real input on
// the two-monitor test display, run with a window manager (scripts/with-wm).
#include <gtest/gtest.h>

#include "tests/panel/PanelFixture.h"
#include "tests/support/Input.h"
#include "tests/support/TestSupport.h"

namespace {

// What the screen shows at `p` (the X server's picture, not a window's).
COLORREF ScreenPixel(POINT p) {
    HDC screen = GetDC(nullptr);
    COLORREF c = GetPixel(screen, p.x, p.y);
    ReleaseDC(nullptr, screen);
    return c;
}

// True when `hwnd` or one of its children is the window at `p`.
bool IsTopAt(HWND hwnd, POINT p) {
    HWND at = WindowFromPoint(p);
    return at && (at == hwnd || IsChild(hwnd, at));
}

}  // namespace

using PanelDesktop = PanelHost;

// A click on the host activates it; minimising and restoring hides and shows
// it with its owned windows. The panel is owned by the host, so it stays above
// it through all of these, in the system's z-order and on the screen.
TEST_F(PanelDesktop, ThePanelStaysAboveTheHostWhenTheHostIsClickedOrMinimisedAndRestored) {
    HWND panel = Open();
    ASSERT_NE(panel, nullptr);
    RECT pr = PanelRect();
    // A point of the panel over the host, and a point of the host beside it.
    POINT inPanel = {pr.left + 60, pr.top + 12};
    RECT hr;
    GetWindowRect(host, &hr);
    ASSERT_LT(hr.left + 100, pr.left);
    POINT onHost = {hr.left + 100, (hr.top + hr.bottom) / 2};
    SettleMessages();
    COLORREF panelColour = ScreenPixel(inPanel);

    struct Step {
        const char* name;
        void (*act)(PanelDesktop* test, POINT onHost);
    };
    const Step steps[] = {
        {"a click on the host", [](PanelDesktop*, POINT p) { Click(p.x, p.y); }},
        {"minimise and restore the host",
         [](PanelDesktop* t, POINT) {
             ShowWindow(t->host, SW_MINIMIZE);
             PumpMessagesFor(100);
             ShowWindow(t->host, SW_RESTORE);
         }},
        {"a second click on the host", [](PanelDesktop*, POINT p) { Click(p.x, p.y); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act(this, onHost);
        SettleMessages();
        ASSERT_TRUE(IsWindow(panel));
        EXPECT_TRUE(IsWindowVisible(panel));
        EXPECT_TRUE(IsTopAt(panel, inPanel));
        EXPECT_EQ(ScreenPixel(inPanel), panelColour);
    }
}
