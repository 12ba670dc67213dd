// Opening and closing the panel: what each way of confirming or cancelling
// tells the host and in which order, the background notification, the
// plug-in going away with the panel open, and a second opening.
#include <gtest/gtest.h>

#include <functional>

#include "PanelFixture.h"
#include "TestSupport.h"
#include "standin_api.h"

namespace {

struct CloseCase {
    const char* name;
    std::function<void(PanelHost*, HWND panel)> act;
    int closingCode;
};

}  // namespace

class PanelLifecycle : public PanelHost {
protected:
    // Opens with a styled text, types one character so that the record the
    // host gets differs from the opening one, waits for its preview, then
    // disables the host window (as a host does while a tool is up) and
    // closes the panel with `c`.
    void RunClose(const CloseCase& c) {
        SCOPED_TRACE(c.name);
        Clear();
        StyledSettings settings(L"Hello", 40, RGB(10, 20, 30));
        HWND panel = Open(settings.get());
        ASSERT_NE(panel, nullptr);
        TypeKey(VK_END);
        TypeChar(L'!');
        ASSERT_TRUE(WaitFor(TEXT_NOTIFY_PREVIEW));
        EnableWindow(host, FALSE);

        c.act(this, panel);
        PumpMessagesFor(100);

        EXPECT_NOTIFICATIONS(notes, TEXT_NOTIFY_BACKGROUND, TEXT_NOTIFY_PREVIEW, c.closingCode);
        ASSERT_FALSE(notes.empty());
        const Notification& last = notes.back();
        EXPECT_TRUE(last.panelAlive) << "listeners run while the panel window still exists";
        if (c.closingCode == TEXT_NOTIFY_OK) {
            ASSERT_TRUE(last.hasRecord);
            EXPECT_EQ(last.text, L"Hello!");
            EXPECT_TRUE(SameStyle(settings.record, last.fields));
        } else {
            EXPECT_EQ(last.data, nullptr);
        }
        EXPECT_FALSE(IsWindow(panel)) << "the panel window is gone after closing";
        EXPECT_TRUE(IsWindowEnabled(host)) << "a disabled parent is enabled again";
        EnableWindow(host, TRUE);
    }
};

TEST_F(PanelLifecycle, EachConfirmSendsOkWithTheCurrentRecordThenCloses) {
    const CloseCase cases[] = {
        {"Enter", [](PanelHost* t, HWND) { t->TypeKey(VK_RETURN); }, TEXT_NOTIFY_OK},
        {"Alt+Enter", [](PanelHost* t, HWND) { t->TypeKey(VK_RETURN, true); }, TEXT_NOTIFY_OK},
        {"OK button", [](PanelHost* t, HWND) { t->ClickPart("Button_OK"); }, TEXT_NOTIFY_OK},
    };
    for (const CloseCase& c : cases) {
        RunClose(c);
    }
}

TEST_F(PanelLifecycle, EachCancelSendsCancelWithoutDataThenCloses) {
    const CloseCase cases[] = {
        {"Escape", [](PanelHost* t, HWND) { t->TypeKey(VK_ESCAPE); }, TEXT_NOTIFY_CANCEL},
        {"WM_CLOSE", [](PanelHost*, HWND panel) { PostMessageW(panel, WM_CLOSE, 0, 0); }, TEXT_NOTIFY_CANCEL},
        {"Cancel button", [](PanelHost* t, HWND) { t->ClickPart("Button_Cancel"); }, TEXT_NOTIFY_CANCEL},
        {"Close button", [](PanelHost* t, HWND) { t->ClickPart("Button_Close"); }, TEXT_NOTIFY_CANCEL},
        {"Panel1 event", [](PanelHost* t, HWND) { t->FirePanelEvent(); }, TEXT_NOTIFY_CANCEL},
    };
    for (const CloseCase& c : cases) {
        RunClose(c);
    }
}

TEST_F(PanelLifecycle, OneBackgroundNotificationPerOpeningWithTheSkinsControl) {
    for (int opening = 0; opening < 3; ++opening) {
        SCOPED_TRACE(opening);
        Clear();
        HWND panel = Open();
        ASSERT_NE(panel, nullptr);
        // Before ShowPanelEx returned, exactly one, carrying the control.
        EXPECT_NOTIFICATIONS(notes, TEXT_NOTIFY_BACKGROUND);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].data, nullptr);
        EXPECT_TRUE(notes[0].panelAlive);
        TypeKey(VK_ESCAPE);
        EXPECT_FALSE(IsWindow(panel));
    }
}

