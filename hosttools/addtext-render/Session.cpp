#include "hosttools/addtext-render/Session.h"

#include <windows.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>

#include "hosttools/addtext-render/PluginLoader.h"
#include "imaging/core/WorkPool.h"

namespace {

// Milliseconds from the process's creation to now (the start-up of Wine
// and of the loaded libraries, for --timings).
double SinceProcessStart() {
    FILETIME created, exited, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        return 0;
    }
    GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& f) { return int64_t(f.dwHighDateTime) << 32 | f.dwLowDateTime; };
    return double(ticks(now) - ticks(created)) / 10000.0;
}

double g_startup = 0;  // ms from process creation to main, for --timings

// Set by the console's control handler: the exit code of a stopped run
// (130 for Ctrl-C, 143 for a break, close, log-off or shut-down), 0 while
// the run goes on. No photo is started after it, and one in flight is
// written only when its write began before it, so only whole files remain.
std::atomic<int> g_stopCode{0};

BOOL WINAPI OnConsoleControl(DWORD event) {
    int running = 0;
    g_stopCode.compare_exchange_strong(running, event == CTRL_C_EVENT ? 130 : 143);
    // A close, log-off or shut-down ends the process once this returns:
    // give the photos in flight a moment to reach their file.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        Sleep(4000);
    }
    return TRUE;
}

}  // namespace

void StartRun() {
    g_startup = SinceProcessStart();
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

bool Stopped() { return g_stopCode != 0; }

const std::atomic<int>* StopFlag() { return &g_stopCode; }

// The failure of a run that was stopped, with how many photos it wrote.
Status StoppedFailure(int written, int total) {
    return Status::Stopped("stopped: " + std::to_string(written) + " of " + std::to_string(total) +
                           (total == 1 ? " photo" : " photos") + " written");
}

// The exit code for a failure: 2 for the command line, the stop's own
// (130 for Ctrl-C, 143 otherwise) for a stopped run, 1 for the work.
int ExitCodeFor(const Status& failure) {
    switch (failure.Kind()) {
        case StatusKind::Ok:
            return 0;
        case StatusKind::Usage:
            return 2;
        case StatusKind::Stopped:
            return g_stopCode != 0 ? g_stopCode.load() : 130;
        default:
            return 1;
    }
}

void PrintTimes(const StepTimes& t, double total, int photos) {
    PluginLoadTimes load = GetPluginLoadTimes();
    fprintf(stderr,
            "start-up: %.0f ms to main (Wine and the C runtime); the plug-in, framework and window system loaded "
            "in %.0f ms on a second thread beside the read, waited for %.1f ms\n",
            g_startup, load.loadMs, load.waitedMs);
    fprintf(stderr,
            "timings: start-up %.0f ms; read %.1f ms, render %.1f ms, compose %.1f ms, encode %.1f ms, write %.1f ms; "
            "%d photo(s) in %.1f ms\n",
            g_startup, t.read, t.render, t.compose, t.encode, t.write, photos, total);
    WorkPoolStats pool = GetWorkPoolStats();
    fprintf(stderr, "pool: %ld thread(s) made, %ld parallel step(s)\n", pool.threadsMade, pool.parallelSteps);
}
