// Opening and closing the panel: what each way of confirming or cancelling
// tells the host and in which order, the background notification, the
// plug-in going away with the panel open, and a second opening.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/panel/PanelFixture.h"
#include "tests/support/TestSupport.h"
#include "standins/qel/standin_api.h"
#include "platform/fwcalls.h"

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

namespace {

// Puts a watching procedure under the panel: a thread hook subclasses the
// first top-level window made for `owner` the moment it is created, before
// the panel subclasses it, so the procedure the panel saves and passes
// messages on to is the watcher, which then hands them to the framework's.
class SavedProcWatch {
public:
    explicit SavedProcWatch(HWND owner, const std::vector<Notification>* notes) {
        s_self = this;
        m_owner = owner;
        m_notes = notes;
        m_hook = SetWindowsHookExW(WH_CBT, &CbtProc, nullptr, GetCurrentThreadId());
    }
    ~SavedProcWatch() {
        if (m_hook) {
            UnhookWindowsHookEx(m_hook);
        }
        s_self = nullptr;
    }

    struct Close {
        bool windowExisted;  // IsWindow at the moment WM_CLOSE arrived
        size_t notesBefore;  // notifications sent by then
    };
    HWND window = nullptr;
    std::vector<Close> closes;

private:
    static LRESULT CALLBACK CbtProc(int code, WPARAM wParam, LPARAM lParam) {
        SavedProcWatch* self = s_self;
        if (self && code == HCBT_CREATEWND && !self->window) {
            const CBT_CREATEWNDW* create = reinterpret_cast<const CBT_CREATEWNDW*>(lParam);
            if (create->lpcs->hwndParent == self->m_owner && !(create->lpcs->style & WS_CHILD)) {
                self->window = reinterpret_cast<HWND>(wParam);
                self->m_original = reinterpret_cast<WNDPROC>(
                    SetWindowLongPtrW(self->window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WatchProc)));
            }
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }

    static LRESULT CALLBACK WatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        SavedProcWatch* self = s_self;
        if (message == WM_CLOSE) {
            self->closes.push_back(Close{IsWindow(window) != FALSE, self->m_notes->size()});
        }
        return CallWindowProcW(self->m_original, window, message, wParam, lParam);
    }

    static SavedProcWatch* s_self;
    HWND m_owner = nullptr;
    const std::vector<Notification>* m_notes = nullptr;
    HHOOK m_hook = nullptr;
    WNDPROC m_original = nullptr;
};

SavedProcWatch* SavedProcWatch::s_self = nullptr;

}  // namespace

TEST_F(PanelLifecycle, ClosingTheOwnWindowPassesWmCloseOnAfterTheWindowIsGone) {
    SavedProcWatch watch(host, &notes);
    HWND panel = Open();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(watch.window, panel) << "the watcher sits under the panel's own procedure";
    Clear();
    // Sent, not posted: the call must come back cleanly and leave nothing open.
    SendMessageW(panel, WM_CLOSE, 0, 0);
    EXPECT_NOTIFICATIONS(notes, TEXT_NOTIFY_CANCEL);
    EXPECT_FALSE(IsWindow(panel));
    EXPECT_EQ(FindPanel(), nullptr);
    ASSERT_EQ(watch.closes.size(), 1u) << "the saved procedure gets WM_CLOSE once";
    EXPECT_FALSE(watch.closes[0].windowExisted) << "it arrives after the window was destroyed";
    EXPECT_EQ(watch.closes[0].notesBefore, 1u) << "and after the cancel notification";
}

