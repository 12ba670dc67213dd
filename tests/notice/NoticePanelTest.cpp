// The notice as the user meets it: typing in the panel's editor up to the
// character limit.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "dialog/AddTextDialog.h"
#include "plugin/AddTextPlugin.h"
#include "platform/Module.h"
#include "tests/notice/NoticeDriver.h"
#include "hosttools/common/ScreenShot.h"
#include "tests/drag/SkinTestKit.h"
#include "tests/support/TestSupport.h"
#include "platform/hostres.h"
#include "standins/qel/standin_api.h"
#include "tests/support/StandinChecks.h"

namespace {

const int kLimit = 5000;  // the editor's limit outside the Windows 95 family

int g_fixedVersionClass = 0;

class NoticeFromPanel : public ::testing::Test {
protected:
    void SetUp() override {
        UseHostResources();
        WaitOutDoubleClick(TitleDragStyle::Notice);
        if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) {
            MouseUp();
        }
        host = CreateHostWindow(300, 200, 800, 600, L"notice panel host");
        ASSERT_NE(host, nullptr);
        plugin = static_cast<CAddTextPlugin*>(CVelAddText::Instance());
        ASSERT_NE(plugin, nullptr);
        plugin->AddListener(&Record, this);
        POINT at = {700, 300};
        plugin->ShowPanelEx(host, nullptr, &at);
        panel = plugin->Panel().GetPanelWindow();
        ASSERT_NE(panel, nullptr);
        text = QelStandinEditorControl(PartOfWindow(panel, "cata_111"), kQelEditorText);
        ASSERT_NE(text, nullptr);
        SetForegroundWindow(panel);
        PumpMessagesFor(50);
    }

    void TearDown() override {
        UseHostResources();
        if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) {
            MouseUp();
        }
        CVelAddText::DeInstance();
        DestroyWindow(host);
        PumpMessagesFor(30);
        ExpectNoStandinViolations();
    }

    // Fills the editor to one below the limit, then types the last character
    // for real: the editor reports the limit and the panel shows the notice
    // (inside this call, which pumps until `driver` is done).
    void TypeUpToTheLimit(NoticeDriver& driver) {
        FillThenInput(driver, kLimit - 1, [] { TypeUnicode(L'z'); });
    }

    // Fills the editor with `length` 'a' and the caret at the end, then
    // runs `input` (real keys) while `driver` watches for the notice.
    template <typename Input>
    void FillThenInput(NoticeDriver& driver, int length, Input input) {
        std::wstring almost(size_t(length), L'a');
        SetWindowTextW(text, almost.c_str());
        SendMessageW(text, EM_SETSEL, length, length);
        SetForegroundWindow(panel);
        SetFocus(text);
        PumpMessagesFor(30);
        driver.Start();
        input();
        driver.Finish();
        PumpMessagesFor(30);
    }

    std::wstring Text() const {
        std::wstring s(size_t(TextLength()) + 1, L'\0');
        s.resize(size_t(GetWindowTextW(text, &s[0], TextLength() + 1)));
        return s;
    }

    int TextLength() const { return GetWindowTextLengthW(text); }

    bool Notified(int code) const {
        for (int c : codes) {
            if (c == code) {
                return true;
            }
        }
        return false;
    }

    static int __cdecl Record(void*, int code, void* context) {
        static_cast<NoticeFromPanel*>(context)->codes.push_back(code);
        return 0;
    }

    static void ClickOk(NoticeDriver& d) {
        POINT ok = {0, 0};
        d.OnUi([&] { ok = PartCentre(d.dialog, "Button_OK"); });
        MouseTo(ok);
        MouseDown();
        MouseUp();
    }

    HWND host = nullptr;
    HWND panel = nullptr;
    HWND text = nullptr;
    CAddTextPlugin* plugin = nullptr;
    std::vector<int> codes;
};

int FixedVersionClass() { return g_fixedVersionClass; }

