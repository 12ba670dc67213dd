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
    ASSERT_NE(Open(), nullptr);
    TypeKey(VK_END);
    Clear();
    DWORD lastKey = 0;
    for (wchar_t c : std::wstring(L"xyz")) {
        TypeChar(c);
        lastKey = GetTickCount();
        PumpMessagesFor(100);
    }
    PumpMessagesFor(600);

    std::vector<Notification> previews = Of(TEXT_NOTIFY_PREVIEW);
    ASSERT_EQ(previews.size(), 1u) << CodesOf(notes);
    EXPECT_EQ(previews[0].text, L"Type your text herexyz");
    const long delay = static_cast<long>(previews[0].tick - lastKey);
    // 200 ms after the last change; Wine's timers run late rather than early.
    EXPECT_GE(delay, 180);
    EXPECT_LE(delay, 450);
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
        const wchar_t* expectText;     // editor text shown at the opening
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
    const TextSettings preview = Of(TEXT_NOTIFY_PREVIEW)[0].fields;  // Of gives a copy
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

namespace {

// How late a 200 ms window timer fires on this machine: the least and the
// most, in milliseconds, over a few rounds.
struct TimerSpread {
    double least = 1e9;
    double most = -1e9;
};

TimerSpread MeasureTimer(HWND window) {
    TimerSpread spread;
    const UINT_PTR kProbe = 77;
    for (int round = 0; round < 5; ++round) {
        const double start = NowMs();
        SetTimer(window, kProbe, 200, nullptr);
        double fired = 0;
        PumpOptions probe;
        probe.take = [&](const MSG& msg) {
            if (msg.message != WM_TIMER || msg.hwnd != window || msg.wParam != kProbe) {
                return false;
            }
            fired = NowMs();
            return true;
        };
        PumpMessagesUntil([&] { return fired != 0; }, 1000, probe);
        KillTimer(window, kProbe);
        const double late = fired ? fired - start - 200 : 1e6;
        spread.least = late < spread.least ? late : spread.least;
        spread.most = late > spread.most ? late : spread.most;
    }
    return spread;
}

}  // namespace

// Two keys 260 ms apart: each is followed by its own preview 200 ms later,
// as precisely as this machine's timers fire. The machine is shared, so a
// round that load threw off is tried again (up to three rounds); a wrong
// delay fails every round, since timers never fire early.
TEST_F(PanelEdit, TwoKeysFarApartGiveTwoPreviewsEachTwoHundredMillisecondsAfterItsKey) {
    std::string failure;
    for (int round = 0; round < 3; ++round) {
        ASSERT_NE(Open(), nullptr);
        const TimerSpread spread = MeasureTimer(host);
        std::printf("round %d: a 200 ms timer fires %.1f to %.1f ms late\n", round, spread.least, spread.most);
        TypeKey(VK_END);
        Clear();

        // The moment the editor took each key: its text grew.
        double keyAt[2] = {0, 0};
        const wchar_t keys[2] = {L'u', L'v'};
        for (int i = 0; i < 2; ++i) {
            const size_t before = EditorText().size();
            INPUT in[2] = {};
            in[0].type = INPUT_KEYBOARD;
            in[0].ki.wScan = keys[i];
            in[0].ki.dwFlags = KEYEVENTF_UNICODE;
            in[1] = in[0];
            in[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
            SendInput(2, in, sizeof(INPUT));
            ASSERT_TRUE(PumpMessagesUntil([&] { return EditorText().size() > before; }, 1000));
            keyAt[i] = NowMs();
            if (i == 0) {
                PumpMessagesUntil([&] { return NowMs() - keyAt[0] >= 260; }, 1000);
            }
        }
        PumpMessagesUntil([&] { return Of(TEXT_NOTIFY_PREVIEW).size() >= 2; }, 1000);
        PumpMessagesFor(100);

        const std::vector<Notification> previews = Of(TEXT_NOTIFY_PREVIEW);
        ASSERT_EQ(previews.size(), 2u) << CodesOf(notes);
        EXPECT_EQ(previews[0].text, L"Type your text hereu");
        EXPECT_EQ(previews[1].text, L"Type your text hereuv");
        failure.clear();
        if (spread.most - spread.least >= 20) {
            failure = "timers too irregular in this round to tell; ";
        }
        for (int i = 0; i < 2; ++i) {
            const double delay = previews[i].ms - keyAt[i];
            if (delay < 200 + spread.least - 3 || delay > 200 + spread.most + 3) {
                failure += "preview " + std::to_string(i) + " came " + std::to_string(delay) +
                           " ms after its key, the timer " + std::to_string(spread.least) + " to " +
                           std::to_string(spread.most) + " ms late; ";
            }
        }
        TypeKey(VK_ESCAPE);
        if (failure.empty()) {
            break;
        }
    }
    EXPECT_EQ(failure, "");
}
