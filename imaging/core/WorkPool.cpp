#include "imaging/core/WorkPool.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace {

// At most this many workers; with the calling thread, 64 threads at once.
const int kMaxWorkers = 63;

// A piece of work in the pool's queue (a list through `next`).
struct Work {
    virtual ~Work() = default;
    // Called with the pool's lock held as a worker takes the item.
    virtual void Taken() {}
    virtual void Run() = 0;
    const void* owner = nullptr;  // the loop or group it belongs to
    Work* next = nullptr;
};

// The pool lives as long as the process: its workers sleep between steps
// and end with the process.
struct Pool {
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE wake;  // work was queued
    CONDITION_VARIABLE done;  // some loop or task finished
    Work* head = nullptr;
    Work* tail = nullptr;
    int workers = 0;
    int running = 0;  // workers that have started
    volatile LONG made = 0;
    volatile LONG steps = 0;

    Pool() {
        InitializeCriticalSection(&lock);
        InitializeConditionVariable(&wake);
        InitializeConditionVariable(&done);
    }
};

Pool& ThePool() {
    static Pool* pool = new Pool();
    return *pool;
}

// Both with the lock held.
void Push(Pool& p, Work* w) {
    w->next = nullptr;
    if (p.tail) {
        p.tail->next = w;
    } else {
        p.head = w;
    }
    p.tail = w;
}

// Takes the first queued item of `owner` (any owner when null) off the
// queue; null when there is none.
Work* Take(Pool& p, const void* owner) {
    Work* previous = nullptr;
    for (Work* w = p.head; w; previous = w, w = w->next) {
        if (owner && w->owner != owner) {
            continue;
        }
        (previous ? previous->next : p.head) = w->next;
        if (p.tail == w) {
            p.tail = previous;
        }
        w->next = nullptr;
        return w;
    }
    return nullptr;
}

DWORD WINAPI Worker(void*) {
    Pool& p = ThePool();
    EnterCriticalSection(&p.lock);
    ++p.running;
    WakeAllConditionVariable(&p.done);
    for (;;) {
        Work* w = Take(p, nullptr);
        if (!w) {
            SleepConditionVariableCS(&p.wake, &p.lock, INFINITE);
            continue;
        }
        w->Taken();
        LeaveCriticalSection(&p.lock);
        w->Run();
        EnterCriticalSection(&p.lock);
    }
}

// Makes workers until there are `wanted` (at most kMaxWorkers); fewer when
// the system refuses a thread (the work still all runs).
void EnsureWorkers(int wanted) {
    Pool& p = ThePool();
    wanted = std::min(wanted, kMaxWorkers);
    EnterCriticalSection(&p.lock);
    while (p.workers < wanted) {
        // Small stacks: the pieces keep their big buffers on the heap.
        HANDLE h = CreateThread(nullptr, 256 * 1024, Worker, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (!h) {
            break;
        }
        CloseHandle(h);
        ++p.workers;
        InterlockedIncrement(&p.made);
    }
    LeaveCriticalSection(&p.lock);
}

}  // namespace

void StartWorkers(int threads) {
    EnsureWorkers(threads - 1);
    Pool& p = ThePool();
    EnterCriticalSection(&p.lock);
    while (p.running < p.workers) {
        SleepConditionVariableCS(&p.done, &p.lock, INFINITE);
    }
    LeaveCriticalSection(&p.lock);
}

namespace {

struct Loop {
    const std::function<void(int)>* body;
    LONG count;
    volatile LONG next;
    volatile LONG finished;
    int active;   // helpers that took the loop and still touch it; under the lock
    bool shared;  // others wait on the pool's signal for its end
};

void RunPieces(Loop* loop) {
    Pool& p = ThePool();
    for (;;) {
        LONG i = InterlockedIncrement(&loop->next) - 1;
        if (i >= loop->count) {
            return;
        }
        (*loop->body)(static_cast<int>(i));
        if (InterlockedIncrement(&loop->finished) == loop->count && loop->shared) {
            EnterCriticalSection(&p.lock);
            WakeAllConditionVariable(&p.done);
            LeaveCriticalSection(&p.lock);
        }
    }
}

// A worker's share of a loop.
struct Helper : Work {
    Loop* loop = nullptr;
    void Taken() override { ++loop->active; }
    void Run() override {
        RunPieces(loop);
        Pool& p = ThePool();
        EnterCriticalSection(&p.lock);
        --loop->active;
        WakeAllConditionVariable(&p.done);
        LeaveCriticalSection(&p.lock);
    }
};

// A task of a group; it deletes itself once run.
struct Task : Work {
    std::function<void()> body;
    int* pending = nullptr;
    void Run() override {
        try {
            body();
        } catch (...) {
            // A task must not throw; it must not end the worker either.
        }
        Pool& p = ThePool();
        EnterCriticalSection(&p.lock);
        --*pending;
        WakeAllConditionVariable(&p.done);
        LeaveCriticalSection(&p.lock);
        delete this;
    }
};

}  // namespace

int ProcessorCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    int n = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        for (DWORD_PTR m = process; m; m &= m - 1) {
            ++n;
        }
    }
    if (n <= 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        n = static_cast<int>(info.dwNumberOfProcessors);
    }
    return std::max(1, n);
}

void ParallelFor(int count, int threads, const std::function<void(int)>& body, const std::function<void()>& tick,
                 int tickMs) {
    if (count <= 0) {
        if (tick) {
            tick();
        }
        return;
    }
    bool ticking = static_cast<bool>(tick);
    int helpers = std::min(std::min(std::max(1, threads), count), kMaxWorkers + 1) - (ticking ? 0 : 1);
    helpers = std::min(helpers, kMaxWorkers);
    Loop loop = {&body, count, 0, 0, 0, helpers > 0};
    if (helpers <= 0) {
        RunPieces(&loop);
        return;
    }
    Pool& p = ThePool();
    InterlockedIncrement(&p.steps);
    EnsureWorkers(helpers);
    std::vector<Helper> shares;
    try {
        shares.resize(size_t(helpers));
    } catch (...) {
        shares.clear();  // no helpers: this thread does every piece
    }
    EnterCriticalSection(&p.lock);
    for (Helper& h : shares) {
        h.loop = &loop;
        h.owner = &loop;
        Push(p, &h);
    }
    WakeAllConditionVariable(&p.wake);
    LeaveCriticalSection(&p.lock);

    if (!ticking || shares.empty()) {
        RunPieces(&loop);
    }
    EnterCriticalSection(&p.lock);
    if (!ticking || shares.empty()) {
        // Every piece is taken: helpers that never started are not needed.
        while (Take(p, &loop)) {}
    }
    DWORD interval = DWORD(std::max(1, tickMs));
    DWORD lastTick = GetTickCount();
    while (loop.finished < loop.count || loop.active > 0) {
        if (ticking && loop.finished < loop.count) {
            // Other loops' ends wake this thread too: the ticks keep their
            // own pace.
            DWORD since = GetTickCount() - lastTick;
            if (since >= interval) {
                LeaveCriticalSection(&p.lock);
                tick();
                EnterCriticalSection(&p.lock);
                lastTick = GetTickCount();
                continue;
            }
            SleepConditionVariableCS(&p.done, &p.lock, interval - since);
            continue;
        }
        if (ticking) {
            while (Take(p, &loop)) {}
            if (loop.active == 0) {
                break;
            }
        }
        SleepConditionVariableCS(&p.done, &p.lock, INFINITE);
    }
    LeaveCriticalSection(&p.lock);
    if (ticking) {
        tick();
    }
}

TaskGroup::TaskGroup(int threads) {
    if (threads > 1) {
        InterlockedIncrement(&ThePool().steps);
        EnsureWorkers(threads - 1);
    }
}

TaskGroup::~TaskGroup() { Wait(); }

void TaskGroup::Run(std::function<void()> task) {
    Task* t = new Task();
    t->body = std::move(task);
    t->pending = &m_pending;
    t->owner = this;
    Pool& p = ThePool();
    EnterCriticalSection(&p.lock);
    ++m_pending;
    Push(p, t);
    WakeConditionVariable(&p.wake);
    LeaveCriticalSection(&p.lock);
}

void TaskGroup::Wait() {
    Pool& p = ThePool();
    EnterCriticalSection(&p.lock);
    while (m_pending > 0) {
        if (Work* w = Take(p, this)) {
            LeaveCriticalSection(&p.lock);
            w->Run();
            EnterCriticalSection(&p.lock);
            continue;
        }
        SleepConditionVariableCS(&p.done, &p.lock, INFINITE);
    }
    LeaveCriticalSection(&p.lock);
}

WorkPoolStats GetWorkPoolStats() {
    Pool& p = ThePool();
    return WorkPoolStats{p.made, p.steps};
}
