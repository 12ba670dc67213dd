// Editing in the panel: the OK button following the text, the debounced
// preview, and the style offered at the next opening.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/panel/PanelFixture.h"
#include "tests/support/TestSupport.h"
#include "standins/qel/standin_api.h"

using PanelEdit = PanelHost;

namespace {

// Watches the debounce where it happens: the plug-in's own SetTimer calls
// (its only timer is the preview's) are taken at its import table. Each call
// is stamped, and a probe timer of the same 200 ms is started on a window of
// the test right after it. The two run side by side through the same load:
// timers never fire early, and the preview's, started first, is dispatched
// first, so a preview due 200 ms after its change comes no earlier than 200 ms
// after the stamp and no later than a few milliseconds after its probe,
// however late this machine's timers run. One set for 190 ms comes early, one
// for 210 or 300 ms after the probe.
class PairedTimers {
public:
    static constexpr UINT kProbeMs = 200;

    PairedTimers() {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = &ProbeProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"vat.test.probe";
        RegisterClassW(&wc);
        m_probe = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        s_active = this;
        void* previous = nullptr;
        m_installed = m_probe && PatchImport(GetModuleHandleW(L"VelAddText.dll"), "user32.dll", "SetTimer",
                                             reinterpret_cast<void*>(&HookSetTimer), &previous);
        m_real = reinterpret_cast<decltype(&SetTimer)>(previous);
    }
    ~PairedTimers() {
        if (m_installed) {
            PatchImport(GetModuleHandleW(L"VelAddText.dll"), "user32.dll", "SetTimer", reinterpret_cast<void*>(m_real));
        }
        if (m_probe) {
            DestroyWindow(m_probe);
        }
        s_active = nullptr;
    }
    PairedTimers(const PairedTimers&) = delete;
    PairedTimers& operator=(const PairedTimers&) = delete;

    bool Installed() const { return m_installed; }
    void Reset() {
        KillTimer(m_probe, kProbeId);
        setAt.clear();
        probeAt.clear();
    }

    std::vector<double> setAt;    // NowMs() as the plug-in set its timer
    std::vector<UINT> setMs;      // the time it asked for
    std::vector<double> probeAt;  // NowMs() as the probe set then fired

private:
    static constexpr UINT_PTR kProbeId = 77;

    static UINT_PTR WINAPI HookSetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
        PairedTimers* self = s_active;
        // Stamped before the timer starts, so that no stall here can make a
        // preview look early.
        self->setAt.push_back(NowMs());
        self->setMs.push_back(elapse);
        const UINT_PTR result = self->m_real(window, id, elapse, proc);
        // Setting it again restarts it, as the plug-in's own restart does.
        self->m_real(self->m_probe, kProbeId, kProbeMs, nullptr);
        return result;
    }
    static LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_TIMER && wParam == kProbeId && s_active) {
            s_active->probeAt.push_back(NowMs());
            KillTimer(window, kProbeId);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    static PairedTimers* s_active;
    HWND m_probe = nullptr;
    bool m_installed = false;
    decltype(&SetTimer) m_real = nullptr;
};

PairedTimers* PairedTimers::s_active = nullptr;

// Empty when a preview seen at `previewMs` fits a 200 ms debounce started at
// `setAt`, given its probe fired at `probeAt`; otherwise what was wrong.
std::string CheckDebounce(double previewMs, double setAt, double probeAt) {
    const double kEarliestMs = PairedTimers::kProbeMs - 1;  // the timer's resolution
    const double kSlackMs = 3;
    const double delay = previewMs - setAt;
    const double apart = previewMs - probeAt;
    std::printf("preview %.1f ms after the plug-in set its timer, %+.1f ms from the probe\n", delay, apart);
    if (delay >= kEarliestMs && apart <= kSlackMs) {
        return "";
    }
    return "a preview came " + std::to_string(delay) + " ms after the change reached the plug-in, " +
           std::to_string(apart) + " ms from a 200 ms timer started then; ";
}

}  // namespace

TEST_F(PanelEdit, WithoutSettingsOkFollowsTheText) {
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(EditorText(), L"Type your text here");
    EXPECT_FALSE(OkEnabled()) << "nothing typed yet";

    TypeKey(VK_END);
    TypeChar(L'a');
    EXPECT_TRUE(OkEnabled()) << "a change with a text enables OK";

    DeleteAllText();
    EXPECT_EQ(EditorText(), L"");
    EXPECT_FALSE(OkEnabled()) << "an empty text disables it again";

    TypeChar(L'b');
    EXPECT_TRUE(OkEnabled());
}

