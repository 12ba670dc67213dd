// The validator's checks, grouped by area, each group in its own file. A
// group runs the checks the command line selected and adds one row per check
// to the report.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "hosttools/addtext-validate/Plugin.h"
#include "hosttools/addtext-validate/Report.h"

struct ValidatorContext {
    std::wstring pluginPath;        // full path of the plug-in under test
    std::wstring pluginFolder;      // its folder, with a trailing backslash
    std::wstring selfPath;          // this program
    std::wstring selfFolder;        // its folder, with a trailing backslash
    uint32_t seed = 0;              // of the generated settings records
    std::vector<std::string> only;  // name prefixes to run; empty: all

    bool Selected(const char* name) const;
};

// True when `session` made its object; otherwise `r` fails with the
// session's reason, and the check returns `r` at once.
inline bool SessionStarted(const PluginSession& session, CheckResult* r) {
    if (!session.Started()) {
        r->Fail(session.StartStatus().Message());
    }
    return session.Started();
}

void RunExportChecks(const ValidatorContext& ctx, Report& report);       // ChecksExports.cpp
void RunLifecycleChecks(const ValidatorContext& ctx, Report& report);    // ChecksLifecycle.cpp
void RunListenerChecks(const ValidatorContext& ctx, Report& report);     // ChecksListeners.cpp
void RunRenderChecks(const ValidatorContext& ctx, Report& report);       // ChecksRender.cpp
void RunPanelChecks(const ValidatorContext& ctx, Report& report);        // ChecksPanel.cpp
void RunEnvironmentChecks(const ValidatorContext& ctx, Report& report);  // ChecksEnvironment.cpp
void RunFaultSweepChecks(const ValidatorContext& ctx, Report& report);   // ChecksFaultSweep.cpp

// The child's side of an environment check: runs scenario `name` against
// the plug-in at `pluginPath` in the host folder this program was copied to.
// Exit code: 0 passed, 1 failed, kScenarioSkipped; it prints its steps.
int RunScenario(const std::wstring& name, const std::wstring& pluginPath);  // Scenarios.cpp
const int kScenarioSkipped = 77;