// The editor's limit as the real edit control holds it, for the panel opened
// on each system version class: 500 on the Windows 95/98/Me family (1 to 3),
// 5000 elsewhere.
TEST_F(NoticeFromPanel, EditorLimitFollowsTheSystemVersionClass) {
    int (*const saved)() = g_panelVersionClass;
    const struct {
        int versionClass;
        LRESULT limit;
    } cases[] = {{1, 500}, {2, 500}, {3, 500}, {4, 5000}, {5, 5000}, {6, 5000}};
    for (const auto& c : cases) {
        SCOPED_TRACE("version class " + std::to_string(c.versionClass));
        g_fixedVersionClass = c.versionClass;
        g_panelVersionClass = &FixedVersionClass;
        POINT at = {700, 300};
        plugin->ShowPanelEx(host, nullptr, &at);
        g_panelVersionClass = saved;
        panel = plugin->Panel().GetPanelWindow();
        ASSERT_NE(panel, nullptr);
        text = QelStandinEditorControl(PartOfWindow(panel, "cata_111"), kQelEditorText);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(SendMessageW(text, EM_GETLIMITTEXT, 0, 0), c.limit);
    }
}

TEST_F(NoticeFromPanel, ReachingTheLimitShowsTheNoticeModallyOverThePanel) {
    HWND ownerOf = nullptr;
    RECT notice = {0, 0, 0, 0};
    bool panelEnabled = true;
    std::wstring caption;
    NoticeDriver driver([&](NoticeDriver& d) {
        d.OnUi([&] {
            ownerOf = GetWindow(d.dialog, GW_OWNER);
            notice = WindowRectOf(d.dialog);
            panelEnabled = IsWindowEnabled(panel) != FALSE;
            wchar_t buffer[256] = {};
            GetWindowTextW(d.dialog, buffer, 256);
            caption = buffer;
        });
        ClickOk(d);
    });
    const RECT p = WindowRectOf(panel);
    TypeUpToTheLimit(driver);
    EXPECT_DRIVER_OK(driver);

    EXPECT_EQ(ownerOf, panel);
    EXPECT_FALSE(panelEnabled) << "the panel waits while the notice is shown";
    const int w = notice.right - notice.left;
    const int h = notice.bottom - notice.top;
    EXPECT_EQ(notice.left, p.left + (p.right - p.left - w) / 2) << RectText(notice) << " over " << RectText(p);
    EXPECT_EQ(notice.top, p.top + (p.bottom - p.top - h) / 2) << RectText(notice) << " over " << RectText(p);
    wchar_t expected[1024] = {};
    LoadStringW(HostResources(), kResCaption, expected, 1024);
    EXPECT_EQ(Narrow(caption.c_str()), Narrow(expected));

    // Afterwards the panel goes on where it was.
    EXPECT_TRUE(IsWindow(panel) && IsWindowEnabled(panel));
    EXPECT_FALSE(plugin->Panel().LimitNoticeOpen());
    EXPECT_EQ(TextLength(), kLimit);
    EXPECT_FALSE(Notified(TEXT_NOTIFY_OK));
    EXPECT_FALSE(Notified(TEXT_NOTIFY_CANCEL));
}

TEST_F(NoticeFromPanel, ASecondLimitEventWhileItIsOpenShowsNoSecondNotice) {
    int dialogs = 0;
    bool guard = false;
    NoticeDriver driver([&](NoticeDriver& d) {
        // The editor is full: a further character is refused, and the
        // editor reports the limit again.
        PostMessageW(text, WM_CHAR, L'y', 1);
        Sleep(400);
        dialogs = d.VisibleDialogs();
        d.OnUi([&] { guard = plugin->Panel().LimitNoticeOpen(); });
        ClickOk(d);
    });
    TypeUpToTheLimit(driver);
    EXPECT_DRIVER_OK(driver);
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(guard);
    PumpMessagesFor(300);
    NoticeDriver none([](NoticeDriver& d) { d.Fail("a second notice showed after the first"); }, 300);
    none.Start();
    none.Finish();
    EXPECT_EQ(none.scriptFailure, "");
    EXPECT_FALSE(plugin->Panel().LimitNoticeOpen());
}

