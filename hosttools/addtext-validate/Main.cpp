// addtext-validate: the conformance and robustness checker of VelAddText.dll.
//
//   addtext-validate [--check NAME[,NAME...]] [--seed N] [path\to\VelAddText.dll]
//
// Without a path it checks the VelAddText.dll beside itself. Each check
// prints pass, FAIL or skip with a one-line reason, a table follows at the
// end, and the exit code is 1 when any check failed. A crash of the plug-in
// is not caught: the process dies of it after saying where it was.
//
//   addtext-validate --scenario NAME path\to\VelAddText.dll
//
// is the child side of an environment check (run by the validator itself in
// a host folder it laid out).
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include "hosttools/support/Arguments.h"
#include "hosttools/addtext-validate/Checks.h"
#include "hosttools/addtext-validate/Crash.h"
#include "hosttools/addtext-validate/HostFolder.h"
#include "hosttools/addtext-validate/Resources.h"
#include "hosttools/addtext-validate/Standins.h"

namespace {

std::wstring FullPath(const std::wstring& path) {
    wchar_t full[MAX_PATH * 2];
    const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
    return n > 0 && n < MAX_PATH * 2 ? std::wstring(full, n) : path;
}

std::vector<std::string> SplitNames(const std::wstring& list) {
    std::vector<std::string> names;
    std::string current;
    for (wchar_t c : list) {
        if (c == L',') {
            if (!current.empty()) {
                names.push_back(current);
            }
            current.clear();
        } else {
            current += static_cast<char>(c);
        }
    }
    if (!current.empty()) {
        names.push_back(current);
    }
    return names;
}

const char kUsage[] =
    "usage: addtext-validate [--check NAME[,NAME...]] [--seed N] [path\\to\\VelAddText.dll]\n"
    "checks: exports-names exports-slots exports-defaults lifecycle listeners-order\n"
    "        listeners-stop listeners-reentrant render-depths render-fuzz panel-cycles\n"
    "        panel-reopen panel-teardown env-no-res-library env-no-skins env-bad-skin\n"
    "        env-planted-res-library env-planted-res-library-alone env-no-text-object\n"
    "        fault-sweep\n"
    "(a name selects every check that starts with it: --check env,panel)\n"
    "  --help  this text\n";

// The usage on standard error with the status of a wrong command line.
int Usage() {
    fputs(kUsage, stderr);
    return 2;
}

}  // namespace

bool ValidatorContext::Selected(const char* name) const {
    if (only.empty()) {
        return true;
    }
    for (const std::string& prefix : only) {
        if (std::string(name).compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

int wmain(int argc, wchar_t** argv) {
    InstallCrashReporter();
    ValidatorContext ctx;
    ctx.selfPath = ModulePath(nullptr);
    ctx.selfFolder = FolderOf(ctx.selfPath);
    ctx.seed = GetTickCount() ^ (GetCurrentProcessId() << 16);

    std::vector<std::wstring> given = ArgumentsOf(argc, argv);
    if (AsksForHelp(given)) {
        return PrintUsage(kUsage);
    }
    std::wstring scenario;
    std::wstring plugin;
    for (ArgReader args(std::move(given)); !args.Done();) {
        std::wstring value;
        if (args.TakeValue(L"--check", &value)) {
            ctx.only = SplitNames(value);
        } else if (args.TakeValue(L"--seed", &value)) {
            ctx.seed = static_cast<uint32_t>(wcstoul(value.c_str(), nullptr, 0));
        } else if (args.TakeValue(L"--scenario", &value)) {
            scenario = value;
        } else if (args.Current().compare(0, 2, L"--") == 0 || !plugin.empty()) {
            return Usage();
        } else {
            plugin = args.Take();
        }
    }
    ctx.pluginPath = FullPath(plugin.empty() ? ctx.selfFolder + L"VelAddText.dll" : plugin);
    ctx.pluginFolder = FolderOf(ctx.pluginPath);

    // The framework and the engine stay loaded for the whole run, from the
    // plug-in's folder (else beside the validator), so their counters
    // persist while the plug-in comes and goes.
    PinComponentLibraries(ctx.pluginFolder);
    if (!GetModuleHandleW(L"QelCore.dll")) {
        PinComponentLibraries(ctx.selfFolder);
    }

    if (!scenario.empty()) {
        return RunScenario(scenario, ctx.pluginPath);
    }

    printf("addtext-validate: %s\n", Utf8(ctx.pluginPath).c_str());
    printf("seed of the generated records: 0x%08lx (repeat with --seed 0x%08lx)\n",
           static_cast<unsigned long>(ctx.seed), static_cast<unsigned long>(ctx.seed));
    if (!Standins().HasCounters()) {
        printf("no stand-in counters in this environment: the checks that need them are skipped\n");
    }
    if (!ProcessHeapsComparable()) {
        printf("heap checking is on: the process heaps are not compared (freed blocks are held back)\n");
    }
    fflush(stdout);

    const DWORD start = GetTickCount();
    Report report;
    RunExportChecks(ctx, report);
    RunLifecycleChecks(ctx, report);
    RunListenerChecks(ctx, report);
    RunRenderChecks(ctx, report);
    RunPanelChecks(ctx, report);
    RunEnvironmentChecks(ctx, report);
    RunFaultSweepChecks(ctx, report);
    if (report.Count() == 0) {
        return Usage();
    }
    report.PrintTable();
    printf("run time %.1f s\n", (GetTickCount() - start) / 1000.0);
    return report.AnyFailed() ? 1 : 0;
}