TEST_F(PanelEdit, WithAGivenTextOkStaysEnabledWhenTheTextIsDeleted) {
    StyledSettings settings(L"Given", 30, RGB(1, 2, 3));
    ASSERT_NE(Open(settings.get()), nullptr);
    EXPECT_EQ(EditorText(), L"Given");
    EXPECT_TRUE(OkEnabled());
    DeleteAllText();
    EXPECT_EQ(EditorText(), L"");
    EXPECT_TRUE(OkEnabled()) << "the user may confirm an empty text";

    // And confirming it reports the empty text.
    Clear();
    TypeKey(VK_RETURN);
    ASSERT_EQ(Of(TEXT_NOTIFY_OK).size(), 1u);
    EXPECT_FALSE(Of(TEXT_NOTIFY_OK)[0].textNull);
    EXPECT_EQ(Of(TEXT_NOTIFY_OK)[0].text, L"");
}

TEST_F(PanelEdit, ThreeKeystrokesAHundredMillisecondsApartGiveOnePreviewAfterTheLast) {
    PairedTimers timers;
    ASSERT_TRUE(timers.Installed()) << "the plug-in's SetTimer import was not found";
    ASSERT_NE(Open(), nullptr);
    TypeKey(VK_END);
    PumpMessagesFor(50);
    Clear();
    timers.Reset();
    for (wchar_t c : std::wstring(L"xyz")) {
        TypeChar(c);
        PumpMessagesFor(100);
    }
    PumpMessagesUntil([&] { return !timers.probeAt.empty(); }, 1000);
    PumpMessagesFor(300);

    std::vector<Notification> previews = Of(TEXT_NOTIFY_PREVIEW);
    ASSERT_EQ(previews.size(), 1u) << CodesOf(notes);
    EXPECT_EQ(previews[0].text, L"Type your text herexyz");
    ASSERT_EQ(timers.setAt.size(), 3u) << "each keystroke restarts the debounce";
    ASSERT_EQ(timers.probeAt.size(), 1u);
    EXPECT_EQ(CheckDebounce(previews[0].ms, timers.setAt[2], timers.probeAt[0]), "") << "200 ms after the last";
    EXPECT_TRUE(previews[0].panelAlive);
}

TEST_F(PanelEdit, EnterBeforeThePreviewIsDueConfirmsWithoutAPreview) {
    ASSERT_NE(Open(), nullptr);
    TypeKey(VK_END);
    Clear();
    TypeChar(L'q');
    TypeKey(VK_RETURN);
    PumpMessagesFor(500);  // long past the 200 ms the pending preview had
    EXPECT_NOTIFICATIONS(notes, TEXT_NOTIFY_OK);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0].text, L"Type your text hereq") << "the record holds the edit all the same";
}

