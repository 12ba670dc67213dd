// What the validator says when the plug-in crashes it. Nothing is caught: the
// process still dies of the exception (so the run fails loudly), but first it
// names the check and step it was in and, when the access hit one of the
// guarded blocks, what was touched.
#pragma once

#include <stddef.h>

void InstallCrashReporter();

// The step now running, shown if the process crashes. Kept in a fixed
// buffer; the report itself allocates nothing.
void SetActivity(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ClearActivity();

// A block handed to the plug-in: `usable` bytes followed by an inaccessible
// guard. `label` must stay valid while registered.
void RegisterGuardedRegion(const void* usable, size_t usableSize, const void* guard, size_t guardSize,
                           const char* label);
void UnregisterGuardedRegion(const void* usable);
