// Running work on all cores for the host programs: one pool of worker
// threads per process, made as the first parallel step needs them and kept
// for every later one (a thread costs Wine some 0.7 ms to start and join),
// with a parallel loop over numbered pieces and groups of tasks on it.
#pragma once

#include <functional>

#include "imaging/core/Status.h"

// The number of processors this process may run on (at least 1).
int ProcessorCount();

// Makes the pool's workers now, for `threads` threads at once (the calling
// one included), and returns once each runs. A thread made while another
// thread loads a DLL does not run until that load ends (it waits for the
// loader to tell the DLLs of it), so a program that loads a library on a
// thread of its own makes its workers first.
void StartWorkers(int threads);

// Calls body(i) for every i in [0, count), spread over up to `threads`
// threads (the calling thread is one of them), each taking the next free
// number, and returns when all have finished. `body` is called from several
// threads at once. A body that throws ends nothing: no further piece starts
// once one has thrown, and the loop returns the first thrown exception as
// a status (NoMemory for std::bad_alloc); success otherwise. A body may
// itself run parallel loops (the caller always works on its own pieces, so
// nothing waits for a busy pool). When `tick` is given the calling thread does no pieces itself and
// instead calls tick() about every `tickMs` milliseconds while it waits,
// and once more at the end (for progress lines); such a call is for a
// thread outside the pool.
Status ParallelFor(int count, int threads, const std::function<void(int)>& body,
                   const std::function<void()>& tick = std::function<void()>(), int tickMs = 250);

// Tasks handed to the pool as they come (bands encoded while later ones
// are still being decoded). Wait() returns when every task given so far
// has run; the waiting thread runs queued tasks itself meanwhile. A task
// that throws ends nothing: Wait() returns the first thrown exception as a
// status (the other tasks still run).
class TaskGroup {
public:
    // `threads`: how many threads may run its tasks at once, the waiting
    // one included: at most threads - 1 workers take its tasks, and with 1
    // every task runs in Wait().
    explicit TaskGroup(int threads);
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Queues `task`. Throws std::bad_alloc when memory runs out (then the
    // task is not queued).
    void Run(std::function<void()> task);
    Status Wait();

private:
    struct Task;
    const int m_threads;
    // Guarded by the pool's lock: tasks queued or running, those running on
    // workers, and the first failure.
    int m_pending = 0;
    int m_onWorkers = 0;
    Status m_failure;
};

// What the pool did since the process started: the threads it made (each
// once, then reused) and the parallel steps (loops and task groups with
// more than one thread) it ran.
struct WorkPoolStats {
    long threadsMade;
    long parallelSteps;
};
WorkPoolStats GetWorkPoolStats();
