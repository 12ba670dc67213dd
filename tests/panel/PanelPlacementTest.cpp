// Where the panel opens: beside the parent or at the host's position, kept
// inside the work area of the parent's monitor on either of the two
// monitors of the test display.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/panel/PanelFixture.h"
#include "tests/support/TestDisplay.h"
#include "tests/support/TestSupport.h"

namespace {

struct PlacementCase {
    const char* name;
    RECT host;  // x, y, width, height of the host window
    bool hasPosition;
    POINT position;
    // Expected top-left as a function of the panel's size.
    POINT (*expect)(const RECT& hostFrame, SIZE panel);
};

RECT Frame(const RECT& r) { return RECT{r.left, r.top, r.left + r.right, r.top + r.bottom}; }

}  // namespace

using PanelPlacement = PanelHost;

TEST_F(PanelPlacement, BesideTheParentOrAtThePositionInsideTheWorkArea) {
    // clang-format off
    const PlacementCase cases[] = {
        {"no position: 250 left of the parent's right edge, centred vertically", {200, 100, 900, 600}, false, {},
         [](const RECT& p, SIZE s) { return POINT{p.right - 250, p.top + (p.bottom - p.top - s.cy) / 2}; }},
        {"no position, odd height difference truncates", {200, 101, 900, 601}, false, {},
         [](const RECT& p, SIZE s) { return POINT{p.right - 250, p.top + (p.bottom - p.top - s.cy) / 2}; }},
        {"no position past the primary's right edge: moved left by the excess", {1500, 100, 600, 600}, false, {},
         [](const RECT&, SIZE s) { return POINT{kPrimaryWork.right - s.cx, 100 + (600 - s.cy) / 2}; }},
        {"position below the primary's work area: moved up by the excess", {200, 100, 900, 600}, true, {300, 1000},
         [](const RECT&, SIZE s) { return POINT{300, kPrimaryWork.bottom - s.cy}; }},
        {"position past both far edges of the left monitor", {-1200, 100, 800, 600}, true, {-100, 950},
         [](const RECT&, SIZE s) { return POINT{kLeftWork.right - s.cx, kLeftWork.bottom - s.cy}; }},
        {"no position on the left monitor", {-1200, 100, 800, 600}, false, {},
         [](const RECT& p, SIZE s) {
             LONG left = p.right - 250;
             if (left + s.cx > kLeftWork.right) {
                 left = kLeftWork.right - s.cx;
             }
             return POINT{left, p.top + (p.bottom - p.top - s.cy) / 2};
         }},
        {"left of and above the left monitor's work area: kept", {-1200, 100, 800, 600}, true, {-1400, 0},
         [](const RECT&, SIZE) { return POINT{-1400, 0}; }},
        {"left of and above the primary's work area: kept", {200, 100, 900, 600}, true, {-40, -30},
         [](const RECT&, SIZE) { return POINT{-40, -30}; }},
    };
    // clang-format on
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        RestartPlugin();  // no position remembered from the case before
        PlaceHost(c.host.left, c.host.top, c.host.right, c.host.bottom);
        RECT hostFrame;
        GetWindowRect(host, &hostFrame);
        ASSERT_EQ(hostFrame.left, Frame(c.host).left);
        HWND panel = Open(nullptr, c.hasPosition ? &c.position : nullptr);
        ASSERT_NE(panel, nullptr);
        RECT r = PanelRect();
        SIZE size = {r.right - r.left, r.bottom - r.top};
        ASSERT_GT(size.cx, 0);
        POINT want = c.expect(hostFrame, size);
        EXPECT_EQ(r.left, want.x);
        EXPECT_EQ(r.top, want.y);
        TypeKey(VK_ESCAPE);
    }
}

