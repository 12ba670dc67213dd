/*
 * Works a modal dialog from a second thread while the UI thread is held in the modal loop. The
 * constructor notes the calling thread and makes a message-only window on it; the driver thread
 * then polls that thread's windows for a dialog, runs the script and ends a dialog left open. OnUi
 * sends a function to the message-only window, so it runs on the UI thread once that thread
 * handles messages. The test reads the outcome fields after Finish has joined the thread.
 */
#include "tests/notice/NoticeDriver.h"

#include <wchar.h>

#include <utility>

#include "hosttools/support/MessagePump.h"

namespace {

const wchar_t kAgentClass[] = L"VatNoticeDriverAgent";
const UINT kMsgRun = WM_APP + 7;

struct DialogSearch {
    HWND found;
    int count;
};

BOOL CALLBACK CollectDialog(HWND window, LPARAM param) {
    wchar_t cls[32] = {};
    GetClassNameW(window, cls, 32);
    if (wcscmp(cls, L"#32770") == 0 && IsWindowVisible(window)) {
        DialogSearch* search = reinterpret_cast<DialogSearch*>(param);
        if (!search->found) {
            search->found = window;
        }
        ++search->count;
    }
    // The enumeration goes on after a match, because VisibleDialogs needs the full count;
    // FindDialog keeps the first one met.
    return TRUE;
}

}  // namespace

NoticeDriver::NoticeDriver(Script script, DWORD waitForDialogMs)
    : m_script(std::move(script)), m_waitMs(waitForDialogMs), m_uiThread(GetCurrentThreadId()) {
    // A window class can be registered only once per process, so later drivers reuse the first
    // registration.
    static ATOM atom = 0;
    if (!atom) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = AgentProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kAgentClass;
        atom = RegisterClassW(&wc);
    }
    m_agent =
        CreateWindowExW(0, kAgentClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
}

NoticeDriver::~NoticeDriver() {
    Finish();
    if (m_agent) {
        DestroyWindow(m_agent);
    }
}

void NoticeDriver::Start() { m_thread = CreateThread(nullptr, 0, &ThreadMain, this, 0, nullptr); }

void NoticeDriver::Finish() {
    if (!m_thread) {
        return;
    }
    // The script may be waiting in OnUi at this moment. A plain wait on the thread would leave
    // that request unserved until its 5000 ms bound.
    WaitServingMessages(m_thread);
    CloseHandle(m_thread);
    m_thread = nullptr;
}

void NoticeDriver::OnUi(const std::function<void()>& fn) {
    DWORD_PTR ignored = 0;
    // A timeout is not reported, so callers give the variables that fn fills a starting value.
    SendMessageTimeoutW(m_agent, kMsgRun, 0, reinterpret_cast<LPARAM>(&fn), SMTO_NORMAL, 5000, &ignored);
}

LRESULT CALLBACK NoticeDriver::AgentProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kMsgRun) {
        (*reinterpret_cast<const std::function<void()>*>(lp))();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND NoticeDriver::FindDialog() const {
    DialogSearch search = {nullptr, 0};
    EnumThreadWindows(m_uiThread, &CollectDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

int NoticeDriver::VisibleDialogs() const {
    DialogSearch search = {nullptr, 0};
    EnumThreadWindows(m_uiThread, &CollectDialog, reinterpret_cast<LPARAM>(&search));
    return search.count;
}

bool NoticeDriver::WaitDialogGone(DWORD timeoutMs) {
    DWORD start = GetTickCount();
    // A hidden dialog counts as gone, and so does one that was never found.
    while (dialog && IsWindow(dialog) && IsWindowVisible(dialog)) {
        if (GetTickCount() - start >= timeoutMs) {
            return false;
        }
        Sleep(5);
    }
    return true;
}

void NoticeDriver::Fail(const std::string& what) {
    if (!scriptFailure.empty()) {
        scriptFailure += "; ";
    }
    scriptFailure += what;
}

DWORD WINAPI NoticeDriver::ThreadMain(void* param) {
    NoticeDriver* self = static_cast<NoticeDriver*>(param);
    DWORD start = GetTickCount();
    HWND found = nullptr;
    while (!(found = self->FindDialog())) {
        if (GetTickCount() - start >= self->m_waitMs) {
            // The script is not run and dialog stays null. Tests that expect no notice rely on
            // this: they pass a short wait and a script that calls Fail.
            return 0;
        }
        Sleep(5);
    }
    self->dialog = found;
    Sleep(50);  // let the dialog finish painting and activating
    self->m_script(*self);
    if (!self->WaitDialogGone(3000)) {
        self->forcedEnd = true;
        self->OnUi([found] { EndDialog(found, 99); });
    }
    return 0;
}