TEST_F(PanelLifecycle, ClosingTheOwnWindowPassesWmCloseOnAfterTheWindowIsGone) {
    // WM_CLOSE reaches the framework's procedure after the panel destroyed
    // the window: sent (not posted), the call must come back cleanly and
    // leave nothing open.
    HWND panel = Open();
    ASSERT_NE(panel, nullptr);
    Clear();
    SendMessageW(panel, WM_CLOSE, 0, 0);
    EXPECT_NOTIFICATIONS(notes, TEXT_NOTIFY_CANCEL);
    EXPECT_FALSE(IsWindow(panel));
    EXPECT_EQ(FindPanel(), nullptr);
}

TEST_F(PanelLifecycle, DeInstanceWithThePanelOpenDestroysItSilentlyAndReleasesEverything) {
    CVelAddText::DeInstance();
    PumpMessagesFor(20);
    const long objectsBefore = QelStandinLiveObjects();
    RestartPlugin();

    HWND panel = Open();
    ASSERT_NE(panel, nullptr);
    EXPECT_GT(QelStandinLiveObjects(), objectsBefore);
    TypeChar(L'x');  // a preview pending: it must not fire after the window went
    EnableWindow(host, FALSE);
    Clear();

    CVelAddText::DeInstance();
    plugin = nullptr;
    PumpMessagesFor(400);

    EXPECT_NOTIFICATIONS(notes);
    EXPECT_FALSE(IsWindow(panel));
    EXPECT_TRUE(IsWindowEnabled(host));
    // The surface and everything obtained through it released exactly once:
    // a second release would take the count below the start.
    EXPECT_EQ(QelStandinLiveObjects(), objectsBefore);
    RestartPlugin();
}

TEST_F(PanelLifecycle, OpeningAgainWhileOpenReplacesTheWindowWithoutNotification) {
    HWND first = Open();
    ASSERT_NE(first, nullptr);
    const long objectsWithOne = QelStandinLiveObjects();
    Clear();

    HWND second = Open();
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(IsWindow(first)) << "one panel holds one window";
    EXPECT_NE(first, second);
    EXPECT_NOTIFICATIONS(notes, TEXT_NOTIFY_BACKGROUND);
    EXPECT_EQ(QelStandinLiveObjects(), objectsWithOne) << "the first surface was released";

    // The new window works as usual.
    TypeKey(VK_ESCAPE);
    EXPECT_NOTIFICATIONS(notes, TEXT_NOTIFY_BACKGROUND, TEXT_NOTIFY_CANCEL);
    EXPECT_FALSE(IsWindow(second));
}

TEST_F(PanelLifecycle, HelpIsAnsweredAndLeavesThePanelAsItWas) {
    HWND panel = Open();
    ASSERT_NE(panel, nullptr);
    Clear();
    HELPINFO info = {};
    info.cbSize = sizeof(info);
    info.iContextType = HELPINFO_WINDOW;
    info.hItemHandle = panel;
    // No help file is installed here: the viewer finds nothing, the message
    // is answered all the same.
    EXPECT_EQ(SendMessageW(panel, WM_HELP, 0, reinterpret_cast<LPARAM>(&info)), 1);
    PumpMessagesFor(50);
    EXPECT_TRUE(IsWindow(panel));
    EXPECT_NOTIFICATIONS(notes);
}

namespace {

// Runs panel_skin_host.exe from a folder of its own whose UI folder holds
// `skin` (from the test programs' UI folder) as the panel's "text.vui";
// answers its exit code.
DWORD RunHostWithSkin(const wchar_t* skin) {
    const std::wstring bin = TestProgramFolder();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"vat-skin-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring ui = root + L"\\UI";
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW(ui.c_str(), nullptr);
    DWORD code = 999;
    if (CopyFileW((bin + L"panel_skin_host.exe").c_str(), (root + L"\\panel_skin_host.exe").c_str(), FALSE) &&
        CopyFileW((bin + L"UI\\" + skin).c_str(), (ui + L"\\text.vui").c_str(), FALSE) &&
        CopyFileW((bin + L"UI\\veladdtextres.vui").c_str(), (ui + L"\\veladdtextres.vui").c_str(), FALSE)) {
        std::wstring cmd = L"\"" + root + L"\\panel_skin_host.exe\" \"" + bin + L"VelAddText.dll\"";
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        if (CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, root.c_str(), &si, &pi)) {
            if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0) {
                GetExitCodeProcess(pi.hProcess, &code);
            } else {
                TerminateProcess(pi.hProcess, 998);
                code = 998;
            }
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }
    DeleteFileW((root + L"\\panel_skin_host.exe").c_str());
    DeleteFileW((ui + L"\\text.vui").c_str());
    DeleteFileW((ui + L"\\veladdtextres.vui").c_str());
    RemoveDirectoryW(ui.c_str());
    RemoveDirectoryW(root.c_str());
    return code;
}

}  // namespace