// The notice's window at the moment it is destroyed, seen before the
// window handles WM_NCDESTROY: by then the notice has handled WM_DESTROY,
// and nothing but its own object (freed after the modal call) is left.
struct NoticeWindowEnd {
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
        const CWPSTRUCT* m = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (code == HC_ACTION && m->message == WM_NCDESTROY && m->hwnd == dialog && !seen) {
            seen = true;
            dragPart = QelStandinGetGValue(kFwGlobalDragPart);
            objects = QelStandinLiveObjects();
            capture = GetCapture();
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    static HWND dialog;
    static bool seen;
    static void* dragPart;
    static long objects;
    static HWND capture;
};
HWND NoticeWindowEnd::dialog = nullptr;
bool NoticeWindowEnd::seen = false;
void* NoticeWindowEnd::dragPart = nullptr;
long NoticeWindowEnd::objects = 0;
HWND NoticeWindowEnd::capture = nullptr;

// The host tears the panel down while the user drags the notice by its
// title: the notice goes with its owner, in the middle of its drag. When
// its window is destroyed, the drag has let go of global value 1 and the
// capture, and the notice has released its loader, root and surface; the
// stand-in also refuses a part destroyed while global value 1 names it.
TEST_F(NoticeFromPanel, TheNoticeGoingInItsDragHasLetGoWhenItsWindowIsDestroyed) {
    struct Case {
        const char* name;
        bool destroyPlugin;  // DeInstance; otherwise the host destroys the panel window
    };
    const Case cases[] = {
        {"DeInstance during the notice's drag", true},
        {"the host destroys the panel window during the notice's drag", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!plugin) {
            WaitOutDoubleClick(TitleDragStyle::Notice);
            plugin = static_cast<CAddTextPlugin*>(CVelAddText::Instance());
            ASSERT_NE(plugin, nullptr);
            plugin->AddListener(&Record, this);
        }
        POINT at = {700, 300};
        plugin->ShowPanelEx(host, nullptr, &at);
        panel = plugin->Panel().GetPanelWindow();
        ASSERT_NE(panel, nullptr);
        text = QelStandinEditorControl(PartOfWindow(panel, "cata_111"), kQelEditorText);
        ASSERT_NE(text, nullptr);
        const long objectsBefore = QelStandinLiveObjects();
        NoticeWindowEnd::seen = false;
        NoticeWindowEnd::dragPart = nullptr;
        NoticeWindowEnd::capture = nullptr;

        void* partDuring = nullptr;
        HWND captureDuring = nullptr;
        HHOOK hook = nullptr;
        NoticeDriver driver([&](NoticeDriver& d) {
            POINT grip = {0, 0};
            d.OnUi([&] {
                RECT title = PartScreenRect(d.dialog, "titlebar");
                grip = POINT{title.left + 100, title.top + 15};
                NoticeWindowEnd::dialog = d.dialog;
                hook = SetWindowsHookExW(WH_CALLWNDPROC, &NoticeWindowEnd::Hook, nullptr, GetCurrentThreadId());
            });
            MouseTo(grip);
            MouseDown();
            MouseGlide(grip.x + 30, grip.y + 20);
            Sleep(50);
            d.OnUi([&] {
                partDuring = QelStandinGetGValue(kFwGlobalDragPart);
                captureDuring = GetCapture();
                if (c.destroyPlugin) {
                    CVelAddText::DeInstance();
                    plugin = nullptr;
                } else {
                    DestroyWindow(panel);
                }
            });
            d.WaitDialogGone();
            MouseUp();
        });
        TypeUpToTheLimit(driver);
        if (hook) {
            UnhookWindowsHookEx(hook);
        }
        EXPECT_NE(driver.dialog, nullptr) << "no notice showed";
        EXPECT_FALSE(driver.forcedEnd) << "the notice outlived its owner";
        ASSERT_NE(partDuring, nullptr) << "the notice's drag did not start";
        EXPECT_EQ(captureDuring, driver.dialog);

        ASSERT_TRUE(NoticeWindowEnd::seen) << "the notice's window was not destroyed";
        EXPECT_EQ(NoticeWindowEnd::dragPart, nullptr) << "global value 1 named the part when its window went";
        EXPECT_EQ(NoticeWindowEnd::capture, nullptr);
        EXPECT_EQ(NoticeWindowEnd::objects, objectsBefore)
            << "the notice's loader, root or surface outlived its window";
        EXPECT_EQ(QelStandinGetGValue(kFwGlobalDragPart), nullptr);
        EXPECT_FALSE(IsWindow(panel));
        EXPECT_TRUE(IsWindowEnabled(host));
        EXPECT_TRUE(SameRect(ClipRect(), VirtualScreen()));
        EXPECT_EQ(QelStandinViolationCount(), 0) << DescribeStandinViolations();
        if (plugin) {
            // The limit change belonged to the window that went: dropped.
            const wchar_t* current = plugin->Panel().Current().pszText;
            EXPECT_LT(current ? wcslen(current) : 0u, size_t(kLimit)) << "the gone window's change was taken";
            EXPECT_FALSE(plugin->Panel().LimitNoticeOpen());
        }
    }
}

void PasteWithKeys(const wchar_t* clip) {
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        size_t bytes = (wcslen(clip) + 1) * sizeof(wchar_t);
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
        memcpy(GlobalLock(block), clip, bytes);
        GlobalUnlock(block);
        SetClipboardData(CF_UNICODETEXT, block);
        CloseClipboard();
    }
    INPUT in[4] = {};
    const WORD keys[4] = {VK_CONTROL, 'V', 'V', VK_CONTROL};
    for (int i = 0; i < 4; ++i) {
        in[i].type = INPUT_KEYBOARD;
        in[i].ki.wVk = keys[i];
        in[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
    }
    SendInput(4, in, sizeof(INPUT));
    Sleep(30);
}

// A character outside the basic plane (two UTF-16 units) at the limit: the
// editor takes the pair whole or not at all, never one half, and the notice
// shows either way.
TEST_F(NoticeFromPanel, TheLimitNeverSplitsASurrogatePair) {
    const wchar_t emoji[] = L"\U0001F600";
    const struct {
        const char* what;
        int before;
        bool paste;
        int after;
    } cases[] = {
        {"pasted with one unit of room", kLimit - 1, true, kLimit - 1},
        {"typed with one unit of room", kLimit - 1, false, kLimit - 1},
        {"pasted with room for the pair", kLimit - 2, true, kLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool shown = false;
        NoticeDriver driver([&](NoticeDriver& d) {
            shown = true;
            ClickOk(d);
        });
        FillThenInput(driver, c.before, [&] {
            if (c.paste) {
                PasteWithKeys(emoji);
            } else {
                TypeUnicode(emoji[0]);
                TypeUnicode(emoji[1]);
            }
        });
        EXPECT_DRIVER_OK(driver);
        EXPECT_TRUE(shown) << "no notice";
        EXPECT_FALSE(plugin->Panel().LimitNoticeOpen());
        std::wstring now = Text();
        ASSERT_EQ(int(now.size()), c.after);
        EXPECT_EQ(now.substr(0, size_t(c.before)), std::wstring(size_t(c.before), L'a'));
        if (c.after > c.before) {
            EXPECT_EQ(now.substr(size_t(c.before)), emoji);
        }
        for (size_t i = 0; i < now.size(); ++i) {
            bool high = IS_HIGH_SURROGATE(now[i]);
            bool low = IS_LOW_SURROGATE(now[i]);
            bool paired = high ? i + 1 < now.size() && IS_LOW_SURROGATE(now[i + 1])
                               : !low || (i > 0 && IS_HIGH_SURROGATE(now[i - 1]));
            ASSERT_TRUE(paired) << "a lone surrogate at " << i;
        }
    }
}

// The user holds the panel by its title (a drag under way, global value 1
// naming the panel's title part) and pastes past the limit into the focused
// editor: the notice opens in the middle of the panel's drag. Ending the
// notice clears global value 1 whatever set it, and the panel's drag still
// ends cleanly at the release.
TEST_F(NoticeFromPanel, ANoticeOpenedDuringThePanelsDragClearsGlobalValueOneAndTheDragEndsAtRelease) {
    WaitOutDoubleClick(TitleDragStyle::Panel);
    const std::wstring almost(size_t(kLimit - 1), L'a');
    SetWindowTextW(text, almost.c_str());
    SendMessageW(text, EM_SETSEL, kLimit - 1, kLimit - 1);

    const RECT title = PartScreenRect(panel, "titlebar");
    const POINT grip = {title.left + 40, (title.top + title.bottom) / 2};
    MouseTo(grip);
    MouseDown();
    MouseGlide(grip.x + 12, grip.y + 8, 3);
    PumpMessagesFor(50);
    const FwHandle titlePart = PartOfWindow(panel, "titlebar");
    ASSERT_TRUE(plugin->Panel().Drag().InProgress()) << "the panel's drag did not start";
    ASSERT_EQ(QelStandinGetGValue(kFwGlobalDragPart), titlePart);
    SetFocus(text);
    PumpMessagesFor(20);

    void* partDuringNotice = nullptr;
    void* partAfterNotice = reinterpret_cast<void*>(1);
    bool panelDragAfterNotice = false;
    NoticeDriver driver([&](NoticeDriver& d) {
        d.OnUi([&] { partDuringNotice = QelStandinGetGValue(kFwGlobalDragPart); });
        d.OnUi([&] { SetForegroundWindow(d.dialog); });
        TapKey(VK_ESCAPE);
        if (!d.WaitDialogGone()) {
            d.Fail("Escape did not end the notice");
        }
        d.OnUi([&] {
            partAfterNotice = QelStandinGetGValue(kFwGlobalDragPart);
            panelDragAfterNotice = plugin->Panel().Drag().InProgress();
        });
    });
    driver.Start();
    PasteWithKeys(L"xyz");
    driver.Finish();
    PumpMessagesFor(30);
    EXPECT_DRIVER_OK(driver);
    EXPECT_EQ(TextLength(), kLimit) << "the paste did not reach the limit";
    EXPECT_EQ(partDuringNotice, titlePart) << "the panel's drag part while the notice was up";
    EXPECT_EQ(partAfterNotice, nullptr) << "ending the notice left global value 1 naming the panel's title";
    EXPECT_TRUE(panelDragAfterNotice) << "the panel's drag is the user's until the release";

    MouseUp();
    PumpMessagesFor(50);
    EXPECT_FALSE(plugin->Panel().Drag().InProgress()) << "the release did not end the panel's drag";
    EXPECT_EQ(QelStandinGetGValue(kFwGlobalDragPart), nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_TRUE(SameRect(ClipRect(), VirtualScreen())) << "cursor still confined to " << RectText(ClipRect());
    EXPECT_TRUE(IsWindow(panel) && IsWindowEnabled(panel));
    EXPECT_EQ(QelStandinViolationCount(), 0) << DescribeStandinViolations();
}

struct MissingCase {
    const char* name;
    bool library;  // false: no resource library; true: one without the template
};

class NoticeFromPanelMissing : public NoticeFromPanel, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(NoticeFromPanelMissing, NothingShowsAndThePanelGoesOn) {
    g_hResModule = GetParam().library ? GetModuleHandleW(L"KyTextEngine.dll") : nullptr;
    NoticeDriver driver([](NoticeDriver& d) { d.Fail("a notice showed"); }, 800);
    TypeUpToTheLimit(driver);
    EXPECT_EQ(driver.scriptFailure, "");
    EXPECT_FALSE(plugin->Panel().LimitNoticeOpen());
    ASSERT_TRUE(IsWindow(panel));
    EXPECT_TRUE(IsWindowEnabled(panel));
    EXPECT_EQ(TextLength(), kLimit);
    // The editor still takes keys.
    SetFocus(text);
    TapKey(VK_BACK);
    PumpMessagesFor(50);
    EXPECT_EQ(TextLength(), kLimit - 1);
}

INSTANTIATE_TEST_SUITE_P(Resources, NoticeFromPanelMissing,
                         ::testing::Values(MissingCase{"NoLibrary", false}, MissingCase{"NoTemplate", true}),
                         [](const ::testing::TestParamInfo<MissingCase>& info) {
                             return std::string(info.param.name);
                         });

// The notice lies on top of the panel; a picture of both goes beside the
// test program (screenshots\notice.png) for the documentation.
TEST_F(NoticeFromPanel, NoticeIsDrawnOnTopOfThePanel) {
    bool onTop = false;
    bool saved = false;
    const std::wstring folder = TestProgramFolder() + L"screenshots";
    CreateDirectoryW(folder.c_str(), nullptr);
    NoticeDriver driver([&](NoticeDriver& d) {
        Sleep(300);  // let both windows finish painting
        d.OnUi([&] {
            UpdateWindow(d.dialog);
            POINT centre = PartCentre(d.dialog, "view_21");
            HWND hit = WindowFromPoint(centre);
            onTop = hit == d.dialog || IsChild(d.dialog, hit);
            RECT both;
            RECT n = WindowRectOf(d.dialog);
            RECT p = WindowRectOf(panel);
            UnionRect(&both, &n, &p);
            InflateRect(&both, 24, 24);
            saved = SaveScreenArea(both, folder + L"\\notice.png").Ok();
        });
        ClickOk(d);
    });
    TypeUpToTheLimit(driver);
    EXPECT_DRIVER_OK(driver);
    EXPECT_TRUE(onTop);
    EXPECT_TRUE(saved);
}

}  // namespace
