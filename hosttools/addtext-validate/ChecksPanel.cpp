// The panel's life as the host sees it: many openings, each closed by one
// of the user's ways, with exactly one background and one closing
// notification each; a second opening while open; the object destroyed
// under an open panel.
#include <string.h>
#include <wchar.h>

#include "hosttools/addtext-validate/Checks.h"
#include "hosttools/addtext-validate/Crash.h"
#include "hosttools/addtext-validate/GuardedBlock.h"
#include "hosttools/addtext-validate/HostWindow.h"
#include "hosttools/addtext-validate/PanelDriver.h"
#include "hosttools/addtext-validate/Plugin.h"
#include "hosttools/addtext-validate/Recorder.h"
#include "hosttools/addtext-validate/Resources.h"
#include "hosttools/addtext-validate/Standins.h"

namespace {

const int kCycles = 200;

// A host's record for an opening, read-only in guarded memory, and what
// the confirmation must carry back.
class HostRecord {
public:
    // The text's room is taken at once: the cycles' account of the process
    // heaps must not see the validator's own memory change.
    HostRecord() : m_guarded(64) { m_text.reserve(64); }

    const TextSettings* Make(int cycle) {
        wchar_t text[64];
        swprintf(text, 64, L"Host text %d", cycle);
        m_text = text;
        TextSettings s = DefaultSettings(nullptr);
        wcscpy(s.szFaceName, cycle % 4 == 1 ? L"Courier New" : L"Times New Roman");
        s.nFontSize = 20 + cycle % 50;
        s.crTextColor = 0x00102030u + static_cast<uint32_t>(cycle);
        s.nShadowPercent = cycle % 101;
        s.nShadowX = cycle % 7 - 3;
        s.nShadowY = 3 - cycle % 5;
        m_expected = s;
        return m_guarded.Fill(s, &m_text);
    }

    // Empty when the OK record carries the fields and text given.
    std::string Compare(const Notification& n) const {
        const TextSettings& got = n.record;
        if (wcsncmp(got.szFaceName, m_expected.szFaceName, 32) != 0 || got.nFontSize != m_expected.nFontSize ||
            got.crTextColor != m_expected.crTextColor || got.nShadowPercent != m_expected.nShadowPercent ||
            got.nShadowX != m_expected.nShadowX || got.nShadowY != m_expected.nShadowY || got.cbSize != 108) {
            return "the OK record does not hold the fields the host opened with";
        }
        if (n.textNull || n.text != m_text) {
            return "the OK record's text is \"" + Utf8(n.text) + "\", not the host's \"" + Utf8(m_text) + "\"";
        }
        return std::string();
    }

private:
    GuardedSettings m_guarded;
    TextSettings m_expected = {};
    std::wstring m_text;
};

struct PanelBench {
    explicit PanelBench(const ValidatorContext& ctx)
        : lib(ctx.pluginPath), log(host.Handle()), listener(&log, 1), session(lib) {
        if (session.Started()) {
            session.Object().AddListener(Listener::Proc, &listener);
        }
    }

