// The host tears the panel down while the character-limit notice is up. The
// notice's modal loop runs on the UI thread; a second thread waits for the
// notice to show and then has the UI thread do what the host does, through
// a message it sends (so the teardown runs inside the modal loop's wait, as
// a host's cross-thread request or hook would). The notice must end with its
// owner, the modal loop return, and nothing of the notice stay behind.
#include <gtest/gtest.h>

#include <wchar.h>

#include <atomic>
#include <functional>
#include <string>

#include "tests/support/Input.h"
#include "tests/teardown/TeardownHost.h"
#include "tests/support/TestSupport.h"
#include "standins/qel/standin_api.h"

namespace {

const UINT kMsgRun = WM_APP + 11;
const int kLimit = 5000;  // the editor's limit outside the Windows 95 family
// The panel's timer that hands its working record to the editor again; the
// panel never starts it itself.
const UINT_PTR kRefreshTimerId = 2006;

LRESULT CALLBACK AgentProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kMsgRun) {
        (*reinterpret_cast<const std::function<void()>*>(lp))();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

struct DialogSearch {
    HWND found;
};

BOOL CALLBACK FindVisibleDialog(HWND window, LPARAM param) {
    wchar_t cls[32] = {};
    GetClassNameW(window, cls, 32);
    if (wcscmp(cls, L"#32770") == 0 && IsWindowVisible(window)) {
        reinterpret_cast<DialogSearch*>(param)->found = window;
        return FALSE;
    }
    return TRUE;
}

// A second thread that waits for a visible dialog of the UI thread, then
// runs `atNotice` on the UI thread (a sent message), then `afterRun` on its
// own, and waits, bounded, for
// the UI thread to report that the modal loop returned. A loop that does not
// return is recorded and then woken with a posted message, so that a failing
// test ends instead of hanging.
class NoticeWatcher {
public:
    NoticeWatcher(std::function<void(HWND)> atNotice, std::function<void(HWND)> afterRun)
        : m_atNotice(std::move(atNotice)), m_afterRun(std::move(afterRun)), m_ui(GetCurrentThreadId()) {
        static ATOM atom = 0;
        if (!atom) {
            WNDCLASSW wc = {};
            wc.lpfnWndProc = AgentProc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"VatTeardownAgent";
            atom = RegisterClassW(&wc);
        }
        m_agent = CreateWindowExW(0, L"VatTeardownAgent", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    }
    ~NoticeWatcher() {
        Finish();
        DestroyWindow(m_agent);
    }

    void Start() { m_thread = CreateThread(nullptr, 0, &Main, this, 0, nullptr); }
    // Called on the UI thread once the call that showed the notice is back.
    void ModalReturned() { m_returned = true; }
    // Waits for the thread, serving its sent messages.
    void Finish() {
        if (!m_thread) {
            return;
        }
        WaitServingMessages(m_thread);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }

    HWND dialog = nullptr;
    bool loopHung = false;

private:
    static DWORD WINAPI Main(void* param) {
        NoticeWatcher* self = static_cast<NoticeWatcher*>(param);
        DialogSearch search = {nullptr};
        const DWORD start = GetTickCount();
        while (!search.found && GetTickCount() - start < 5000) {
            Sleep(5);
            EnumThreadWindows(self->m_ui, &FindVisibleDialog, reinterpret_cast<LPARAM>(&search));
        }
        self->dialog = search.found;
        if (!self->dialog) {
            return 0;
        }
        Sleep(50);
        const std::function<void()> run = [self] { self->m_atNotice(self->dialog); };
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(self->m_agent, kMsgRun, 0, reinterpret_cast<LPARAM>(&run), SMTO_NORMAL, 5000, &ignored);
        if (self->m_afterRun) {
            self->m_afterRun(self->dialog);
        }
        if (!Wait(self->m_returned, 3000)) {
            self->loopHung = true;
            do {
                PostThreadMessageW(self->m_ui, WM_NULL, 0, 0);
            } while (!Wait(self->m_returned, 200));
        }
        return 0;
    }

    static bool Wait(const std::atomic<bool>& flag, DWORD ms) {
        const DWORD start = GetTickCount();
        while (!flag) {
            if (GetTickCount() - start >= ms) {
                return false;
            }
            Sleep(5);
        }
        return true;
    }

    std::function<void(HWND)> m_atNotice;
    std::function<void(HWND)> m_afterRun;
    DWORD m_ui;
    HWND m_agent = nullptr;
    HANDLE m_thread = nullptr;
    std::atomic<bool> m_returned{false};
};

void TypeUnicodeChar(wchar_t c) {
    INPUT in[2] = {};
    for (int i = 0; i < 2; ++i) {
        in[i].type = INPUT_KEYBOARD;
        in[i].ki.wScan = c;
        in[i].ki.dwFlags = KEYEVENTF_UNICODE | (i ? KEYEVENTF_KEYUP : 0);
    }
    SendInput(2, in, sizeof(INPUT));
}

void TapKeyFromThread(WORD vk) {
    INPUT in[2] = {};
    for (int i = 0; i < 2; ++i) {
        in[i].type = INPUT_KEYBOARD;
        in[i].ki.wVk = vk;
        in[i].ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
        in[i].ki.dwFlags = i ? KEYEVENTF_KEYUP : 0;
    }
    SendInput(2, in, sizeof(INPUT));
}

}  // namespace

class NoticeTeardown : public TeardownHost {
protected:
    // Fills the open panel's editor to one below the limit and types the
    // last character for real: the editor reports the limit and the panel
    // shows the notice, inside this call, while `watcher` works.
    void TypeUpToTheLimit(HWND panel, NoticeWatcher& watcher) {
        HWND box = EditorTextBox(panel);
        ASSERT_NE(box, nullptr);
        const std::wstring almost(kLimit - 1, L'a');
        SetWindowTextW(box, almost.c_str());
        SendMessageW(box, EM_SETSEL, kLimit - 1, kLimit - 1);
        FocusForInput(box);
        watcher.Start();
        TypeUnicodeChar(L'z');
        SettleMessages(50, 3000);
        watcher.ModalReturned();
        watcher.Finish();
        SettleMessages();
    }
};

TEST_F(NoticeTeardown, TheNoticeEndsWithItsOwnerAndLeavesNothing) {
    struct Case {
        const char* name;
        bool destroyPlugin;  // DeInstance; otherwise the host destroys the panel window
    };
    const Case cases[] = {
        {"DeInstance while the notice is up", true},
        {"the host destroys the panel window while the notice is up", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        // Away from the host window: when the panel and the notice go,
        // nothing of this program needs repainting, so no message of its
        // own wakes the modal loop.
        const POINT away = {1300, 300};
        HWND panel = Open(&away);
        ASSERT_NE(panel, nullptr);
        NoticeWatcher watcher(
            [&](HWND) {
                if (c.destroyPlugin) {
                    CVelAddText::DeInstance();
                    plugin = nullptr;
                } else {
                    DestroyWindow(panel);
                }
            },
            nullptr);
        TypeUpToTheLimit(panel, watcher);

        ASSERT_NE(watcher.dialog, nullptr) << "no notice showed";
        EXPECT_FALSE(watcher.loopHung) << "the notice's modal loop did not return when its owner went";
        EXPECT_FALSE(IsWindow(watcher.dialog)) << "the notice went with its owner";
        EXPECT_FALSE(IsWindow(panel));
        EXPECT_TRUE(OwnedWindows().empty());
        EXPECT_TRUE(IsWindowEnabled(host));
        EXPECT_TRUE(NothingHeld());
        for (int code : codes) {
            EXPECT_NE(code, TEXT_NOTIFY_OK);
            EXPECT_NE(code, TEXT_NOTIFY_CANCEL);
        }

        // The notice's loader and root, the panel's surface and everything
        // else are released.
        EndPlugin();
        const HostAccount after = TakeAccount();
        EXPECT_EQ(after.objects, before.objects) << "framework objects";
        EXPECT_EQ(after.surfaces, before.surfaces) << "surfaces";
        EXPECT_EQ(after.events, before.events) << "events";
        EXPECT_EQ(after.heapBlocks, before.heapBlocks) << "framework heap blocks";
        // Checked before the next case's objects take the freed blocks again.
        EXPECT_TRUE(HeapsIntact());
    }

    // The next limit shows the notice again: nothing of the torn-down one
    // keeps a second notice from showing.
    Restart();
    HWND panel = Open();
    ASSERT_NE(panel, nullptr);
    NoticeWatcher watcher([](HWND dialog) { SetForegroundWindow(dialog); },
                          [](HWND) {
                              Sleep(30);
                              TapKeyFromThread(VK_ESCAPE);
                          });
    TypeUpToTheLimit(panel, watcher);
    EXPECT_NE(watcher.dialog, nullptr) << "no notice showed after a torn-down one";
    EXPECT_FALSE(watcher.loopHung);
    EXPECT_TRUE(IsWindow(panel));
}

// The editor sends its change event from inside the panel's own call that
// hands it a record to show: when the panel's controls are set up, and when
// its refresh timer (2006) fires. The stand-in editor is made to report the
// limit there, so the notice opens inside that call, and the host destroys
// the plug-in while the notice is up. The panel must not go on with its own
// work after the call (heap checking makes such a use of the freed object
// a crash).
TEST_F(NoticeTeardown, DeInstanceInTheNoticeFromTheEditorsShowingLeavesThePanelAlone) {
    enum class Showing { Opening, RefreshTimer };
    struct Case {
        const char* name;
        Showing showing;
    };
    const Case cases[] = {
        {"the controls set up at the opening", Showing::Opening},
        {"the refresh timer", Showing::RefreshTimer},
    };
    struct ReasonReset {
        ~ReasonReset() { QelStandinSetEditorShowReason(0); }
    } reset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        const POINT away = {1300, 300};
        HWND panel = nullptr;
        if (c.showing == Showing::RefreshTimer) {
            panel = Open(&away);
            ASSERT_NE(panel, nullptr);
        }
        NoticeWatcher watcher(
            [&](HWND) {
                CVelAddText::DeInstance();
                plugin = nullptr;
            },
            nullptr);
        QelStandinSetEditorShowReason(kEditorReasonLimit);
        watcher.Start();
        if (c.showing == Showing::Opening) {
            static wchar_t text[] = L"Hello";
            TextSettings settings = {};
            settings.cbSize = sizeof(settings);
            settings.pszText = text;
            plugin->ShowPanelEx(host, &settings, &away);
        } else {
            SetTimer(panel, kRefreshTimerId, 1, nullptr);
            SettleMessages(50, 3000);
        }
        watcher.ModalReturned();
        watcher.Finish();
        QelStandinSetEditorShowReason(0);
        SettleMessages();

        ASSERT_NE(watcher.dialog, nullptr) << "no notice showed";
        EXPECT_FALSE(watcher.loopHung) << "the notice's modal loop did not return when its owner went";
        EXPECT_EQ(plugin, nullptr);
        EXPECT_FALSE(IsWindow(watcher.dialog));
        EXPECT_TRUE(OwnedWindows().empty());
        EXPECT_TRUE(IsWindowEnabled(host));
        EXPECT_TRUE(NothingHeld());
        const HostAccount after = TakeAccount();
        EXPECT_EQ(after.objects, before.objects) << "framework objects";
        EXPECT_EQ(after.surfaces, before.surfaces) << "surfaces";
        EXPECT_EQ(after.events, before.events) << "events";
        EXPECT_EQ(after.heapBlocks, before.heapBlocks) << "framework heap blocks";
        EXPECT_TRUE(HeapsIntact());
    }
}
