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
bool RunLife(PluginLibrary& lib, std::string* why) {
    PluginSession session(lib);
    if (!session.Started()) {
        *why = session.Failure();
        return false;
    }
    const PluginObject plugin = session.Object();
    wchar_t text[] = L"Life";
    TextSettings settings = DefaultSettings(text);
    plugin.AddListener(nullptr, nullptr);
    for (int depth : {24, 8}) {
        ImageRef image(plugin.RenderText(&settings, 0, 0, 0, depth));
        if (!image) {
            *why = Format("RenderText at %d bits gave null", depth);
            return false;
        }
    }
    TextSettings noText = settings, noSize = settings;
    noText.pszText = nullptr;
    noSize.nFontSize = 0;
    ImageRef a(plugin.RenderText(&noText, 0, 0, 0, 24));
    ImageRef b(plugin.RenderText(&noSize, 0, 0, 0, 8));
    ImageRef c(plugin.RenderText(&settings, 0, 0, 0, 32));
    return true;
}

// One round; false with *why when the plug-in misbehaved.
bool RunRound(const std::wstring& path, std::string* why) {
    const StandinApi& api = Standins();
    const long firstObject = api.nextObjectSerial ? api.nextObjectSerial() : 0;
    PluginLibrary lib(path);
    if (!lib.Loaded()) {
        *why = lib.LoadFailure();
        return false;
    }
    {
        PluginSession session(lib);
        if (!session.Started()) {
            *why = session.Failure();
            return false;
        }
        wchar_t text[] = L"Round";
        TextSettings settings = DefaultSettings(text);
        ImageRef image(session.Object().RenderText(&settings, 0, 0, 0, 24));
        if (!image) {
            *why = "RenderText gave null";
            return false;
        }
    }
    lib.Free();
    if (GetModuleHandleW(path.c_str())) {
        *why = "the plug-in stayed loaded after FreeLibrary";
        return false;
    }
    if (GetModuleHandleW(L"Res_Lorvane.dll")) {
        *why = "Res_Lorvane.dll stayed loaded after the plug-in was unloaded";
        return false;
    }
    // With the plug-in gone, no framework reference it took may be held
    // (the framework records each as a violation).
    if (api.checkCallerReferences && api.checkCallerReferences(firstObject) > 0) {
        *why = "framework references still held after the unload";
        return false;
    }
    return true;
}

CheckResult CheckLifecycle(const ValidatorContext& ctx) {
    CheckResult r;
    if (GetModuleHandleW(ctx.pluginPath.c_str())) {
        r.Fail("the plug-in is already loaded: its unloads could not be seen");
        return r;
    }
    // The first round may make what the system keeps for the process (fonts,
    // the display driver's objects): the account starts after it.
    std::string why;
    SetActivity("lifecycle: warm-up round");
    if (!RunRound(ctx.pluginPath, &why)) {
        r.Fail("warm-up round: " + why);
        return r;
    }
    const ResourceSnapshot before = TakeSnapshot();
    for (int round = 1; round <= kRounds; ++round) {
        SetActivity("lifecycle: round %d of %d", round, kRounds);
        if (!RunRound(ctx.pluginPath, &why)) {
            r.Fail(Format("round %d: %s", round, why.c_str()));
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
        if (!RunLife(lib, &why)) {
            r.Fail("life within one load: " + why);
            return r;
        }
        heapBefore = CountProcessHeapBlocks();
        for (int life = 1; life <= kRounds; ++life) {
            SetActivity("lifecycle: life %d of %d within one load", life, kRounds);
            if (!RunLife(lib, &why)) {
                r.Fail(Format("life %d within one load: %s", life, why.c_str()));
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
    r.Note(Format("%d rounds of load to unload: engine started and stopped %d times, no framework object, heap "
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
