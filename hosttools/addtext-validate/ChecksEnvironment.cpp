// Faults of the host's environment, each in a child process on a host
// folder of its own: this program's copy runs there as the host executable
// (so the skins and the resource library are looked up beside it) with one
// thing removed or altered, and reports whether the plug-in fell back as
// documented.
#include <stdio.h>
#include <string.h>

#include "hosttools/addtext-validate/Checks.h"
#include "hosttools/addtext-validate/HostFolder.h"

namespace {

enum class Alter { Nothing, RemoveResourceLibrary, RemoveSkins, PlantInWorkDir, PlantAlone };

struct Scenario {
    const char* check;
    const char* name;  // the child's --scenario
    Alter alter;
};

const Scenario kScenarios[] = {
    {"env-no-res-library", "no-res-library", Alter::RemoveResourceLibrary},
    {"env-no-skins", "no-skins", Alter::RemoveSkins},
    {"env-bad-skin", "bad-skin", Alter::Nothing},
    {"env-planted-res-library", "planted-res-library", Alter::PlantInWorkDir},
    {"env-planted-res-library-alone", "planted-res-library-alone", Alter::PlantAlone},
    {"env-no-text-object", "no-text-object", Alter::Nothing},
};

const DWORD kChildTimeoutMs = 60000;

// The line of the child's output that starts with `prefix`, without it.
std::string LineStarting(const std::string& output, const char* prefix) {
    size_t pos = 0;
    const std::string p = prefix;
    while (pos < output.size()) {
        size_t end = output.find('\n', pos);
        if (end == std::string::npos) {
            end = output.size();
        }
        std::string line = output.substr(pos, end - pos);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.pop_back();
        }
        if (line.compare(0, p.size(), p) == 0) {
            return line.substr(p.size());
        }
        pos = end + 1;
    }
    return std::string();
}

// The library a planting scenario puts in the child's current directory.
std::wstring PlantedLibrary(const ValidatorContext& ctx) { return ctx.selfFolder + L"planted\\Res_Lorvane.dll"; }

bool Plants(Alter alter) { return alter == Alter::PlantAlone || alter == Alter::PlantInWorkDir; }

// Removes `name` from the host folder; a System failure when it stays.
Status RemoveFromHost(const ScenarioFolder& folder, const wchar_t* name) {
    if (!RemoveTree(folder.HostDir() + name)) {
        return CannotDo("remove", std::wstring(name) + L" from the host folder");
    }
    return Status();
}

// Applies the scenario's alteration; a System failure naming the file that
// would not go.
Status Prepare(const Scenario& s, const ValidatorContext& ctx, ScenarioFolder& folder) {
    switch (s.alter) {
        case Alter::Nothing:
            return Status();
        case Alter::RemoveResourceLibrary:
            return RemoveFromHost(folder, L"Res_Lorvane.dll");
        case Alter::RemoveSkins:
            return RemoveFromHost(folder, L"UI");
        case Alter::PlantAlone:
            if (!RemoveTree(folder.HostDir() + L"Res_Lorvane.dll")) {
                return CannotDo("remove", L"Res_Lorvane.dll from the host folder");
            }
            [[fallthrough]];
        case Alter::PlantInWorkDir:
            if (!CopyFileW(PlantedLibrary(ctx).c_str(), (folder.WorkDir() + L"Res_Lorvane.dll").c_str(), FALSE)) {
                return CannotDo("copy", PlantedLibrary(ctx) + L" to the work folder");
            }
            return Status();
    }
    return Status::System("no such alteration");
}

CheckResult RunOne(const Scenario& s, const ValidatorContext& ctx, const std::wstring& root, bool* keep) {
    CheckResult r;
    ScenarioFolder folder(root, s.name);
    const Status laidOut = folder.LayOut(ctx.pluginPath, ctx.selfPath);
    if (!laidOut.Ok()) {
        r.Fail("laying out the host folder: " + laidOut.Message());
        return r;
    }
    // Without the planted library (a build without it) the scenario cannot
    // be run, which is not the plug-in's fault.
    if (Plants(s.alter) && GetFileAttributesW(PlantedLibrary(ctx).c_str()) == INVALID_FILE_ATTRIBUTES) {
        r.Skip("skipped: no planted library at " + Utf8(PlantedLibrary(ctx)));
        return r;
    }
    const Status prepared = Prepare(s, ctx, folder);
    if (!prepared.Ok()) {
        r.Fail("preparing the host folder: " + prepared.Message());
        return r;
    }
    const std::wstring name(s.name, s.name + strlen(s.name));
    const std::wstring args = L"--scenario " + name + L" \"" + folder.PluginCopy() + L"\"";
    const ChildOutcome child = RunChild(folder.SelfCopy(), args, folder.WorkDir(), folder.Base(), kChildTimeoutMs);
    if (!child.started) {
        r.Fail("the child process did not start");
        return r;
    }
    const std::string failure = LineStarting(child.output, "FAIL: ");
    const std::string result = LineStarting(child.output, "result: ");
    if (child.timedOut) {
        r.Fail(Format("the child hung for %lu s%s", kChildTimeoutMs / 1000,
                      failure.empty() ? "" : (": " + failure).c_str()));
    } else if (child.exitCode == 0) {
        r.Note(result.empty() ? "passed" : result);
    } else if (child.exitCode == static_cast<DWORD>(kScenarioSkipped)) {
        r.Skip(result.empty() ? "skipped" : result);
    } else if (child.exitCode == 1) {
        r.Fail(failure.empty() ? "the child failed" : failure);
    } else {
        const std::string crash = LineStarting(child.output, "CRASH: ");
        r.Fail(Format("the child crashed (exit 0x%08lx)%s", static_cast<unsigned long>(child.exitCode),
                      crash.empty() ? "" : (": " + crash).c_str()));
    }
    if (r.Failed()) {
        *keep = true;
        printf("---- output of %s (folder %s)\n%s----\n", s.name, Utf8(folder.Base()).c_str(), child.output.c_str());
    }
    return r;
}

}  // namespace

void RunEnvironmentChecks(const ValidatorContext& ctx, Report& report) {
    bool any = false;
    for (const Scenario& s : kScenarios) {
        any = any || ctx.Selected(s.check);
    }
    if (!any) {
        return;
    }
    wchar_t temp[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, temp)) {
        CheckResult r;
        r.Fail("no temporary folder");
        report.Add("env", r);
        return;
    }
    const std::wstring root =
        std::wstring(temp) + L"addtext-validate-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(root.c_str(), nullptr);
    bool keep = false;
    for (const Scenario& s : kScenarios) {
        if (ctx.Selected(s.check)) {
            report.Add(s.check, RunOne(s, ctx, root, &keep));
        }
    }
    if (keep) {
        printf("host folders of the failed scenarios kept in %s\n", Utf8(root).c_str());
    } else {
        RemoveTree(root.substr(0, root.size() - 1));
    }
}
