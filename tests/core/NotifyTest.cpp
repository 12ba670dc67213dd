// The listener list of the plug-in object: order, stop on non-zero, counts,
// duplicates, and listeners added during a notification; and the object's
// life cycle as the host sees it (white-box: the object is linked in).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/AddTextPlugin.h"
#include "platform/Module.h"
#include "standins/kytext/kytext_standin.h"
#include "standins/qel/standin_api.h"
#include "tests/support/StandinChecks.h"

namespace {

// Shared log of one test: each call adds "name:code:data" or "name:code:null", so comparing one
// vector checks order, codes and data together.
struct Recorder {
    std::vector<std::string> calls;
};

// The address of a Listener is the context given to AddListener, so it must stay put and alive for
// as long as notifications can reach it.
struct Listener {
    Recorder* recorder;
    std::string name;
    int result;
    CAddTextPlugin* addOnCall = nullptr;  // registers `late` from inside the call
    Listener* late = nullptr;
};

// Gets its Listener back from the context and logs the call before adding `late`, so the log keeps
// call order.
int __cdecl RecordingProc(void* data, int code, void* context) {
    Listener* self = static_cast<Listener*>(context);
    self->recorder->calls.push_back(self->name + ":" + std::to_string(code) + (data ? ":data" : ":null"));
    if (self->addOnCall) {
        self->addOnCall->AddListener(RecordingProc, self->late);
        // Cleared so that `late` is registered once; otherwise each later notification would add
        // it again.
        self->addOnCall = nullptr;
    }
    // Zero lets the next listener run; any other value ends the round and becomes Notify's return
    // value.
    return self->result;
}

class Notifications : public ::testing::Test {
protected:
    // The module handle is set before the object is made and cleared only after it is released, so
    // it is valid for the object's whole life.
    void SetUp() override {
        g_hInstance = GetModuleHandleW(nullptr);
        plugin = static_cast<CAddTextPlugin*>(CVelAddText::Instance());
        ASSERT_NE(plugin, nullptr);
    }
    void TearDown() override {
        CVelAddText::DeInstance();
        g_hInstance = nullptr;
        ExpectNoStandinViolations();
    }
    CAddTextPlugin* plugin = nullptr;
    Recorder rec;
};

}  // namespace

TEST_F(Notifications, NoListenersCallsNothing) { EXPECT_EQ(plugin->Notify(nullptr, TEXT_NOTIFY_CANCEL), 0); }

TEST_F(Notifications, ResultsAndOrder) {
    struct Case {
        const char* name;
        std::vector<int> results;
        int expectedReturn;
        size_t expectedCalls;
    };
    // With no stop, Notify returns how many listeners it called: three zeros give 3. A non-zero
    // result comes back as it is: {0, -1, 0} gives -1 after two calls. Since 5 could also be a
    // count, the calls are checked separately.
    const Case cases[] = {
        {"all zero", {0, 0, 0}, 3, 3},
        {"first stops", {5, 0}, 5, 1},
        {"middle stops", {0, -1, 0}, -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, because the old list would still point to the previous
        // case's destroyed listeners. `plugin` must be fetched again, as the old pointer dangles.
        CVelAddText::DeInstance();
        plugin = static_cast<CAddTextPlugin*>(CVelAddText::Instance());
        Recorder r;
        std::vector<Listener> listeners;
        listeners.reserve(c.results.size());
        for (size_t i = 0; i < c.results.size(); ++i) {
            listeners.push_back(Listener{&r, "L" + std::to_string(i), c.results[i]});
        }
        // Addresses are taken only once the vector is full, since growth could move the elements.
        for (Listener& l : listeners) {
            EXPECT_EQ(plugin->AddListener(RecordingProc, &l), 1);
        }
        EXPECT_EQ(plugin->Notify(nullptr, TEXT_NOTIFY_CANCEL), c.expectedReturn);
        ASSERT_EQ(r.calls.size(), c.expectedCalls);
        for (size_t i = 0; i < r.calls.size(); ++i) {
            EXPECT_EQ(r.calls[i], "L" + std::to_string(i) + ":196607:null");
        }
    }
}

// The codes are spelled out as numbers, so a changed constant fails here. The listener only tests
// the data for null, so the settings' address can serve as a handle.
TEST_F(Notifications, WrappersSendCodesAndData) {
    Listener l{&rec, "L", 0};
    plugin->AddListener(RecordingProc, &l);
    TextSettings settings = {};
    plugin->NotifyOk(&settings);
    plugin->NotifyCancel();
    plugin->NotifyPreview(&settings);
    plugin->NotifyBackground(reinterpret_cast<FwHandle>(&settings));
    const std::vector<std::string> expected = {"L:131071:data", "L:196607:null", "L:327679:data", "L:16777216:data"};
    EXPECT_EQ(rec.calls, expected);
}

TEST_F(Notifications, DuplicatePairIsCalledTwice) {
    Listener l{&rec, "L", 0};
    plugin->AddListener(RecordingProc, &l);
    plugin->AddListener(RecordingProc, &l);
    // The return value counts calls, not distinct listeners, so one pair registered twice gives 2.
    EXPECT_EQ(plugin->Notify(nullptr, TEXT_NOTIFY_CANCEL), 2);
    EXPECT_EQ(rec.calls.size(), 2u);
}

TEST_F(Notifications, ListenerAddedDuringNotificationWaitsForTheNext) {
    Listener late{&rec, "late", 0};
    Listener first{&rec, "first", 0, plugin, &late};
    plugin->AddListener(RecordingProc, &first);
    // The list grows to two during this call, yet the result is 1: the newcomer is neither called
    // nor counted until the next round.
    EXPECT_EQ(plugin->Notify(nullptr, TEXT_NOTIFY_CANCEL), 1);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"first:196607:null"}));
    rec.calls.clear();
    EXPECT_EQ(plugin->Notify(nullptr, TEXT_NOTIFY_CANCEL), 2);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"first:196607:null", "late:196607:null"}));
}