TEST_F(PanelPlacement, AGivenPositionStaysAndTheDefaultPlaceFollowsTheParent) {
    // Without a position the place is worked out anew from the parent.
    PlaceHost(100, 100, 800, 600);
    ASSERT_NE(Open(), nullptr);
    RECT first = PanelRect();
    TypeKey(VK_ESCAPE);
    PlaceHost(300, 150, 800, 600);
    ASSERT_NE(Open(), nullptr);
    RECT second = PanelRect();
    EXPECT_EQ(second.left - first.left, 200);
    EXPECT_EQ(second.top - first.top, 50);
    TypeKey(VK_ESCAPE);

    // A position, once given, is used by later openings without one.
    const POINT given = {400, 300};
    ASSERT_NE(Open(nullptr, &given), nullptr);
    EXPECT_EQ(PanelRect().left, 400);
    EXPECT_EQ(PanelRect().top, 300);
    TypeKey(VK_RETURN);
    PlaceHost(600, 200, 800, 600);
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(PanelRect().left, 400);
    EXPECT_EQ(PanelRect().top, 300);
    TypeKey(VK_ESCAPE);
}

namespace {

// The cut of a corner mask of the host's resource library: for each mask row
// the first and last pixel that is not black (-1 when the row cuts nothing).
std::vector<std::pair<int, int>> MaskCut(int maskId) {
    std::vector<std::pair<int, int>> rows;
    // The one the plug-in loaded beside this program.
    HMODULE res = GetModuleHandleW(L"Res_Lorvane.dll");
    if (!res) {
        return rows;
    }
    HBITMAP bitmap =
        static_cast<HBITMAP>(LoadImageW(res, MAKEINTRESOURCEW(maskId), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    BITMAP info = {};
    if (bitmap && GetObjectW(bitmap, sizeof(info), &info)) {
        BITMAPINFO header = {};
        header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        header.bmiHeader.biWidth = info.bmWidth;
        header.bmiHeader.biHeight = -info.bmHeight;  // top row first
        header.bmiHeader.biPlanes = 1;
        header.bmiHeader.biBitCount = 32;
        std::vector<DWORD> pixels(static_cast<size_t>(info.bmWidth) * info.bmHeight);
        HDC screen = GetDC(nullptr);
        if (GetDIBits(screen, bitmap, 0, info.bmHeight, pixels.data(), &header, DIB_RGB_COLORS) == info.bmHeight) {
            for (int y = 0; y < info.bmHeight; ++y) {
                int first = -1;
                int last = -1;
                for (int x = 0; x < info.bmWidth; ++x) {
                    if (pixels[static_cast<size_t>(y) * info.bmWidth + x] & 0xFFFFFF) {
                        first = first < 0 ? x : first;
                        last = x;
                    }
                }
                rows.emplace_back(first, last);
            }
        }
        ReleaseDC(nullptr, screen);
    }
    if (bitmap) {
        DeleteObject(bitmap);
    }
    return rows;
}

}  // namespace

// The panel's window region: the top corners cut by mask 5914 (the left one
// as the mask lies, the right one mirrored), the bottom corners square.
TEST_F(PanelPlacement, TopCornersCutByTheTopMaskBottomCornersSquare) {
    const std::vector<std::pair<int, int>> cut = MaskCut(5914);
    ASSERT_FALSE(cut.empty());
    ASSERT_GE(cut[0].first, 0) << "the mask's top row cuts something";
    HWND panel = Open();
    ASSERT_NE(panel, nullptr);
    RECT client;
    GetClientRect(panel, &client);
    const int w = client.right;
    const int h = client.bottom;
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(panel, region), ERROR);
    auto inside = [&](int x, int y) { return PtInRegion(region, x, y) != FALSE; };
    for (int y = 0; y < static_cast<int>(cut.size()); ++y) {
        SCOPED_TRACE("mask row " + std::to_string(y));
        const int first = cut[y].first;
        const int last = cut[y].second;
        for (int x = 0; x < 12; ++x) {
            const bool cutHere = first >= 0 && x >= first && x <= last;
            EXPECT_EQ(inside(x, y), !cutHere) << "top left, x " << x;
            EXPECT_EQ(inside(w - 1 - x, y), !cutHere) << "top right, x " << w - 1 - x;
            EXPECT_TRUE(inside(x, h - 1 - y)) << "bottom left, x " << x;
            EXPECT_TRUE(inside(w - 1 - x, h - 1 - y)) << "bottom right, x " << w - 1 - x;
        }
    }
    EXPECT_FALSE(inside(w, 20)) << "nothing beyond the client rectangle";
    EXPECT_FALSE(inside(20, h));
    DeleteObject(region);
}
