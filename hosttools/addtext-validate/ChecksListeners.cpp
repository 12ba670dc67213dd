// The listener list as a host sees it through the panel's notifications:
// the background notification when the panel opens, cancel on Escape, OK on
// Enter.
#include <memory>

#include "hosttools/addtext-validate/Checks.h"
#include "hosttools/addtext-validate/HostWindow.h"
#include "hosttools/addtext-validate/PanelDriver.h"
#include "hosttools/addtext-validate/Plugin.h"
#include "hosttools/addtext-validate/Recorder.h"
#include "hosttools/addtext-validate/Standins.h"

namespace {

// A plug-in object with a host window and a log, for one check.
struct ListenerBench {
    explicit ListenerBench(const ValidatorContext& ctx) : lib(ctx.pluginPath), log(host.Handle()), session(lib) {}

    // Opens the panel; the panel window or null.
    HWND Open() {
        // The answer of ShowPanelEx is not looked at: the panel counts as open when its window is
        // found. CheckReentrant reads the background notifications as soon as this returns, so
        // they must come during the call.
        session.Object().ShowPanelEx(host.Handle(), nullptr, nullptr);
        return FindPanelWindow(host.Handle());
    }

    // The order of these members matters. The log takes the host's handle, so the host is built
    // before it; the session is built last and so destroyed first, while the library, the host
    // window and the log still exist.
    PluginLibrary lib;
    HostWindow host;
    NotificationLog log;
    PluginSession session;
};

// Registration order and duplicates: A, B, A, C are called in that order
// for each notification, background and cancel alike; cancel carries null.
CheckResult CheckOrder(const ValidatorContext& ctx) {
    CheckResult r;
    ListenerBench bench(ctx);
    if (!SessionStarted(bench.session, &r)) {
        return r;
    }
    Listener a(&bench.log, 1), b(&bench.log, 2), c(&bench.log, 3);
    // A goes in twice and each call must answer 1, the repeated one too. The list has to keep both
    // entries, which is why the expected sequence has four numbers, 1 2 1 3, for three listeners.
    for (Listener* l : {&a, &b, &a, &c}) {
        if (bench.session.Object().AddListener(Listener::Proc, l) != 1) {
            r.Fail("AddListener did not answer 1");
        }
    }
    HWND panel = bench.Open();
    if (!panel) {
        r.Fail("the panel did not open");
        return r;
    }
    // The log is read only after this, because cancel is not sent until Escape closes the panel.
    ClosePanelBy(panel, CloseWay::EscapeKey);
    const struct {
        int code;
        const char* name;
    } codes[] = {{TEXT_NOTIFY_BACKGROUND, "background"}, {TEXT_NOTIFY_CANCEL, "cancel"}};
    for (const auto& c : codes) {
        const std::string seq = bench.log.Sequence(c.code);
        if (seq != "1 2 1 3") {
            r.Fail(Format("%s went to listeners %s, want 1 2 1 3", c.name, seq.c_str()));
        }
    }
    // Holds the data of the previous background notification. Comparing each one with its
    // predecessor is enough to show that all calls got the same non-null pointer.
    void* background = nullptr;
    for (const Notification& n : bench.log.All()) {
        if (n.code == TEXT_NOTIFY_CANCEL && n.data) {
            r.Fail("cancel carried data, not null");
        }
        if (n.code == TEXT_NOTIFY_BACKGROUND) {
            if (!n.data || (background && n.data != background)) {
                r.Fail("the background notification's control differs between listeners or is null");
            }
            background = n.data;
        }
    }
    r.Note("A B A C called in registration order for background and cancel; cancel carries null");
    return r;
}

// A non-zero return value stops the notification at that listener; the panel
// still closes. Each case is a fresh object, whose list starts empty.
CheckResult CheckStop(const ValidatorContext& ctx) {
    CheckResult r;
    struct Case {
        int results[3];
        int count;
        const char* expected;
    };
    // The expected sequence runs up to and including the first listener with a non-zero result.
    // With 0, 5, 0 listener 2 answers 5, so listener 3 is not called and the sequence is "1 2"; -1
    // shows that a negative answer stops it as well.
    const Case cases[] = {
        {{0, 5, 0}, 3, "1 2"},
        {{-1, 0, 0}, 3, "1"},
        {{0, 0, 1}, 3, "1 2 3"},
        {{0, 0, 0}, 3, "1 2 3"},
    };
    // The library stays loaded across the cases. A listener list that outlived its object would
    // therefore show up from the second case on as extra numbers in the sequence.
    PluginLibrary lib(ctx.pluginPath);
    HostWindow host;
    NotificationLog log(host.Handle());
    for (const Case& c : cases) {
        // All cases write to one log, so the mark limits the sequences below to this case's
        // notifications.
        const size_t mark = log.Size();
        // Declared before the session so that the listeners are destroyed after it: the plug-in
        // object holds raw pointers to them. Holding them by unique_ptr keeps those addresses
        // valid when the vector grows.
        std::vector<std::unique_ptr<Listener>> listeners;
        PluginSession session(lib);
        if (!SessionStarted(session, &r)) {
            return r;
        }
        for (int i = 0; i < c.count; ++i) {
            listeners.push_back(std::make_unique<Listener>(&log, i + 1, c.results[i]));
            session.Object().AddListener(Listener::Proc, listeners.back().get());
        }
        session.Object().ShowPanelEx(host.Handle(), nullptr, nullptr);
        HWND panel = FindPanelWindow(host.Handle());
        if (!panel) {
            r.Fail("the panel did not open");
            return r;
        }
        ClosePanelBy(panel, CloseWay::EscapeKey);
        const std::string label = Format("answers %d %d %d", c.results[0], c.results[1], c.results[2]);
        // A listener gives the same answer to both codes, so one expected sequence serves for
        // both.
        for (int code : {TEXT_NOTIFY_BACKGROUND, TEXT_NOTIFY_CANCEL}) {
            const std::string seq = log.Sequence(code, mark);
            if (seq != c.expected) {
                r.Fail(Format("%s: %s went to %s, want %s", label.c_str(), NotificationName(code), seq.c_str(),
                              c.expected));
            }
        }
        if (IsWindow(panel)) {
            r.Fail(label + ": the panel stayed open after Escape");
            // Gets rid of the leftover panel, so that the next case does not find this window in
            // place of its own.
            PostMessageW(panel, WM_CLOSE, 0, 0);
            PumpMessagesFor(50);
        }
    }
    r.Note("the first non-zero answer stops each notification; the panel closes anyway; a new object has no listeners");
    return r;
}

// Calls back into the plug-in from inside notifications: listeners added
// while one runs (enough to make the list grow several times) are first
// called by the next notification, and RenderText works from inside the
// background and OK notifications.
CheckResult CheckReentrant(const ValidatorContext& ctx) {
    CheckResult r;
    ListenerBench bench(ctx);
    if (!SessionStarted(bench.session, &r)) {
        return r;
    }
    const PluginObject plugin = bench.session.Object();
    const int kAdded = 64;
    std::vector<std::unique_ptr<Listener>> added;
    for (int i = 0; i < kAdded; ++i) {
        added.push_back(std::make_unique<Listener>(&bench.log, 100 + i));
    }
    Listener host(&bench.log, 1);
    int renders = 0, images = 0;
    wchar_t ownText[] = L"Inside";
    // Runs inside the plug-in's calls to the listener, during the opening for background and
    // during the closing for OK.
    host.action = [&](const Notification& n) {
        // The count is 1 only if the notification is logged before the action runs. It also keeps
        // the 64 listeners from being registered again by a later background notification.
        if (n.code == TEXT_NOTIFY_BACKGROUND && bench.log.Count(TEXT_NOTIFY_BACKGROUND) == 1) {
            for (auto& l : added) {
                plugin.AddListener(Listener::Proc, l.get());
            }
            // The background notification's data is a control, not a settings record, so this
            // render needs settings of its own; the OK branch renders the record it is given.
            TextSettings own = DefaultSettings(ownText);
            ++renders;
            ImageRef image(plugin.RenderText(&own, 0, 0, 0, 24));
            images += image ? 1 : 0;
        }
        if (n.code == TEXT_NOTIFY_OK && n.data) {
            for (int depth : {24, 8}) {
                ++renders;
                ImageRef image(plugin.RenderText(static_cast<const TextSettings*>(n.data), 5, 5, 0, depth));
                images += image ? 1 : 0;
            }
        }
    };
    plugin.AddListener(Listener::Proc, &host);
    HWND panel = bench.Open();
    if (!panel) {
        r.Fail("the panel did not open");
        return r;
    }
    // Only the host listener was registered when the panel opened. A plug-in that walked the
    // growing list would give "1 100 101" and so on here.
    if (bench.log.Sequence(TEXT_NOTIFY_BACKGROUND) != "1") {
        r.Fail("listeners added during the background notification were called by it: " +
               bench.log.Sequence(TEXT_NOTIFY_BACKGROUND));
    }
    ClosePanelBy(panel, CloseWay::EnterKey);
    // Builds "1 100 101" up to 163: the host listener first, then the added ones in the order they
    // were registered.
    std::string want = "1";
    for (int i = 0; i < kAdded; ++i) {
        want += " " + std::to_string(100 + i);
    }
    const std::string seq = bench.log.Sequence(TEXT_NOTIFY_OK);
    // The full sequence is 257 characters long, so a fault quotes only its first 60.
    if (seq != want) {
        r.Fail("OK after the additions went to " + seq.substr(0, 60) + (seq.size() > 60 ? "..." : "") +
               ", want 1 100 ... 163");
    }
    // One render in the background notification and two in OK, at 24 and 8 bits, make 3. Comparing
    // only images with renders would pass at 0 of 0 if neither branch had run.
    if (images != renders || renders != 3) {
        r.Fail(Format("RenderText from inside notifications: %d images for %d calls (want 3 of 3)", images, renders));
    }
    r.Note(Format("%d listeners added inside a notification called from the next one; %d renders inside", kAdded,
                  renders));
    return r;
}

}  // namespace

// Each check loads the library and makes its own host window, log and session, so any selection of
// them can run alone.
void RunListenerChecks(const ValidatorContext& ctx, Report& report) {
    if (ctx.Selected("listeners-order")) {
        report.Add("listeners-order", CheckOrder(ctx));
    }
    if (ctx.Selected("listeners-stop")) {
        report.Add("listeners-stop", CheckStop(ctx));
    }
    if (ctx.Selected("listeners-reentrant")) {
        report.Add("listeners-reentrant", CheckReentrant(ctx));
    }
}
