// The character-limit notice run over a plain owner window.
#include <gtest/gtest.h>
#include <wchar.h>

#include <string>

#include <windows.h>
#include <mmsystem.h>

#include "platform/Module.h"
#include "tests/notice/NoticeFixture.h"
#include "tests/support/TestDisplay.h"
#include "tests/support/TestSupport.h"
#include "platform/fwref.h"
#include "platform/hostres.h"
#include "standins/qel/standin_api.h"
#include "platform/fwcalls.h"

namespace {

SIZE SkinSize(HWND dialog) {
    SIZE size = {0, 0};
    FwInvoke(RootOfWindow(dialog), kFwRootSkinSize, 0, &size);
    return size;
}

std::wstring PartText(HWND dialog, const char* name) {
    wchar_t text[260] = {};
    FwInvoke(PartOfWindow(dialog, name), kFwTextGet, 260, text);
    return text;
}

std::wstring CaptionString() {
    wchar_t text[1024] = {};
    LoadStringW(HostResources(), kResCaption, text, 1024);
    return text;
}

// --- Placement, caption, modality, shape -------------------------------------

struct OwnerSizeCase {
    int dw;  // owner size minus the notice's
    int dh;
    int gapLeft;  // notice left minus owner left (negative: overhang)
    int gapTop;
};

class NoticePlacement : public NoticeTest, public ::testing::WithParamInterface<OwnerSizeCase> {};

// Centred over the owner's window rectangle; an odd difference leaves the
// extra pixel on the right and bottom, whether the owner is larger or smaller.
TEST_P(NoticePlacement, CentredOverTheOwnerWithCaptionAndShape) {
    const OwnerSizeCase& c = GetParam();
    const int skinW = 280;  // the skin's size, checked below
    const int skinH = 146;
    SetWindowPos(owner, nullptr, 600, 300, skinW + c.dw, skinH + c.dh, SWP_NOZORDER);
    PumpMessagesFor(20);
    const RECT o = WindowRectOf(owner);

    SIZE skin = {0, 0};
    RECT rect = {0, 0, 0, 0};
    std::wstring caption;
    bool ownerEnabled = true;
    HWND ownerOf = nullptr;
    bool topLeftCut = false, bottomLeftKept = false, okIsChild = false;
    NoticeDriver driver([&](NoticeDriver& d) {
        d.OnUi([&] {
            skin = SkinSize(d.dialog);
            rect = WindowRectOf(d.dialog);
            wchar_t text[256] = {};
            GetWindowTextW(d.dialog, text, 256);
            caption = text;
            ownerEnabled = IsWindowEnabled(owner) != FALSE;
            ownerOf = GetWindow(d.dialog, GW_OWNER);
            HRGN region = CreateRectRgn(0, 0, 0, 0);
            if (GetWindowRgn(d.dialog, region) != ERROR) {
                topLeftCut = !PtInRegion(region, 0, 0);
                bottomLeftKept = PtInRegion(region, 0, skinH - 1) != FALSE;
            }
            DeleteObject(region);
            okIsChild = GetParent(PartWindow(d.dialog, "Button_OK")) == d.dialog;
        });
        Key(d, VK_ESCAPE);
    });
    EXPECT_EQ(Show(driver), IDCANCEL);
    EXPECT_DRIVER_OK(driver);

    ASSERT_EQ(skin.cx, skinW);
    ASSERT_EQ(skin.cy, skinH);
    const int left = o.left + c.gapLeft;
    const int top = o.top + c.gapTop;
    EXPECT_TRUE(SameRect(rect, RECT{left, top, left + skinW, top + skinH}))
        << "notice " << RectText(rect) << " over owner " << RectText(o);
    EXPECT_EQ(caption, CaptionString());
    EXPECT_FALSE(ownerEnabled) << "modal: the owner is disabled while the notice is shown";
    EXPECT_TRUE(IsWindowEnabled(owner)) << "and enabled again afterwards";
    EXPECT_EQ(ownerOf, owner);
    EXPECT_TRUE(topLeftCut) << "top corners shaped";
    EXPECT_TRUE(bottomLeftKept) << "bottom corners square";
    EXPECT_TRUE(okIsChild) << "the skin's parts live on the dialog window";
}

INSTANTIATE_TEST_SUITE_P(OwnerSizes, NoticePlacement,
                         ::testing::Values(OwnerSizeCase{41, 31, 20, 15}, OwnerSizeCase{-41, -31, -20, -15},
                                           OwnerSizeCase{40, 30, 20, 15}, OwnerSizeCase{-40, 31, -20, 15},
                                           OwnerSizeCase{41, -30, 20, -15}),
                         [](const ::testing::TestParamInfo<OwnerSizeCase>& info) {
                             auto n = [](int v) { return (v < 0 ? "m" : "p") + std::to_string(v < 0 ? -v : v); };
                             return "w" + n(info.param.dw) + "_h" + n(info.param.dh);
                         });

// --- Ending ---------------------------------------------------------------------

struct EndCase {
    const char* name;
    void (*act)(NoticeDriver&);
    int result;
};

class NoticeEnding : public NoticeTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(NoticeEnding, EndsWithItsResultAndReleasesEverything) {
    const EndCase& c = GetParam();
    // The title parts are held past the notice's end, so that what the
    // notice left installed on them can still be seen.
    const char* const titles[] = {"titlebar", "title_spot"};
    FwHandle held[2] = {nullptr, nullptr};
    bool hooked[2] = {false, false};
    NoticeDriver driver([&](NoticeDriver& d) {
        d.OnUi([&] {
            for (int i = 0; i < 2; ++i) {
                FwHandle part = PartOfWindow(d.dialog, titles[i]);
                held[i] = part ? Qel0Retain(part) : nullptr;
                hooked[i] = QelStandinPartHook(part, nullptr) == &CSkinDialog::OnTitleMouse;
            }
        });
        c.act(d);
    });
    EXPECT_EQ(Show(driver), c.result);
    EXPECT_DRIVER_OK(driver);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(titles[i]);
        ASSERT_NE(held[i], nullptr);
        EXPECT_TRUE(hooked[i]) << "the drag hook was installed while the notice was up";
        void* context = nullptr;
        EXPECT_EQ(QelStandinPartHook(held[i], &context), nullptr) << "the drag hook outlives the notice";
        EXPECT_EQ(context, nullptr);
        Qel0Release(held[i]);
    }
    EXPECT_FALSE(IsWindow(driver.dialog));
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(QelStandinLiveSurfaces(), liveSurfaces);
    EXPECT_EQ(QelStandinLiveObjects(), liveObjects) << "loader, root and surface released exactly once";
    EXPECT_EQ(QelStandinGetGValue(kFwGlobalDragPart), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Gestures, NoticeEnding,
    ::testing::Values(EndCase{"OkPart", [](NoticeDriver& d) { NoticeTest::ClickPart(d, "Button_OK"); }, IDOK},
                      EndCase{"ClosePart", [](NoticeDriver& d) { NoticeTest::ClickPart(d, "Button_Close"); }, IDCANCEL},
                      EndCase{"Enter", [](NoticeDriver& d) { NoticeTest::Key(d, VK_RETURN); }, IDOK},
                      EndCase{"Escape", [](NoticeDriver& d) { NoticeTest::Key(d, VK_ESCAPE); }, IDCANCEL},
                      EndCase{"CloseMessage", [](NoticeDriver& d) { PostMessageW(d.dialog, WM_CLOSE, 0, 0); },
                              IDCANCEL}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// The framework's buttons also report the pointer coming over them, a press
// and a release; only the click (1000) ends the notice. The pointer hovers
// over the part, presses on it and is released off it: no click, the notice
// stays until Escape.
class NoticeButtonEvents : public NoticeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NoticeButtonEvents, OnlyAClickOnThePartActs) {
    const char* part = GetParam();
    bool openAfterwards = false;
    NoticeDriver driver([&](NoticeDriver& d) {
        POINT centre = {0, 0};
        RECT rc = {0, 0, 0, 0};
        HWND dialog = d.dialog;
        d.OnUi([&] {
            centre = PartCentre(dialog, part);
            GetWindowRect(PartWindow(dialog, part), &rc);
        });
        MouseTo(centre.x, rc.top - 6);
        Sleep(40);
        MouseTo(centre);
        Sleep(40);
        MouseDown();
        Sleep(40);
        MouseTo(centre.x, rc.top - 6);
        Sleep(40);
        MouseUp();
        Sleep(80);
        d.OnUi([&] { openAfterwards = IsWindow(dialog) && IsWindowVisible(dialog); });
        Key(d, VK_ESCAPE);
    });
    EXPECT_EQ(Show(driver), IDCANCEL);
    EXPECT_DRIVER_OK(driver);
    EXPECT_TRUE(openAfterwards) << "hover, press or release on " << part << " ended the notice";
}

INSTANTIATE_TEST_SUITE_P(Parts, NoticeButtonEvents, ::testing::Values("Button_OK", "Button_Close"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(7);
                         });

// Only WM_COMMAND with wParam exactly IDOK or IDCANCEL is the notice's own;
// every other command goes on to the framework, which clicks the part named
// by lParam.
struct CommandCase {
    const char* name;
    WPARAM wParam;
    const char* part;
    int result;
};

class NoticeCommands : public NoticeTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(NoticeCommands, OtherCommandsGoOnToTheFramework) {
    const CommandCase& c = GetParam();
    NoticeDriver driver([&](NoticeDriver& d) {
        d.OnUi([&] {
            SendMessageW(d.dialog, WM_COMMAND, c.wParam, reinterpret_cast<LPARAM>(PartWindow(d.dialog, c.part)));
        });
    });
    EXPECT_EQ(Show(driver), c.result);
    EXPECT_DRIVER_OK(driver);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, NoticeCommands,
    ::testing::Values(CommandCase{"OkWithCodeClicksClose", MAKEWPARAM(IDOK, BN_DOUBLECLICKED), "Button_Close",
                                  IDCANCEL},
                      CommandCase{"CancelWithCodeClicksOk", MAKEWPARAM(IDCANCEL, BN_DOUBLECLICKED), "Button_OK", IDOK},
                      CommandCase{"OtherIdClicksOk", MAKEWPARAM(7, BN_CLICKED), "Button_OK", IDOK},
                      CommandCase{"OtherIdClicksClose", MAKEWPARAM(7, BN_CLICKED), "Button_Close", IDCANCEL},
                      CommandCase{"PlainOkIsTheNoticesOwn", MAKEWPARAM(IDOK, 0), "Button_Close", IDOK}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// --- The limit named in the text ----------------------------------------------

int g_fixedClass = 0;
int FixedClass() { return g_fixedClass; }

class NoticeVersionClass : public NoticeTest, public ::testing::WithParamInterface<int> {};

TEST_P(NoticeVersionClass, NinetyFiveFamilyReadsFiveHundred) {
    g_fixedClass = GetParam();
    g_noticeVersionClass = &FixedClass;
    std::wstring text;
    NoticeDriver driver([&](NoticeDriver& d) {
        d.OnUi([&] { text = PartText(d.dialog, "view_21"); });
        Key(d, VK_ESCAPE);
    });
    Show(driver);
    EXPECT_DRIVER_OK(driver);
    const std::wstring skinText = L"You have reached the limit of 5000 characters.";
    const bool family9x = GetParam() <= 3;
    EXPECT_EQ(Narrow(text.c_str()),
              Narrow(family9x ? L"You have reached the limit of 500 characters." : skinText.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Classes, NoticeVersionClass, ::testing::Values(1, 2, 3, 4, 5, 6));

// A skin of our own beside a copy of the resource library: the notice reads
// its skins from the UI folder beside that library, and only the first
// "5000" changes.
const char kOwnSkin[] = R"({
  "format": "qel-skin-1",
  "size": [300, 120],
  "parts": [
    {"name": "titlebar", "type": "title", "rect": [0, 0, 300, 28]},
    {"name": "Button_Close", "type": "close", "rect": [272, 4, 296, 24]},
    {"name": "view_21", "type": "label", "rect": [10, 36, 290, 70],
     "text": "5000 is the limit: 5000 characters, no more."},
    {"name": "Button_OK", "type": "button", "rect": [220, 84, 290, 110], "text": "OK"}
  ]
})";

TEST_F(NoticeTest, SkinComesFromBesideTheResourceLibraryAndOnlyTheFirstNumberChanges) {
    ResourceLibraryCopy copy(kOwnSkin);
    ASSERT_NE(copy.module, nullptr);
    ASSERT_NE(copy.module, HostResources());
    g_hResModule = copy.module;
    g_fixedClass = 2;
    g_noticeVersionClass = &FixedClass;
    std::wstring text;
    SIZE size = {0, 0};
    NoticeDriver driver([&](NoticeDriver& d) {
        d.OnUi([&] {
            text = PartText(d.dialog, "view_21");
            RECT r = WindowRectOf(d.dialog);
            size = SIZE{r.right - r.left, r.bottom - r.top};
        });
        ClickPart(d, "Button_OK");
    });
    EXPECT_EQ(Show(driver), IDOK);
    EXPECT_DRIVER_OK(driver);
    EXPECT_EQ(size.cx, 300);
    EXPECT_EQ(size.cy, 120);
    EXPECT_EQ(Narrow(text.c_str()), "500 is the limit: 5000 characters, no more.");
}

struct RewriteCase {
    const wchar_t* in;
    const wchar_t* out;
    bool changed;
};

TEST(NoticeRewrite, FirstFiveThousandBecomesFiveHundredAndTheRestStays) {
    const RewriteCase cases[] = {
        {L"5000", L"500", true},
        {L"limit of 5000 characters.", L"limit of 500 characters.", true},
        {L"50000", L"5000", true},
        {L"5000/5000", L"500/5000", true},
        {L"limit of 500 characters.", L"limit of 500 characters.", false},
        {L"500 0", L"500 0", false},
        {L"", L"", false},
    };
    for (const RewriteCase& c : cases) {
        wchar_t buffer[64];
        wcscpy(buffer, c.in);
        EXPECT_EQ(RewriteLimitFor9x(buffer), c.changed) << Narrow(c.in);
        EXPECT_EQ(Narrow(buffer), Narrow(c.out)) << Narrow(c.in);
    }
}

// --- Dragging the notice ----------------------------------------------------------

TEST_F(NoticeTest, DragStopsAtThePrimaryWorkAreaWithoutConfiningTheCursor) {
    RECT work = {0, 0, 0, 0};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    ASSERT_EQ(work.bottom, kPrimaryWork.bottom);
    RECT start = {0, 0, 0, 0}, low = {0, 0, 0, 0}, distant = {0, 0, 0, 0};
    RECT clip = {0, 0, 0, 0};
    POINT grip = {0, 0}, offset = {0, 0}, cursorFar = {0, 0};
    bool dragging = false;
    NoticeDriver driver([&](NoticeDriver& d) {
        d.OnUi([&] {
            RECT title = PartScreenRect(d.dialog, "titlebar");
            grip = POINT{title.left + 100, title.top + 15};
            offset = PartOffset(d.dialog, "titlebar");
            start = WindowRectOf(d.dialog);
        });
        MouseTo(grip);
        MouseDown();
        MouseGlide(grip.x + 200, 1075);  // below the work area, still on the primary monitor
        Sleep(80);
        low = DialogRect(d);
        clip = ClipRect();
        dragging = Dragging(d);
        MouseGlide(-300, 600);  // onto the left monitor
        Sleep(80);
        distant = DialogRect(d);
        cursorFar = CursorPos();
        MouseUp();
        Key(d, VK_ESCAPE);
    });
    EXPECT_EQ(Show(driver), IDCANCEL);
    EXPECT_DRIVER_OK(driver);
    EXPECT_TRUE(dragging);
    EXPECT_TRUE(SameRect(clip, VirtualScreen())) << "the notice confines nothing: " << RectText(clip);
    EXPECT_TRUE(cursorFar.x == -300 && cursorFar.y == 600)
        << "the cursor left the primary monitor: " << PointText(cursorFar);

    // The point clamped is the event point taken as a client point of the
    // notice: the pointer less the part's offset.
    auto clampX = [&](int x) { return x < work.left ? work.left : x > work.right ? work.right : x; };
    auto clampY = [&](int y) { return y < work.top ? work.top : y > work.bottom ? work.bottom : y; };
    const int lowTop = start.top + clampY(1075 - offset.y) - (grip.y - offset.y);
    EXPECT_EQ(low.left, start.left + 200);
    EXPECT_EQ(low.top, lowTop);
    EXPECT_GT(low.top, start.top);
    EXPECT_EQ(distant.left, start.left + clampX(-300 - offset.x) - (grip.x - offset.x));
    EXPECT_EQ(distant.top, start.top + clampY(600 - offset.y) - (grip.y - offset.y));
    EXPECT_GE(distant.left + grip.x - start.left, 0) << "the grip stays on the primary monitor";
    EXPECT_FALSE(dragLeftOver);
}

// A notice on the left monitor dragged further left stays on that monitor:
// the pointer is kept inside the work area of the monitor where the drag
// began, so the notice follows it within that monitor and stops at its edge
// instead of jumping to the primary monitor.
TEST_F(NoticeTest, DraggedLeftOnTheLeftMonitorItStaysOnIt) {
    SetWindowPos(owner, nullptr, -1100, 300, 500, 400, SWP_NOZORDER | SWP_NOACTIVATE);
    PumpMessagesFor(30);
    RECT start = {0, 0, 0, 0}, moved = {0, 0, 0, 0}, edge = {0, 0, 0, 0};
    POINT grip = {0, 0}, offset = {0, 0};
    NoticeDriver driver([&](NoticeDriver& d) {
        d.OnUi([&] {
            RECT title = PartScreenRect(d.dialog, "titlebar");
            grip = POINT{title.left + 100, title.top + 15};
            offset = PartOffset(d.dialog, "titlebar");
            start = WindowRectOf(d.dialog);
        });
        MouseTo(grip);
        MouseDown();
        MouseGlide(grip.x - 150, grip.y + 40);  // left, still well inside the left monitor
        Sleep(80);
        moved = DialogRect(d);
        MouseGlide(-1279, grip.y + 40);  // to the left edge of the desk
        Sleep(80);
        edge = DialogRect(d);
        MouseUp();
        Key(d, VK_ESCAPE);
    });
    EXPECT_EQ(Show(driver), IDCANCEL);
    EXPECT_DRIVER_OK(driver);
    ASSERT_LT(start.right, 0) << "the notice opens on the left monitor: " << RectText(start);
    EXPECT_EQ(moved.left, start.left - 150);
    EXPECT_EQ(moved.top, start.top + 40);
    // The event point, taken as a client point of the notice (the pointer
    // less the part's offset), is clamped to the left monitor's work area.
    auto clampX = [&](int x) {
        return x < kLeftWork.left ? kLeftWork.left : x > kLeftWork.right ? kLeftWork.right : x;
    };
    EXPECT_EQ(edge.left, start.left + clampX(-1279 - offset.x) - (grip.x - offset.x));
    EXPECT_EQ(edge.top, start.top + 40);
    EXPECT_LT(edge.right, 0) << "the notice left the left monitor: " << RectText(edge);
    EXPECT_FALSE(dragLeftOver);
}

// Escape while the button is still down ends the notice in the middle of its
// drag: the drag part, the flag and the capture all go with it, and the next
// notice does not follow the pointer without a press.
TEST_F(NoticeTest, EndedDuringItsDragLeavesNoDragBehind) {
    bool draggingBefore = false;
    void* partBefore = nullptr;
    NoticeDriver first([&](NoticeDriver& d) {
        POINT grip = {0, 0};
        d.OnUi([&] {
            RECT title = PartScreenRect(d.dialog, "titlebar");
            grip = POINT{title.left + 100, title.top + 15};
        });
        MouseTo(grip);
        MouseDown();
        MouseGlide(grip.x + 30, grip.y + 20);
        Sleep(50);
        draggingBefore = Dragging(d);
        partBefore = QelStandinGetGValue(kFwGlobalDragPart);
        Key(d, VK_ESCAPE);
        d.WaitDialogGone();
    });
    EXPECT_EQ(Show(first), IDCANCEL);
    EXPECT_DRIVER_OK(first);
    EXPECT_TRUE(draggingBefore);
    EXPECT_NE(partBefore, nullptr);
    EXPECT_EQ(QelStandinGetGValue(kFwGlobalDragPart), nullptr);
    EXPECT_FALSE(dragLeftOver) << "the ended notice still marked a drag";
    EXPECT_EQ(GetCapture(), nullptr);
    MouseUp();
    PumpMessagesFor(30);

    RECT before = {0, 0, 0, 0}, after = {0, 0, 0, 0};
    NoticeDriver second([&](NoticeDriver& d) {
        POINT over = {0, 0};
        d.OnUi([&] {
            RECT title = PartScreenRect(d.dialog, "titlebar");
            over = POINT{title.left + 120, title.top + 12};
        });
        before = DialogRect(d);
        MouseTo(over);
        MouseGlide(over.x + 40, over.y + 30);
        MouseGlide(over.x + 10, over.y + 5);
        Sleep(80);
        after = DialogRect(d);
        Key(d, VK_RETURN);
    });
    EXPECT_EQ(Show(second), IDOK);
    EXPECT_DRIVER_OK(second);
    EXPECT_TRUE(SameRect(before, after)) << "moved without a press to " << RectText(after);
}

// Every notice shares one press record: a press on a new notice's title at
// the place of a press on the notice before it, within the double-click
// time, is the second click of a double click and starts no drag; four
// pixels away it drags.
struct NextNoticeCase {
    const char* name;
    int dx;
    bool drags;
};

class NoticeNextPress : public NoticeTest, public ::testing::WithParamInterface<NextNoticeCase> {};

TEST_P(NoticeNextPress, APressOnTheNextNoticeIsComparedWithThePressOnTheLast) {
    const NextNoticeCase& c = GetParam();
    // Long enough for two notices on a loaded machine; both presses are
    // timed below.
    DoubleClickTimeFor longer(4000);
    POINT grip = {0, 0};
    DWORD firstPress = 0;
    NoticeDriver first([&](NoticeDriver& d) {
        d.OnUi([&] {
            RECT title = PartScreenRect(d.dialog, "titlebar");
            grip = POINT{title.left + 100, title.top + 15};
        });
        MouseTo(grip);
        firstPress = timeGetTime();
        MouseDown();
        MouseUp();
        Key(d, VK_ESCAPE);
    });
    EXPECT_EQ(Show(first), IDCANCEL);
    EXPECT_DRIVER_OK(first);

    bool dragging = false;
    RECT before = {0, 0, 0, 0}, after = {0, 0, 0, 0};
    DWORD secondPress = 0;
    NoticeDriver second([&](NoticeDriver& d) {
        before = DialogRect(d);
        const POINT at = {grip.x + c.dx, grip.y};
        MouseTo(at);
        secondPress = timeGetTime();
        MouseDown();
        MouseGlide(at.x + 40, at.y + 30);
        Sleep(50);
        dragging = Dragging(d);
        after = DialogRect(d);
        MouseUp();
        Key(d, VK_ESCAPE);
    });
    EXPECT_EQ(Show(second), IDCANCEL);
    EXPECT_DRIVER_OK(second);
    ASSERT_LT(secondPress - firstPress, GetDoubleClickTime()) << "the second notice came too late for this test";
    EXPECT_EQ(dragging, c.drags);
    EXPECT_EQ(after.left - before.left, c.drags ? 40 : 0) << "moved to " << RectText(after);
    EXPECT_EQ(after.top - before.top, c.drags ? 30 : 0);
}

INSTANTIATE_TEST_SUITE_P(Places, NoticeNextPress,
                         ::testing::Values(NextNoticeCase{"SamePlace", 0, false}, NextNoticeCase{"ThreeAway", 3, false},
                                           NextNoticeCase{"FourAway", 4, true}),
                         [](const ::testing::TestParamInfo<NextNoticeCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Resizing -------------------------------------------------------------------

TEST_F(NoticeTest, ResizingHandsTheNewClientSizeToTheRoot) {
    RECT okBefore = {0, 0, 0, 0}, okAfter = {0, 0, 0, 0};
    RECT titleBefore = {0, 0, 0, 0}, titleAfter = {0, 0, 0, 0};
    NoticeDriver driver([&](NoticeDriver& d) {
        d.OnUi([&] {
            okBefore = PartScreenRect(d.dialog, "Button_OK");
            titleBefore = PartScreenRect(d.dialog, "titlebar");
            RECT r = WindowRectOf(d.dialog);
            SetWindowPos(d.dialog, nullptr, 0, 0, r.right - r.left + 60, r.bottom - r.top + 40,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            okAfter = PartScreenRect(d.dialog, "Button_OK");
            titleAfter = PartScreenRect(d.dialog, "titlebar");
        });
        Key(d, VK_ESCAPE);
    });
    Show(driver);
    EXPECT_DRIVER_OK(driver);
    // "Button_OK" keeps to the right and bottom edges, "titlebar" spans the
    // width: both follow the root's new size.
    EXPECT_EQ(okAfter.left - okBefore.left, 60);
    EXPECT_EQ(okAfter.top - okBefore.top, 40);
    EXPECT_EQ((titleAfter.right - titleAfter.left) - (titleBefore.right - titleBefore.left), 60);
}

// --- Resources missing ----------------------------------------------------------

struct MissingCase {
    const char* name;
    int what;  // 0 no library, 1 a library without the template, 2 no skin beside the library
    int result;
};

class NoticeMissing : public NoticeTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(NoticeMissing, NothingShowsAndNothingIsLeftBehind) {
    const MissingCase& c = GetParam();
    ResourceLibraryCopy bare(nullptr);
    switch (c.what) {
        case 0:
            g_hResModule = nullptr;
            break;
        case 1:
            g_hResModule = GetModuleHandleW(L"KyTextEngine.dll");
            ASSERT_NE(g_hResModule, nullptr);
            break;
        default:
            ASSERT_NE(bare.module, nullptr);
            g_hResModule = bare.module;
            break;
    }
    NoticeDriver driver([](NoticeDriver& d) { d.Fail("a notice showed"); }, 600);
    const DWORD start = GetTickCount();
    EXPECT_EQ(Show(driver), c.result);
    EXPECT_LT(GetTickCount() - start, 2000u);
    EXPECT_EQ(driver.scriptFailure, "");
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(QelStandinLiveObjects(), liveObjects);
    EXPECT_EQ(QelStandinLiveSurfaces(), liveSurfaces);
}

INSTANTIATE_TEST_SUITE_P(Resources, NoticeMissing,
                         ::testing::Values(MissingCase{"NoLibrary", 0, -1}, MissingCase{"NoTemplate", 1, -1},
                                           MissingCase{"NoSkin", 2, IDCANCEL}),
                         [](const ::testing::TestParamInfo<MissingCase>& info) {
                             return std::string(info.param.name);
                         });

// A skin file name longer than its 259 characters is refused, not cut to
// another file's name: the notice ends with 2 at once, nothing shows and
// the framework is asked for nothing (no loader, no surface).
TEST_F(NoticeTest, ASkinNameThatDoesNotFitEndsWithTwoBeforeAnyFrameworkCall) {
    for (size_t length : {260u, 600u}) {
        SCOPED_TRACE(std::to_string(length) + " characters");
        const std::wstring name = std::wstring(length - 4, L'c') + L".vui";
        NoticeDriver driver([](NoticeDriver& d) { d.Fail("a notice showed"); }, 400);
        driver.Start();
        QelStandinFailCall(kQelFaultCreateObj, 0);
        CCharacterLimitDialog notice;
        EXPECT_EQ(notice.RunModal(owner, name.c_str(), "titlebar", "title_spot"), IDCANCEL);
        const long asked = QelStandinCallCount(kQelFaultCreateObj) + QelStandinCallCount(kQelFaultCreateSurface);
        driver.Finish();
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(driver.scriptFailure, "");
        EXPECT_TRUE(IsWindowEnabled(owner));
        EXPECT_EQ(QelStandinLiveObjects(), liveObjects);
    }
}

// The folder of a module with its trailing backslash, and the place where a
// name goes on; nothing for no module, no buffer or a path that does not fit.
TEST(NoticeSkinFolder, GetModuleFolderEndsAfterTheLastBackslash) {
    wchar_t full[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(HostResources(), full, MAX_PATH), 0u);
    std::wstring folder(full);
    folder.resize(folder.rfind(L'\\') + 1);
    const int fits = static_cast<int>(wcslen(full)) + 1;
    const struct {
        const char* name;
        HMODULE module;
        bool buffer;
        int capacity;
        const wchar_t* expected;  // null: no result
    } cases[] = {
        {"the resource library", HostResources(), true, MAX_PATH, folder.c_str()},
        {"a buffer that just holds the whole path", HostResources(), true, fits, folder.c_str()},
        {"a buffer one short of the path: refused, not cut", HostResources(), true, fits - 1, nullptr},
        {"no module", nullptr, true, MAX_PATH, nullptr},
        {"no buffer", HostResources(), false, MAX_PATH, nullptr},
        {"no room", HostResources(), true, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wchar_t buffer[MAX_PATH + 8];
        wmemset(buffer, L'#', MAX_PATH + 8);
        wchar_t* end = CSkinDialog::GetModuleFolder(c.module, c.buffer ? buffer : nullptr, c.capacity);
        if (!c.expected) {
            EXPECT_EQ(end, nullptr);
            if (c.buffer && c.capacity > 0) {
                EXPECT_EQ(buffer[0], L'\0') << "the buffer is left empty";
            }
            continue;
        }
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(Narrow(buffer), Narrow(c.expected));
        EXPECT_EQ(end, buffer + wcslen(c.expected));
        EXPECT_EQ(*end, L'\0');
    }
}

}  // namespace
