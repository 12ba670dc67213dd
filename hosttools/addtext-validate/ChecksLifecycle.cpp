// Load, Instance, render, DeInstance and unload, again and again: each round
// must start and stop the text engine once and leave nothing behind.
#include "hosttools/addtext-validate/Checks.h"
#include "hosttools/addtext-validate/Crash.h"
#include "hosttools/addtext-validate/Plugin.h"
#include "hosttools/addtext-validate/Resources.h"
#include "hosttools/addtext-validate/Standins.h"

namespace {

const int kRounds = 100;

// One life of the object in a library that stays loaded: a listener, a
// render at each depth, and renders that end early (no text, a size the
// engine refuses, an unsupported depth), nothing kept.
Status RunLife(PluginLibrary& lib) {
    PluginSession session(lib);
    if (!session.Started()) {
        return session.StartStatus();
    }
    const PluginObject plugin = session.Object();
    wchar_t text[] = L"Life";
    TextSettings settings = DefaultSettings(text);
    plugin.AddListener(nullptr, nullptr);
    for (int depth : {24, 8}) {
        ImageRef image(plugin.RenderText(&settings, 0, 0, 0, depth));
        if (!image) {
            return Status::Faulty(Format("RenderText at %d bits gave null", depth));
        }
    }
    TextSettings noText = settings, noSize = settings;
    noText.pszText = nullptr;
    noSize.nFontSize = 0;
    ImageRef a(plugin.RenderText(&noText, 0, 0, 0, 24));
    ImageRef b(plugin.RenderText(&noSize, 0, 0, 0, 8));
    ImageRef c(plugin.RenderText(&settings, 0, 0, 0, 32));
    return Status();
}

// One round; a failure saying how the plug-in misbehaved.
Status RunRound(const std::wstring& path) {
    const StandinApi& api = Standins();
    const long firstObject = api.nextObjectSerial ? api.nextObjectSerial() : 0;
    PluginLibrary lib(path);
    if (!lib.Loaded()) {
        return lib.LoadStatus();
    }
    {
        PluginSession session(lib);
        if (!session.Started()) {
            return session.StartStatus();
        }
        wchar_t text[] = L"Round";
        TextSettings settings = DefaultSettings(text);
        ImageRef image(session.Object().RenderText(&settings, 0, 0, 0, 24));
        if (!image) {
            return Status::Faulty("RenderText gave null");
        }
    }
    lib.Free();
    if (GetModuleHandleW(path.c_str())) {
        return Status::Faulty("the plug-in stayed loaded after FreeLibrary");
    }
    if (GetModuleHandleW(L"Res_Lorvane.dll")) {
        return Status::Faulty("Res_Lorvane.dll stayed loaded after the plug-in was unloaded");
    }
    // With the plug-in gone, no framework reference it took may be held
    // (the framework records each as a violation).
    if (api.checkCallerReferences && api.checkCallerReferences(firstObject) > 0) {
        return Status::Faulty("framework references still held after the unload");
    }
    return Status();
}

CheckResult CheckLifecycle(const ValidatorContext& ctx) {
    CheckResult r;
    if (GetModuleHandleW(ctx.pluginPath.c_str())) {
        r.Fail("the plug-in is already loaded: its unloads could not be seen");
        return r;
    }
    // The first round may make what the system keeps for the process (fonts,
    // the display driver's objects): the account starts after it.
    SetActivity("lifecycle: warm-up round");
    const Status warmUp = RunRound(ctx.pluginPath);
    if (!warmUp.Ok()) {
        r.Fail("warm-up round: " + warmUp.Message());
        return r;
    }
    const ResourceSnapshot before = TakeSnapshot();
    for (int round = 1; round <= kRounds; ++round) {
        SetActivity("lifecycle: round %d of %d", round, kRounds);
        const Status done = RunRound(ctx.pluginPath);
        if (!done.Ok()) {
            r.Fail(Format("round %d: %s", round, done.Message().c_str()));
            return r;
        }
        if (before.engineStarts < 0) {
            continue;
        }
        const ResourceSnapshot now = TakeSnapshot();
        if (now.engineStarts - before.engineStarts != round || now.engineStops - before.engineStops != round) {
            r.Fail(Format("after round %d the engine was started %ld and stopped %ld times (want %d each)", round,
                          now.engineStarts - before.engineStarts, now.engineStops - before.engineStops, round));
            return r;
        }
    }
    const ResourceSnapshot after = TakeSnapshot();
    const std::string left = DescribeLeftovers(before, after);
    if (!left.empty()) {
        r.Fail(Format("after %d rounds: %s", kRounds, left.c_str()));
        return r;
    }

    // Lives of the object within one load: the process heaps must come back
    // to the same blocks, which shows any memory of the plug-in's own left
    // behind (unloading cannot be part of it: the static C++ runtime keeps a
    // little per load).
    ProcessHeapCount heapBefore, heapAfter;
    {
        PluginLibrary lib(ctx.pluginPath);
        SetActivity("lifecycle: first life within one load");
        const Status first = RunLife(lib);
        if (!first.Ok()) {
            r.Fail("life within one load: " + first.Message());
            return r;
        }
        heapBefore = CountProcessHeapBlocks();
        for (int life = 1; life <= kRounds; ++life) {
            SetActivity("lifecycle: life %d of %d within one load", life, kRounds);
            const Status lived = RunLife(lib);
            if (!lived.Ok()) {
                r.Fail(Format("life %d within one load: %s", life, lived.Message().c_str()));
                return r;
            }
        }
        heapAfter = CountProcessHeapBlocks();
    }
    ClearActivity();
    const std::string grown = DescribeHeapGrowth(heapBefore, heapAfter);
    if (!grown.empty()) {
        r.Fail(Format("after %d lives within one load: %s", kRounds, grown.c_str()));
        return r;
    }
    if (!before.HasCounters()) {
        r.Skip(Format("%d rounds ran; skipped: no stand-in counters", kRounds));
        return r;
    }
    r.Note(
        Format("%d rounds of load to unload: engine started and stopped %d times, no framework object, heap "
               "block, text object, GDI object or window left; %d lives within one load: %s",
               kRounds, kRounds, kRounds, ProcessHeapNote()));
    return r;
}

}  // namespace

void RunLifecycleChecks(const ValidatorContext& ctx, Report& report) {
    if (ctx.Selected("lifecycle")) {
        report.Add("lifecycle", CheckLifecycle(ctx));
    }
}