TEST_F(PanelEdit, TheNextOpeningOffersTheStyleConfirmedLast) {
    StyledSettings confirmed(L"Kept text", 48, RGB(200, 100, 50));
    StyledSettings abandoned(L"Dropped", 12, RGB(0, 255, 0));
    abandoned.record.nShadowX = 2;
    abandoned.record.nOption3 = 9;

    struct Step {
        const char* name;
        const TextSettings* settings;  // opening with these (null: none)
        WORD key;                      // then this key
        const TextSettings* expectStyle;
        const wchar_t* expectText;  // editor text shown at the opening
    };
    TextSettings defaults = {};
    {
        // What a fresh panel offers, as the host sees it on an immediate OK.
        ASSERT_NE(Open(), nullptr);
        Clear();
        TypeKey(VK_RETURN);
        ASSERT_EQ(Of(TEXT_NOTIFY_OK).size(), 1u);
        defaults = Of(TEXT_NOTIFY_OK)[0].fields;
        EXPECT_EQ(Of(TEXT_NOTIFY_OK)[0].text, L"Type your text here");
        EXPECT_EQ(defaults.nFontSize, 72);
    }
    const Step steps[] = {
        {"confirm a styled text", confirmed.get(), VK_RETURN, &confirmed.record, L"Kept text"},
        {"open without settings: confirmed style, default text", nullptr, VK_RETURN, &confirmed.record,
         L"Type your text here"},
        {"cancel another style", abandoned.get(), VK_ESCAPE, &abandoned.record, L"Dropped"},
        {"open without settings: the style confirmed last", nullptr, VK_RETURN, &confirmed.record,
         L"Type your text here"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_NE(Open(step.settings), nullptr);
        EXPECT_EQ(EditorText(), step.expectText);
        Clear();
        TypeKey(step.key);
        if (step.key == VK_RETURN) {
            ASSERT_EQ(Of(TEXT_NOTIFY_OK).size(), 1u);
            EXPECT_TRUE(SameStyle(*step.expectStyle, Of(TEXT_NOTIFY_OK)[0].fields));
            EXPECT_EQ(Of(TEXT_NOTIFY_OK)[0].text, step.expectText);
        } else {
            EXPECT_NOTIFICATIONS(notes, TEXT_NOTIFY_CANCEL);
        }
    }
}

// Styles picked with the editor's own controls reach the host in the
// preview and on confirming, and the next opening offers them again.
TEST_F(PanelEdit, StylesPickedInThePanelReachTheHostAndStayForTheNextOpening) {
    ASSERT_NE(Open(), nullptr);
    ClickWindow(EditorField(kQelEditorBold));
    ClickWindow(EditorField(kQelEditorUnderline));
    for (int field : {kQelEditorOutline, kQelEditorSoftness}) {
        ClickWindow(EditorField(field));
        SendMessageW(EditorField(field), EM_SETSEL, 0, -1);
        TypeChar(field == kQelEditorOutline ? L'4' : L'9');
    }
    Clear();
    ASSERT_TRUE(WaitFor(TEXT_NOTIFY_PREVIEW));
    const TextSettings preview = Of(TEXT_NOTIFY_PREVIEW)[0].fields;  // Of returns a copy
    EXPECT_EQ(preview.nFontStyle, 1 | 4) << "bold and underline";
    EXPECT_EQ(preview.nOption2, int32_t(4u << 24)) << "a black outline 4 wide";
    EXPECT_EQ(preview.nOption3, 9);
    TextSettings chosen = preview;

    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening == 0 ? "confirming the first opening" : "the next opening");
        if (opening == 1) {
            ASSERT_NE(Open(), nullptr);
            EXPECT_EQ(SendMessageW(EditorField(kQelEditorBold), BM_GETCHECK, 0, 0), BST_CHECKED);
            EXPECT_EQ(SendMessageW(EditorField(kQelEditorItalic), BM_GETCHECK, 0, 0), BST_UNCHECKED);
            EXPECT_EQ(SendMessageW(EditorField(kQelEditorUnderline), BM_GETCHECK, 0, 0), BST_CHECKED);
        }
        Clear();
        TypeKey(VK_RETURN);
        ASSERT_EQ(Of(TEXT_NOTIFY_OK).size(), 1u);
        EXPECT_TRUE(SameStyle(chosen, Of(TEXT_NOTIFY_OK)[0].fields));
    }
}

namespace {

// Dismisses, from a second thread, each window that comes up owned by
// `owner` (the notice runs a modal loop on the panel's thread).
struct NoticeDismisser {
    HWND owner = nullptr;
    volatile LONG stop = 0;
    volatile LONG seen = 0;
    HANDLE thread = nullptr;

    void Start(HWND panel) {
        owner = panel;
        thread = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
    }
    void Stop() {
        InterlockedExchange(&stop, 1);
        WaitForSingleObject(thread, 5000);
        CloseHandle(thread);
    }
    static BOOL CALLBACK Find(HWND window, LPARAM param) {
        NoticeDismisser* self = reinterpret_cast<NoticeDismisser*>(param);
        if (GetWindow(window, GW_OWNER) == self->owner && IsWindowVisible(window) &&
            !GetPropW(window, L"vat.test.dismissed")) {
            SetPropW(window, L"vat.test.dismissed", reinterpret_cast<HANDLE>(1));
            InterlockedIncrement(&self->seen);
            PostMessageW(window, WM_COMMAND, IDOK, 0);
        }
        return TRUE;
    }
    static DWORD WINAPI Run(void* param) {
        NoticeDismisser* self = static_cast<NoticeDismisser*>(param);
        while (!self->stop) {
            EnumWindows(&Find, reinterpret_cast<LPARAM>(self));
            Sleep(30);
        }
        return 0;
    }
};

}  // namespace

TEST_F(PanelEdit, TheTextStopsAtTheLimitWithTheNoticeAndTheChangeStillReachesTheHost) {
    const std::wstring nearlyFull(4999, L'a');
    StyledSettings settings(nearlyFull.c_str(), 30, RGB(0, 0, 0));
    HWND panel = Open(settings.get());
    ASSERT_NE(panel, nullptr);
    NoticeDismisser dismisser;
    dismisser.Start(panel);
    TypeKey(VK_END);
    Clear();

    TypeChar(L'b');  // the 5000th character: the editor reports the limit
    PumpMessagesFor(100);
    EXPECT_EQ(dismisser.seen, 1) << "the notice came up over the panel";
    ASSERT_TRUE(WaitFor(TEXT_NOTIFY_PREVIEW));
    EXPECT_EQ(Of(TEXT_NOTIFY_PREVIEW)[0].text.size(), 5000u) << "the change made before the notice goes on";

    TypeChar(L'c');  // refused: the text is full
    PumpMessagesFor(100);
    dismisser.Stop();
    EXPECT_EQ(EditorText().size(), 5000u);
    EXPECT_TRUE(IsWindow(panel));
}