TEST(PanelSkins, BackgroundNotificationOnlyWhenTheSkinHasTheControl) {
    // 100 + 10 x background + cancel; 2: no panel, 3: no plug-in.
    EXPECT_EQ(RunHostWithSkin(L"text.vui"), 111u) << "the regular skin has \"cata_bkground\"";
    EXPECT_EQ(RunHostWithSkin(L"text_nobkground.vui"), 101u) << "a skin without it opens without the notification";
}

extern "C" QEL_API void* __cdecl QelStandinGetGValue(int index);

namespace {

bool CursorConfined() {
    RECT clip;
    GetClipCursor(&clip);
    RECT screen = {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                   GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                   GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    return !EqualRect(&clip, &screen);
}

void MouseAt(POINT p, DWORD buttonFlag) {
    const int sw = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int sh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dx = static_cast<LONG>((p.x - GetSystemMetrics(SM_XVIRTUALSCREEN)) * 65536LL / sw);
    in.mi.dy = static_cast<LONG>((p.y - GetSystemMetrics(SM_YVIRTUALSCREEN)) * 65536LL / sh);
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK | buttonFlag;
    SendInput(1, &in, sizeof(INPUT));
    PumpMessagesFor(40);
}

}  // namespace

TEST_F(PanelLifecycle, APanelThatGoesDuringADragLeavesNoHoldOnTheCursor) {
    struct Case {
        const char* name;
        void (*end)(PanelLifecycle* t, HWND panel);
        int closingCode;  // 0: none
    };
    const Case cases[] = {
        {"WM_CLOSE during the drag", [](PanelLifecycle*, HWND panel) { SendMessageW(panel, WM_CLOSE, 0, 0); },
         TEXT_NOTIFY_CANCEL},
        {"the plug-in destroyed during the drag",
         [](PanelLifecycle* t, HWND) {
             CVelAddText::DeInstance();
             t->plugin = nullptr;
         },
         0},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestartPlugin();
        HWND panel = Open();
        ASSERT_NE(panel, nullptr);
        HWND title = Part("titlebar");
        ASSERT_NE(title, nullptr);
        RECT r;
        GetWindowRect(title, &r);
        // Each round presses elsewhere: a press near the last one within the
        // double-click time would be taken for a double click.
        POINT grip = {(r.left + r.right) / 2 + 10 * round++, (r.top + r.bottom) / 2};
        RECT before = PanelRect();

        MouseAt(grip, 0);
        MouseAt(grip, MOUSEEVENTF_LEFTDOWN);
        MouseAt(POINT{grip.x - 30, grip.y + 20}, 0);
        ASSERT_NE(PanelRect().left, before.left) << "the drag did not start";
        EXPECT_TRUE(CursorConfined());
        EXPECT_NE(QelStandinGetGValue(1), nullptr);

        // Keys are refused while dragging: nothing is sent, the panel stays.
        Clear();
        TypeKey(VK_RETURN);
        TypeKey(VK_ESCAPE);
        EXPECT_NOTIFICATIONS(notes);
        EXPECT_TRUE(IsWindow(panel));

        c.end(this, panel);
        PumpMessagesFor(50);
        EXPECT_FALSE(IsWindow(panel));
        EXPECT_FALSE(CursorConfined()) << "the confinement went with the window";
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_EQ(QelStandinGetGValue(1), nullptr);
        if (c.closingCode) {
            EXPECT_NOTIFICATIONS(notes, c.closingCode);
        } else {
            EXPECT_NOTIFICATIONS(notes);
        }
        MouseAt(POINT{grip.x - 30, grip.y + 20}, MOUSEEVENTF_LEFTUP);
    }
}