TEST_F(Notifications, NullCallbackIsSkipped) {
    Listener l{&rec, "L", 0};
    // The null entry is placed first, so `l` is reached only if it is passed over rather than
    // ending the round.
    plugin->AddListener(nullptr, nullptr);
    plugin->AddListener(RecordingProc, &l);
    plugin->Notify(nullptr, TEXT_NOTIFY_CANCEL);
    EXPECT_EQ(rec.calls.size(), 1u);
}

TEST_F(Notifications, FreshInstanceHasEmptyListAndRestartedEngine) {
    Listener l{&rec, "L", 0};
    plugin->AddListener(RecordingProc, &l);
    // Starts and stops are running totals, so they are compared with this snapshot, taken while
    // the fixture's object lives; live text objects are compared outright, 0 without the object
    // and 1 with it.
    KyStandinCounters before;
    KyStandinGetCounters(&before);

    CVelAddText::DeInstance();
    KyStandinCounters between;
    KyStandinGetCounters(&between);
    EXPECT_EQ(between.stops, before.stops + 1);
    EXPECT_EQ(between.liveTextObjects, 0);

    plugin = static_cast<CAddTextPlugin*>(CVelAddText::Instance());
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->ListenerCount(), 0u);
    KyStandinCounters after;
    KyStandinGetCounters(&after);
    EXPECT_EQ(after.starts, before.starts + 1);
    EXPECT_EQ(after.liveTextObjects, 1);
    EXPECT_EQ(plugin->Notify(nullptr, TEXT_NOTIFY_CANCEL), 0);
}

TEST_F(Notifications, RejectedShowPanelExKeepsParent) {
    HWND fake = reinterpret_cast<HWND>(0x1234);
    // A parent that is not a window: the panel cannot open, but the parent is
    // recorded as given.
    EXPECT_EQ(plugin->ShowPanelEx(fake, nullptr, nullptr), 1);
    EXPECT_EQ(plugin->GetParentWindow(), fake);
    // A null parent returns 0 and leaves the recorded one in place.
    EXPECT_EQ(plugin->ShowPanelEx(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(plugin->GetParentWindow(), fake);
}

TEST_F(Notifications, PanelReadsDefaultTextAtConstruction) {
    EXPECT_STREQ(plugin->Panel().DefaultText(), L"Type your text here");
    EXPECT_STREQ(plugin->Panel().Working().pszText, L"Type your text here");
    // Before anything is committed the text is a null pointer, not an empty string, while the
    // working copy already holds the default.
    EXPECT_EQ(plugin->Panel().Committed().pszText, nullptr);
}
