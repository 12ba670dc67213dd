// Control events: clicks with the real mouse reach the handlers bound with
// (4, 9) on the panel's own window and, through Qel0EventKind, on a skinned
// dialog; disabled parts stay quiet; Panel1's gesture sends 19.
#include <string.h>

#include <algorithm>
#include <vector>

#include "tests/standins_ui/UiFixture.h"

// The codes a button sends to its handler for a click with the mouse, in
// order, leaving out the hover and leave that depend on where the pointer
// came from.
std::vector<int> ClickCodes(const EventLog& log) {
    std::vector<int> codes;
    for (const EventLog::Entry& e : log.entries) {
        if (e.event != kStandinEventHover && e.event != kStandinEventLeave) {
            codes.push_back(e.event);
        }
    }
    return codes;
}

// Each button reports a click with 1000 to its own handler, after the press
// and the release a real button reports too, each with the part as control
// and no data; the binding table and its names may go right after (4, 9).
TEST_P(UiHostTest, ButtonClickSendsClickToItsHandler) {
    SkinnedWindow panel(GetParam(), m_owner, L"text.vui");
    ASSERT_TRUE(panel.ok());
    EventLog okLog, cancelLog, closeLog;
    {
        char names[3][32];
        strcpy(names[0], "Button_OK");
        strcpy(names[1], "Button_Cancel");
        strcpy(names[2], "Button_Close");
        ButtonCallbackEntry table[3] = {{names[0], &EventLog::Proc, &okLog},
                                        {names[1], &EventLog::Proc, &cancelLog},
                                        {names[2], &EventLog::Proc, &closeLog}};
        EXPECT_EQ(FwInvoke(panel.root(), kFwRootBindEvents, 3, table), 1);
        memset(names, 'x', sizeof(names));
        memset(table, 0, sizeof(table));
    }
    struct Case {
        const char* part;
        EventLog* log;
    };
    const Case cases[] = {{"Button_OK", &okLog}, {"Button_Cancel", &cancelLog}, {"Button_Close", &closeLog}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        POINT at = PartCenter(panel.root(), c.part);
        Click(at.x, at.y);
        EXPECT_EQ(ClickCodes(*c.log), (std::vector<int>{kStandinEventPress, kStandinEventRelease, kQelEventClick}));
        for (const EventLog::Entry& e : c.log->entries) {
            EXPECT_EQ(e.control, panel.Part(c.part));
            EXPECT_EQ(e.data, nullptr);
        }
        c.log->Clear();
    }
    EXPECT_TRUE(ClickCodes(okLog).empty() && ClickCodes(cancelLog).empty() && ClickCodes(closeLog).empty())
        << "a click reached another button's handler";
    EXPECT_EQ(QelStandinLiveEvents(), 0);
    EXPECT_EQ(GetWindowLongPtrW(panel.window(), GWLP_USERDATA),
              panel.host() == Host::kPanel ? SkinnedWindow::kUserData : reinterpret_cast<LONG_PTR>(&panel));
}

// (3, 10) 0 disables the part's control: a click does nothing until (3, 10)
// 1 enables it again.
TEST_P(UiHostTest, DisabledButtonStaysQuiet) {
    SkinnedWindow panel(GetParam(), m_owner, L"text.vui");
    ASSERT_TRUE(panel.ok());
    EventLog log;
    Bind(panel.root(), {"Button_OK"}, &log);
    FwHandle ok = panel.Part("Button_OK");
    POINT at = PartCenter(panel.root(), "Button_OK");

    EXPECT_EQ(FwInvoke(ok, kFwControlEnable, 0), 1);
    EXPECT_FALSE(IsWindowEnabled(QelStandinPartWindow(ok)));
    Click(at.x, at.y);
    EXPECT_TRUE(log.entries.empty());

    EXPECT_EQ(FwInvoke(ok, kFwControlEnable, 1), 1);
    EXPECT_TRUE(IsWindowEnabled(QelStandinPartWindow(ok)));
    Click(at.x, at.y);
    EXPECT_EQ(ClickCodes(log), (std::vector<int>{kStandinEventPress, kStandinEventRelease, kQelEventClick}));
}