    PluginLibrary lib;
    HostWindow host;
    NotificationLog log;
    Listener listener;
    PluginSession session;
};

// One opening and closing; a Faulty failure on the first fault of the
// plug-in, a System one when the closing way could not be used.
Status Cycle(PanelBench& bench, const CloseWayInfo& way, const TextSettings* settings, const HostRecord* record) {
    // Only this cycle's notifications count, and the log must not grow: the
    // process heaps are compared across all cycles.
    bench.log.Clear();
    const size_t mark = 0;
    const HWND host = bench.host.Handle();
    if (bench.session.Object().ShowPanelEx(host, settings, nullptr) != 1) {
        return Status::Faulty("ShowPanelEx did not answer 1");
    }
    if (bench.log.Count(TEXT_NOTIFY_BACKGROUND, mark) != 1) {
        return Status::Faulty(
            Format("%d background notifications during ShowPanelEx", bench.log.Count(TEXT_NOTIFY_BACKGROUND, mark)));
    }
    size_t windows = 0;
    HWND panel = FindPanelWindow(host, &windows);
    if (!panel) {
        return Status::Faulty(Format("%u panel windows after opening", static_cast<unsigned>(windows)));
    }
    const Status closed = ClosePanelBy(panel, way.way);
    if (!closed.Ok()) {
        return closed;
    }
    if (IsWindow(panel)) {
        PostMessageW(panel, WM_CLOSE, 0, 0);
        PumpMessagesFor(50);
        return Status::Faulty(std::string(way.name) + " left the panel open");
    }
    const int ok = bench.log.Count(TEXT_NOTIFY_OK, mark);
    const int cancel = bench.log.Count(TEXT_NOTIFY_CANCEL, mark);
    const int wantOk = way.expectedCode == TEXT_NOTIFY_OK ? 1 : 0;
    if (ok != wantOk || cancel != 1 - wantOk) {
        return Status::Faulty(Format("%s gave %d OK and %d cancel notifications", way.name, ok, cancel));
    }
    if (bench.log.Count(TEXT_NOTIFY_BACKGROUND, mark) != 1 || bench.log.Count(TEXT_NOTIFY_PREVIEW, mark) != 0) {
        return Status::Faulty(std::string("more than the closing notification after ") + way.name);
    }
    const Notification& closing = bench.log.All().back();
    if (closing.panelWindows != 1) {
        return Status::Faulty(std::string("the panel window was already gone when ") + way.name + " was reported");
    }
    if (closing.code == TEXT_NOTIFY_OK && record) {
        const std::string differs = record->Compare(closing);
        return differs.empty() ? Status() : Status::Faulty(differs);
    }
    return Status();
}

CheckResult CheckCycles(const ValidatorContext& ctx) {
    CheckResult r;
    PanelBench bench(ctx);
    if (!SessionStarted(bench.session, &r)) {
        return r;
    }
    std::vector<const CloseWayInfo*> ways;
    std::string missing;
    for (int i = 0; i < kCloseWayCount; ++i) {
        if (CloseWayAvailable(kCloseWays[i].way)) {
            ways.push_back(&kCloseWays[i]);
        } else {
            missing += (missing.empty() ? "" : ", ") + std::string(kCloseWays[i].name);
        }
    }
    HostRecord record;
    // The first opening makes what lives as long as the library (window
    // classes, the monitor list): the account starts after it.
    SetActivity("panel-cycles: warm-up opening");
    const Status warmUp = Cycle(bench, *ways[0], nullptr, nullptr);
    if (!warmUp.Ok()) {
        r.Fail("warm-up: " + warmUp.Message());
        return r;
    }
    const ResourceSnapshot before = TakeSnapshot();
    const ProcessHeapCount heapBefore = CountProcessHeapBlocks();
    const PanelInputCounts input = PanelInput();
    for (int i = 0; i < kCycles; ++i) {
        const CloseWayInfo& way = *ways[static_cast<size_t>(i) % ways.size()];
        // Without the host's settings the panel opens with OK disabled until
        // the text is edited: the OK button is only clicked on openings with
        // a text.
        const bool withSettings = way.way == CloseWay::OkButton || (i / static_cast<int>(ways.size())) % 2 == 1;
        SetActivity("panel-cycles: cycle %d of %d, closed by %s, %s", i + 1, kCycles, way.name,
                    withSettings ? "host settings" : "no settings");
        const TextSettings* settings = withSettings ? record.Make(i) : nullptr;
        const Status cycle = Cycle(bench, way, settings, withSettings ? &record : nullptr);
        if (!cycle.Ok()) {
            r.Fail(Format("cycle %d (%s, %s): %s", i + 1, way.name, withSettings ? "host settings" : "no settings",
                          cycle.Message().c_str()));
            return r;
        }
    }
    ClearActivity();
    const std::string left = DescribeLeftovers(before, TakeSnapshot());
    if (!left.empty()) {
        r.Fail(Format("after %d cycles: %s", kCycles, left.c_str()));
        return r;
    }
    bench.log.Clear();
    const std::string grown = DescribeHeapGrowth(heapBefore, CountProcessHeapBlocks());
    if (!grown.empty()) {
        r.Fail(Format("after %d cycles: %s", kCycles, grown.c_str()));
        return r;
    }
    std::string used;
    for (const CloseWayInfo* w : ways) {
        used += (used.empty() ? "" : ", ") + std::string(w->name);
    }
    const PanelInputCounts& now = PanelInput();
    r.Note(Format("%d cycles by %s (%d keys typed, %d posted, %d clicks): one background and one closing "
                  "notification each; nothing left, %s",
                  kCycles, used.c_str(), now.typed - input.typed, now.posted - input.posted,
                  now.clicked - input.clicked, ProcessHeapNote()) +
           (missing.empty() ? "" : "; not available: " + missing));
    return r;
}

CheckResult CheckReopen(const ValidatorContext& ctx) {
    CheckResult r;
    PanelBench bench(ctx);
    if (!SessionStarted(bench.session, &r)) {
        return r;
    }
    const HWND host = bench.host.Handle();
    bench.session.Object().ShowPanelEx(host, nullptr, nullptr);
    bench.session.Object().ShowPanelEx(host, nullptr, nullptr);
    PumpMessagesFor(20);
    size_t windows = 0;
    HWND panel = FindPanelWindow(host, &windows);
    if (windows != 1) {
        r.Fail(Format("%u panel windows after opening twice", static_cast<unsigned>(windows)));
    }
    if (bench.log.Count(TEXT_NOTIFY_BACKGROUND) != 2) {
        r.Fail(Format("%d background notifications for two openings", bench.log.Count(TEXT_NOTIFY_BACKGROUND)));
    }
    const size_t mark = bench.log.Size();
    for (HWND w : OwnedWindows(host)) {
        ClosePanelBy(w, CloseWay::EscapeKey);
    }
    if (!OwnedWindows(host).empty()) {
        r.Fail("Escape left a panel window open");
    }
    if (panel && bench.log.Count(TEXT_NOTIFY_CANCEL, mark) != 1) {
        r.Fail(Format("Escape gave %d cancel notifications", bench.log.Count(TEXT_NOTIFY_CANCEL, mark)));
    }
    r.Note("a second ShowPanelEx while open keeps one window; Escape closes it with one cancel");
    return r;
}

// DeInstance under an open panel: the window goes without a notification
// and a parent the host had disabled is enabled again; a new object opens
// the panel as before.
CheckResult CheckTeardown(const ValidatorContext& ctx) {
    CheckResult r;
    PanelBench bench(ctx);
    if (!SessionStarted(bench.session, &r)) {
        return r;
    }
    const HWND host = bench.host.Handle();
    bench.session.Object().ShowPanelEx(host, nullptr, nullptr);
    HWND panel = FindPanelWindow(host);
    if (!panel) {
        r.Fail("the panel did not open");
        return r;
    }
    EnableWindow(host, FALSE);
    const size_t mark = bench.log.Size();
    bench.session.End();
    PumpMessagesFor(20);
    if (IsWindow(panel)) {
        r.Fail("DeInstance left the panel window");
    }
    if (bench.log.Size() != mark) {
        r.Fail(Format("DeInstance sent a %s notification", NotificationName(bench.log.All().back().code)));
    }
    if (!IsWindowEnabled(host)) {
        r.Fail("the parent stayed disabled");
        EnableWindow(host, TRUE);
    }
    PluginSession again(bench.lib);
    if (!SessionStarted(again, &r)) {
        return r;
    }
    again.Object().ShowPanelEx(host, nullptr, nullptr);
    HWND second = FindPanelWindow(host);
    if (!second) {
        r.Fail("a new object did not open the panel");
    } else {
        ClosePanelBy(second, CloseWay::WmClose);
    }
    if (bench.log.Size() != mark) {
        r.Fail("the old object's listener was called by the new object");
    }
    r.Note("DeInstance closes the open panel silently and re-enables its parent");
    return r;
}

}  // namespace

void RunPanelChecks(const ValidatorContext& ctx, Report& report) {
    if (ctx.Selected("panel-cycles")) {
        report.Add("panel-cycles", CheckCycles(ctx));
    }
    if (ctx.Selected("panel-reopen")) {
        report.Add("panel-reopen", CheckReopen(ctx));
    }
    if (ctx.Selected("panel-teardown")) {
        report.Add("panel-teardown", CheckTeardown(ctx));
    }
}
