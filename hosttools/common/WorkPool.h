// Running work on all cores for the host programs: a parallel loop over
// numbered pieces on plain Win32 threads.
#pragma once

#include <functional>

// The number of processors this process may run on (at least 1).
int ProcessorCount();

// Calls body(i) for every i in [0, count), spread over up to `threads`
// threads (the calling thread is one of them), each taking the next free
// number, and returns when all have finished. `body` must not throw; it is
// called from several threads at once. When `tick` is given the calling
// thread does no pieces itself and instead calls tick() about every
// `tickMs` milliseconds while it waits, and once more at the end (for
// progress lines).
void ParallelFor(int count, int threads, const std::function<void(int)>& body,
                 const std::function<void()>& tick = std::function<void()>(), int tickMs = 250);
