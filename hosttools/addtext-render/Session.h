// What every run of addtext-render shares, one photo or a batch: the stop
// asked for from the console (Ctrl-C, a close), the exit code it gives,
// and the --timings lines.
#pragma once

#include <atomic>

#include "hosttools/addtext-render/Job.h"
#include "imaging/core/Status.h"

// Notes the start-up time and installs the console's control handler;
// first thing in main.
void StartRun();

// Whether the run was stopped. No photo is started after a stop, and one
// in flight is written only when its write began before it.
bool Stopped();
// The flag a write checks before it begins (OutputSpec::stop).
const std::atomic<int>* StopFlag();

// The failure of a run that was stopped, with how many photos it wrote.
Status StoppedFailure(int written, int total);

// The exit code for a failure: 2 for the command line, the stop's own
// (130 for Ctrl-C, 143 otherwise) for a stopped run, 1 for the work.
int ExitCodeFor(const Status& failure);

// The --timings lines: start-up, the plug-in's load, the steps' times and
// the pool's threads.
void PrintTimes(const StepTimes& t, double total, int photos);