// An empty text from the host is no given text: OK then follows the text
// like an opening without settings does once the user edits.
TEST_F(PanelEdit, WithAnEmptyGivenTextOkFollowsTheText) {
    StyledSettings settings(L"", 30, RGB(1, 2, 3));
    ASSERT_NE(Open(settings.get()), nullptr);
    EXPECT_EQ(EditorText(), L"");
    TypeChar(L'a');
    EXPECT_TRUE(OkEnabled()) << "a change with a text enables OK";
    DeleteAllText();
    EXPECT_EQ(EditorText(), L"");
    EXPECT_FALSE(OkEnabled()) << "an empty host text must not keep OK enabled";
}

// A styled host record without a text: the editor shows the panel's own
// text in the host's style, and confirming reports both.
TEST_F(PanelEdit, AHostRecordWithoutTextKeepsThePanelsTextInTheHostsStyle) {
    StyledSettings settings(nullptr, 44, RGB(90, 60, 30));
    ASSERT_EQ(settings.record.pszText, nullptr);
    ASSERT_NE(Open(settings.get()), nullptr);
    EXPECT_EQ(EditorText(), L"Type your text here");
    Clear();
    TypeKey(VK_RETURN);
    ASSERT_EQ(Of(TEXT_NOTIFY_OK).size(), 1u) << CodesOf(notes);
    const Notification ok = Of(TEXT_NOTIFY_OK)[0];
    EXPECT_FALSE(ok.textNull);
    EXPECT_EQ(ok.text, L"Type your text here");
    EXPECT_TRUE(SameStyle(settings.record, ok.fields));
}

// Two keys 260 ms apart: each is followed by its own preview 200 ms after
// the change reached the plug-in. A wrong delay fails every round; a round
// is tried again (up to three) only in case a stall this check has not
// foreseen threw one off.
TEST_F(PanelEdit, TwoKeysFarApartGiveTwoPreviewsEachTwoHundredMillisecondsAfterItsKey) {
    PairedTimers timers;
    ASSERT_TRUE(timers.Installed()) << "the plug-in's SetTimer import was not found";
    std::string failure;
    for (int round = 0; round < 3; ++round) {
        ASSERT_NE(Open(), nullptr);
        TypeKey(VK_END);
        PumpMessagesFor(50);
        Clear();
        timers.Reset();

        const wchar_t keys[2] = {L'u', L'v'};
        double sentAt[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            const size_t before = EditorText().size();
            INPUT in[2] = {};
            in[0].type = INPUT_KEYBOARD;
            in[0].ki.wScan = keys[i];
            in[0].ki.dwFlags = KEYEVENTF_UNICODE;
            in[1] = in[0];
            in[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
            sentAt[i] = NowMs();
            SendInput(2, in, sizeof(INPUT));
            ASSERT_TRUE(PumpMessagesUntil([&] { return EditorText().size() > before; }, 1000));
            if (i == 0) {
                PumpMessagesUntil([&] { return NowMs() - sentAt[0] >= 260; }, 1000);
            }
        }
        PumpMessagesUntil([&] { return Of(TEXT_NOTIFY_PREVIEW).size() >= 2 && timers.probeAt.size() >= 2; }, 1000);
        PumpMessagesFor(100);

        const std::vector<Notification> previews = Of(TEXT_NOTIFY_PREVIEW);
        ASSERT_EQ(previews.size(), 2u) << CodesOf(notes);
        EXPECT_EQ(previews[0].text, L"Type your text hereu");
        EXPECT_EQ(previews[1].text, L"Type your text hereuv");
        ASSERT_EQ(timers.setAt.size(), 2u) << "one debounce start for each key";
        ASSERT_EQ(timers.probeAt.size(), 2u);
        failure.clear();
        for (int i = 0; i < 2; ++i) {
            std::printf("round %d, key %d: timer set %.1f ms after the key was sent, for %u ms; ", round, i,
                        timers.setAt[i] - sentAt[i], timers.setMs[i]);
            failure += CheckDebounce(previews[i].ms, timers.setAt[i], timers.probeAt[i]);
        }
        TypeKey(VK_ESCAPE);
        if (failure.empty()) {
            break;
        }
    }
    EXPECT_EQ(failure, "");
}