// The drag hooks of the title parts go with the window. The parts are held
// past the close so that what was left installed on them can be seen.
TEST_F(PanelLifecycle, ClosingRemovesTheTitleHooks) {
    const char* const titles[] = {"titlebar", "title_spot"};
    const CloseCase closes[] = {
        {"Escape", [](PanelHost* t, HWND) { t->TypeKey(VK_ESCAPE); }, TEXT_NOTIFY_CANCEL},
        {"Enter", [](PanelHost* t, HWND) { t->TypeKey(VK_RETURN); }, TEXT_NOTIFY_OK},
        {"DeInstance",
         [](PanelHost* t, HWND) {
             CVelAddText::DeInstance();
             t->plugin = nullptr;
         },
         0},
    };
    for (const CloseCase& c : closes) {
        SCOPED_TRACE(c.name);
        RestartPlugin();
        HWND panel = Open();
        ASSERT_NE(panel, nullptr);
        FwHandle held[2] = {nullptr, nullptr};
        for (int i = 0; i < 2; ++i) {
            FwHandle part = PanelPart(panel, titles[i]);
            ASSERT_NE(part, nullptr) << titles[i];
            void* context = nullptr;
            EXPECT_NE(QelStandinPartHook(part, &context), nullptr) << titles[i] << " hooked while open";
            EXPECT_NE(context, nullptr);
            held[i] = Qel0Retain(part);
        }
        c.act(this, panel);
        PumpMessagesFor(30);
        EXPECT_FALSE(IsWindow(panel));
        for (int i = 0; i < 2; ++i) {
            void* context = nullptr;
            EXPECT_EQ(QelStandinPartHook(held[i], &context), nullptr) << titles[i] << " still hooked";
            EXPECT_EQ(context, nullptr);
            Qel0Release(held[i]);
        }
    }
}

// The host learns of the background control before anything of the panel's
// controls is set up: no button bound, the editor neither limited nor filled.
TEST_F(PanelLifecycle, BackgroundComesBeforeTheHandlersAndTheEditor) {
    struct Seen {
        int backgrounds = 0;
        bool okBound = true;
        bool closeBound = true;
        LRESULT limit = -1;
        std::wstring text;
    } seen;
    auto look = [](void* data, int code, void* context) -> int {
        Seen* s = static_cast<Seen*>(context);
        if (code != TEXT_NOTIFY_BACKGROUND) {
            return 0;
        }
        ++s->backgrounds;
        HWND panel = GetAncestor(QelStandinPartWindow(static_cast<FwHandle>(data)), GA_ROOT);
        s->okBound = QelStandinPartHandler(PanelPart(panel, "Button_OK"), nullptr) != nullptr;
        s->closeBound = QelStandinPartHandler(PanelPart(panel, "Button_Close"), nullptr) != nullptr;
        HWND box = QelStandinEditorControl(PanelPart(panel, "cata_111"), kQelEditorText);
        s->limit = SendMessageW(box, EM_GETLIMITTEXT, 0, 0);
        wchar_t text[64] = {};
        GetWindowTextW(box, text, 64);
        s->text = text;
        return 0;
    };
    plugin->AddListener(+look, &seen);
    HWND panel = Open();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(seen.backgrounds, 1);
    EXPECT_FALSE(seen.okBound) << "OK was bound before the host heard of the background";
    EXPECT_FALSE(seen.closeBound);
    EXPECT_NE(seen.limit, 5000) << "the editor was limited before";
    EXPECT_NE(seen.text, L"Type your text here") << "the editor was filled before";
    // The probes do see the set-up once it happened.
    EXPECT_NE(QelStandinPartHandler(PanelPart(panel, "Button_OK"), nullptr), nullptr);
    EXPECT_EQ(SendMessageW(EditorTextBox(), EM_GETLIMITTEXT, 0, 0), 5000);
    EXPECT_EQ(EditorText(), L"Type your text here");
}

