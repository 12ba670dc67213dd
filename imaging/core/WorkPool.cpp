#include "imaging/core/WorkPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// At most this many workers; with the calling thread, 64 threads at once.
const int kMaxWorkers = 63;

// A piece of work in the pool's queue (a list through `next`).
struct Work {
    virtual ~Work() = default;
    // Both called with the pool's lock held: whether a worker may take the
    // item now (a task group keeps its cap), and the worker taking it.
    virtual bool MayStart() const { return true; }
    virtual void Taken() {}
    virtual void Run() = 0;
    const void* owner = nullptr;  // the loop or group it belongs to
    Work* next = nullptr;
};

// The pool lives as long as the process: its workers sleep between steps
// and end with the process.
struct Pool {
    std::mutex lock;
    std::condition_variable wake;  // work was queued
    std::condition_variable done;  // some loop or task finished
    Work* head = nullptr;
    Work* tail = nullptr;
    int workers = 0;
    int running = 0;  // workers that have started
    std::atomic<long> made{0};
    std::atomic<long> steps{0};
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
// queue; null when there is none. A worker (`byWorker`) passes over items
// whose group is at its cap.
Work* Take(Pool& p, const void* owner, bool byWorker) {
    Work* previous = nullptr;
    for (Work* w = p.head; w; previous = w, w = w->next) {
        if ((owner && w->owner != owner) || (byWorker && !w->MayStart())) {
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

void Worker() {
    Pool& p = ThePool();
    std::unique_lock<std::mutex> held(p.lock);
    ++p.running;
    p.done.notify_all();
    for (;;) {
        Work* w = Take(p, nullptr, true);
        if (!w) {
            p.wake.wait(held);
            continue;
        }
        w->Taken();
        held.unlock();
        w->Run();
        held.lock();
    }
}

// Makes workers until there are `wanted` (at most kMaxWorkers); fewer when
// the system refuses a thread (the work still all runs).
void EnsureWorkers(int wanted) {
    Pool& p = ThePool();
    wanted = std::min(wanted, kMaxWorkers);
    std::lock_guard<std::mutex> held(p.lock);
    while (p.workers < wanted) {
        try {
            std::thread(Worker).detach();
        } catch (const std::system_error&) {
            break;
        }
        ++p.workers;
        ++p.made;
    }
}

}  // namespace

void StartWorkers(int threads) {
    EnsureWorkers(threads - 1);
    Pool& p = ThePool();
    std::unique_lock<std::mutex> held(p.lock);
    p.done.wait(held, [&p] { return p.running >= p.workers; });
}

namespace {

struct Loop {
    const std::function<void(int)>* body;
    int count;
    std::atomic<int> next{0};
    std::atomic<int> finished{0};
    int active = 0;       // helpers that took the loop and still touch it; under the lock
    bool shared = false;  // others wait on the pool's signal for its end
    // A piece that threw: the first one's status, and no further piece
    // runs (each is still counted as finished).
    std::atomic<bool> failed{false};
    Status failure;  // under the pool's lock
};

void RunPieces(Loop* loop) {
    Pool& p = ThePool();
    for (;;) {
        int i = loop->next.fetch_add(1);
        if (i >= loop->count) {
            return;
        }
        if (!loop->failed.load()) {
            try {
                (*loop->body)(i);
            } catch (...) {
                Status caught = CaughtStatus();
                std::lock_guard<std::mutex> held(p.lock);
                if (!loop->failed.exchange(true)) {
                    loop->failure = caught;
                }
            }
        }
        if (loop->finished.fetch_add(1) + 1 == loop->count && loop->shared) {
            std::lock_guard<std::mutex> held(p.lock);
            p.done.notify_all();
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
        std::lock_guard<std::mutex> held(p.lock);
        --loop->active;
        p.done.notify_all();
    }
};

}  // namespace

// A task of a group; it deletes itself once run.
struct TaskGroup::Task : Work {
    std::function<void()> body;
    TaskGroup* group = nullptr;
    bool onWorker = false;
    bool MayStart() const override { return group->m_onWorkers < group->m_threads - 1; }
    void Taken() override {
        onWorker = true;
        ++group->m_onWorkers;
    }
    void Run() override {
        Status caught;
        try {
            body();
        } catch (...) {
            caught = CaughtStatus();
        }
        Pool& p = ThePool();
        {
            std::lock_guard<std::mutex> held(p.lock);
            if (!caught.Ok() && group->m_failure.Ok()) {
                group->m_failure = caught;
            }
            if (onWorker) {
                --group->m_onWorkers;
            }
            --group->m_pending;
            p.done.notify_all();
        }
        delete this;
    }
};

int ProcessorCount() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

Status ParallelFor(int count, int threads, const std::function<void(int)>& body, const std::function<void()>& tick,
                   int tickMs) {
    if (count <= 0) {
        if (tick) {
            tick();
        }
        return Status();
    }
    bool ticking = static_cast<bool>(tick);
    int helpers = std::min(std::min(std::max(1, threads), count), kMaxWorkers + 1) - (ticking ? 0 : 1);
    helpers = std::min(helpers, kMaxWorkers);
    Loop loop;
    loop.body = &body;
    loop.count = count;
    loop.shared = helpers > 0;
    if (helpers <= 0) {
        RunPieces(&loop);
        return loop.failure;
    }
    Pool& p = ThePool();
    ++p.steps;
    EnsureWorkers(helpers);
    std::vector<Helper> shares;
    try {
        shares.resize(size_t(helpers));
    } catch (...) {
        shares.clear();  // no helpers: this thread does every piece
    }
    {
        std::lock_guard<std::mutex> held(p.lock);
        for (Helper& h : shares) {
            h.loop = &loop;
            h.owner = &loop;
            Push(p, &h);
        }
    }
    p.wake.notify_all();

    if (!ticking || shares.empty()) {
        RunPieces(&loop);
    }
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(std::max(1, tickMs));
    std::unique_lock<std::mutex> held(p.lock);
    if (!ticking || shares.empty()) {
        // Every piece is taken: helpers that never started are not needed.
        while (Take(p, &loop, false)) {}
    }
    auto lastTick = Clock::now();
    while (loop.finished.load() < loop.count || loop.active > 0) {
        if (ticking && loop.finished.load() < loop.count) {
            // Other loops' ends wake this thread too: the ticks keep their
            // own pace.
            auto since = Clock::now() - lastTick;
            if (since >= interval) {
                held.unlock();
                tick();
                held.lock();
                lastTick = Clock::now();
                continue;
            }
            p.done.wait_for(held, interval - since);
            continue;
        }
        if (ticking) {
            while (Take(p, &loop, false)) {}
            if (loop.active == 0) {
                break;
            }
        }
        p.done.wait(held);
    }
    Status failure = loop.failure;
    held.unlock();
    if (ticking) {
        tick();
    }
    return failure;
}

TaskGroup::TaskGroup(int threads) : m_threads(std::max(1, threads)) {
    if (m_threads > 1) {
        ++ThePool().steps;
        EnsureWorkers(m_threads - 1);
    }
}

TaskGroup::~TaskGroup() { Wait(); }

void TaskGroup::Run(std::function<void()> task) {
    Task* t = new Task();
    t->body = std::move(task);
    t->group = this;
    t->owner = this;
    Pool& p = ThePool();
    {
        std::lock_guard<std::mutex> held(p.lock);
        ++m_pending;
        Push(p, t);
    }
    if (m_threads > 1) {
        p.wake.notify_one();
    }
}

Status TaskGroup::Wait() {
    Pool& p = ThePool();
    std::unique_lock<std::mutex> held(p.lock);
    while (m_pending > 0) {
        if (Work* w = Take(p, this, false)) {
            held.unlock();
            w->Run();
            held.lock();
            continue;
        }
        p.done.wait(held);
    }
    return m_failure;
}

WorkPoolStats GetWorkPoolStats() {
    Pool& p = ThePool();
    return WorkPoolStats{p.made.load(), p.steps.load()};
}