// The pointer coming over a button and going, and a press dragged off the
// button before the release: the handler hears hover, leave, press and
// release, and no click.
TEST_P(UiHostTest, ButtonSendsHoverAndPressWithoutAClick) {
    SkinnedWindow panel(GetParam(), m_owner, L"text.vui");
    ASSERT_TRUE(panel.ok());
    EventLog log;
    Bind(panel.root(), {"Button_OK"}, &log);
    HWND ok = PartWindow(panel.root(), "Button_OK");
    RECT rc;
    GetWindowRect(ok, &rc);
    MoveMouseTo(rc.left - 20, (rc.top + rc.bottom) / 2);
    PumpMessagesFor(50);
    log.Clear();
    MoveMouseTo((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    PumpMessagesFor(50);
    MoveMouseTo(rc.left - 20, (rc.top + rc.bottom) / 2);
    PumpMessagesFor(50);
    MoveMouseTo((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    PumpMessagesFor(50);
    MouseDown();
    PumpMessagesFor(50);
    MoveMouseTo(rc.left - 20, (rc.top + rc.bottom) / 2);
    PumpMessagesFor(50);
    MouseUp();
    PumpMessagesFor(50);
    std::vector<int> codes;
    for (const EventLog::Entry& e : log.entries) {
        codes.push_back(e.event);
    }
    ASSERT_GE(codes.size(), 5u);
    EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + 5),
              (std::vector<int>{kStandinEventHover, kStandinEventLeave, kStandinEventHover, kStandinEventPress,
                                kStandinEventRelease}));
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kQelEventClick), 0);
}

// A double click on Panel1 (outside the buttons lying on it) sends 19, the
// dismiss gesture; a single click sends nothing.
TEST_P(UiHostTest, PanelDoubleClickSendsDismiss) {
    SkinnedWindow panel(GetParam(), m_owner, L"text.vui");
    ASSERT_TRUE(panel.ok());
    EventLog log;
    Bind(panel.root(), {"Panel1"}, &log);
    HWND panel1 = PartWindow(panel.root(), "Panel1");
    POINT at = ClientToScreenPoint(panel1, 30, 20);
    Click(at.x, at.y);
    EXPECT_TRUE(log.entries.empty());
    PumpMessagesFor(GetDoubleClickTime() + 50);
    DoubleClick(at.x, at.y);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].event, kQelEventPanelClose);
    EXPECT_EQ(log.entries[0].control, panel.Part("Panel1"));
}

INSTANTIATE_TEST_SUITE_P(BothHosts, UiHostTest, ::testing::Values(Host::kPanel, Host::kDialog),
                         [](const ::testing::TestParamInfo<Host>& info) { return std::string(HostName(info.param)); });

// Messages that do not concern a surface give no event, and ending such a
// non-event (or none at all) is harmless.
TEST_F(UiTest, EventKindLeavesOtherMessagesAlone) {
    SkinnedWindow notice(Host::kDialog, m_owner, L"CharacterLimit.vui");
    ASSERT_TRUE(notice.ok());
    const MessageRecord others[] = {
        {m_owner, WM_PAINT, 0, 0},                             // a window without a surface
        {notice.window(), WM_COMMAND, IDOK, 0},                // a command that is no part's
        {notice.window(), WM_MOUSEMOVE, 0, MAKELPARAM(5, 5)},  // no drag under way
        {notice.window(), WM_TIMER, 7, 0},
    };
    for (const MessageRecord& m : others) {
        MessageRecord copy = m;
        void* event = reinterpret_cast<void*>(1);
        EXPECT_EQ(Qel0EventKind(&copy, &event), 0) << m.message;
        EXPECT_EQ(event, nullptr);
        EXPECT_EQ(Qel0DispatchEvent(&event), 0);
        Qel0EndUseEvent(&event);
    }
    Qel0EndUseEvent(nullptr);
    void* none = nullptr;
    EXPECT_EQ(Qel0EventKind(nullptr, &none), 0);
    EXPECT_EQ(QelStandinLiveEvents(), 0);

    // A part's click, made into an event by hand, is delivered once per
    // dispatch and freed by its end.
    EventLog log;
    Bind(notice.root(), {"Button_OK"}, &log);
    HWND ok = PartWindow(notice.root(), "Button_OK");
    MessageRecord click = {notice.window(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(ok), BN_CLICKED),
                           reinterpret_cast<LPARAM>(ok)};
    void* event = nullptr;
    ASSERT_NE(Qel0EventKind(&click, &event), 0);
    EXPECT_EQ(QelStandinLiveEvents(), 1);
    Qel0DispatchEvent(&event);
    Qel0EndUseEvent(&event);
    EXPECT_EQ(event, nullptr);
    EXPECT_EQ(log.entries.size(), 1u);
}