// Timer 2006, which the panel never starts itself, hands the opening's
// settings to the editor again, once.
TEST_F(PanelLifecycle, RefreshTimerShowsTheOpeningSettingsAgainOnce) {
    StyledSettings settings(L"Given", 30, RGB(1, 2, 3));
    HWND panel = Open(settings.get());
    ASSERT_NE(panel, nullptr);
    TypeKey(VK_END);
    TypeChar(L'x');
    ASSERT_EQ(EditorText(), L"Givenx");
    SetTimer(panel, 2006, 20, nullptr);
    EXPECT_TRUE(PumpMessagesUntil([&] { return EditorText() == L"Given"; }, 1000)) << Narrow(EditorText().c_str());
    // Stopped when it fired: a later edit stays.
    TypeKey(VK_END);
    TypeChar(L'y');
    PumpMessagesFor(200);
    EXPECT_EQ(EditorText(), L"Giveny");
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

namespace {

BOOL CALLBACK CloseHelpViewer(HWND window, LPARAM) {
    wchar_t name[32] = {};
    GetClassNameW(window, name, 32);
    if (wcscmp(name, L"HH Parent") == 0) {
        DestroyWindow(window);
    }
    return TRUE;
}

}  // namespace

TEST_F(PanelLifecycle, HelpIsAnsweredAndLeavesThePanelAsItWas) {
    HWND panel = Open();
    ASSERT_NE(panel, nullptr);
    Clear();
    HELPINFO info = {};
    info.cbSize = sizeof(info);
    info.iContextType = HELPINFO_WINDOW;
    info.hItemHandle = panel;
    // The sample host's help file lies beside the plug-in here: the viewer
    // opens its window (with no help file it finds nothing), and the message
    // returns 1 all the same.
    EXPECT_EQ(SendMessageW(panel, WM_HELP, 0, reinterpret_cast<LPARAM>(&info)), 1);
    PumpMessagesFor(50);
    EXPECT_TRUE(IsWindow(panel));
    EXPECT_NOTIFICATIONS(notes);
    // The viewer's window goes before the next case.
    EnumThreadWindows(GetCurrentThreadId(), &CloseHelpViewer, 0);
    PumpMessagesFor(20);
}

namespace {

// Runs panel_skin_host.exe from a folder of its own whose UI folder holds
// `skin` (from the test programs' UI folder) as the panel's "text.vui";
// returns its exit code.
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
        EXPECT_NE(QelStandinGetGValue(kFwGlobalDragPart), nullptr);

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
        EXPECT_EQ(QelStandinGetGValue(kFwGlobalDragPart), nullptr);
        if (c.closingCode) {
            EXPECT_NOTIFICATIONS(notes, c.closingCode);
        } else {
            EXPECT_NOTIFICATIONS(notes);
        }
        MouseAt(POINT{grip.x - 30, grip.y + 20}, MOUSEEVENTF_LEFTUP);
    }
}

namespace {

bool CopyFolderFiles(const std::wstring& from, const std::wstring& to) {
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = true;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            ok = CopyFileW((from + L"\\" + found.cFileName).c_str(), (to + L"\\" + found.cFileName).c_str(), FALSE) &&
                 ok;
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return ok;
}

void RemoveFolderFiles(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                DeleteFileW((folder + L"\\" + found.cFileName).c_str());
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

// Help comes from beside the plug-in library, not beside the host: a host
// in one folder loads the plug-in from another and reports the help path
// that the panel asked for (0: "<plug-in folder>\Lorvane.chm::/text.html").
TEST(PanelHelp, HelpFileIsTheOneBesideThePlugin) {
    const std::wstring bin = TestProgramFolder();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"vat-help-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring hostDir = root + L"\\host";
    const std::wstring pluginDir = root + L"\\plugin";
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW(hostDir.c_str(), nullptr);
    CreateDirectoryW(pluginDir.c_str(), nullptr);
    bool ready =
        CopyFileW((bin + L"panel_help_host.exe").c_str(), (hostDir + L"\\panel_help_host.exe").c_str(), FALSE) &&
        CopyFolderFiles(bin + L"UI", hostDir + L"\\UI");
    for (const wchar_t* name : {L"VelAddText.dll", L"QelCore.dll", L"QelUIInter.dll", L"QelUIEngine.dll",
                                L"qelPltfm.dll", L"QelFrame.dll", L"KyTextEngine.dll", L"libfribidi-0.dll",
                                L"Res_Lorvane.dll"}) {
        ready = CopyFileW((bin + name).c_str(), (pluginDir + L"\\" + name).c_str(), FALSE) && ready;
    }
    DWORD code = 99;
    if (ready) {
        std::wstring cmd = L"\"" + hostDir + L"\\panel_help_host.exe\" \"" + pluginDir + L"\\VelAddText.dll\"";
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        if (CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, hostDir.c_str(), &si, &pi)) {
            if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0) {
                GetExitCodeProcess(pi.hProcess, &code);
            } else {
                TerminateProcess(pi.hProcess, 98);
            }
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }
    RemoveFolderFiles(hostDir + L"\\UI");
    RemoveFolderFiles(hostDir);
    RemoveFolderFiles(pluginDir);
    RemoveDirectoryW(root.c_str());
    ASSERT_TRUE(ready) << "could not lay out the two folders";
    EXPECT_EQ(code, 0u) << "1: another help path, 2: no help asked for, 3: plug-in not loaded, 4: no panel";
}
