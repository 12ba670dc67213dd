// The worker pool: every piece once, the cap a task group promises, and
// a throwing body reported as a status instead of ending the process.
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/WorkPool.h"

namespace {

// Counts the bodies running at once and keeps the highest count.
struct Concurrency {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    void Enter() {
        int n = ++now;
        int seen = most.load();
        while (n > seen && !most.compare_exchange_weak(seen, n)) {}
    }
    void Leave() { --now; }
};

void Busy() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

}  // namespace

TEST(WorkPool, EveryPieceRunsOnceOnSeveralThreads) {
    std::mutex lock;
    std::set<std::thread::id> threads;
    for (int round = 0; round < 20; ++round) {
        std::vector<std::atomic<int>> seen(300);
        Status done = ParallelFor(300, 8, [&](int i) {
            ++seen[size_t(i)];
            if (i % 30 == 0) {
                Busy();
            }
            std::lock_guard<std::mutex> held(lock);
            threads.insert(std::this_thread::get_id());
        });
        ASSERT_TRUE(done.Ok()) << done.Message();
        for (const auto& n : seen) {
            ASSERT_EQ(n.load(), 1) << "a piece ran twice or not at all";
        }
    }
    EXPECT_GT(threads.size(), 1u);
    // Loops inside loops, on the workers.
    std::atomic<int> inner{0};
    EXPECT_TRUE(ParallelFor(8, 8, [&](int) { ParallelFor(16, 8, [&](int) { ++inner; }); }).Ok());
    EXPECT_EQ(inner.load(), 8 * 16);
}

// A group of `threads` never has more tasks running at once, the waiting
// thread's included, even with more workers idle in the pool.
TEST(WorkPool, TaskGroupKeepsItsCap) {
    StartWorkers(12);
    for (int threads : {1, 2, 3, 5}) {
        Concurrency running;
        std::set<std::thread::id> ran;
        std::mutex lock;
        {
            TaskGroup group(threads);
            for (int i = 0; i < 40; ++i) {
                group.Run([&, i] {
                    running.Enter();
                    // The first task waits for a second one to start, so a
                    // group that may run several shows it however loaded
                    // the machine is.
                    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (i == 0 && threads > 1 && running.most.load() < 2 &&
                           std::chrono::steady_clock::now() < until) {
                        std::this_thread::yield();
                    }
                    Busy();
                    {
                        std::lock_guard<std::mutex> held(lock);
                        ran.insert(std::this_thread::get_id());
                    }
                    running.Leave();
                });
            }
            EXPECT_TRUE(group.Wait().Ok());
        }
        EXPECT_LE(running.most.load(), threads) << "TaskGroup(" << threads << ")";
        if (threads == 1) {
            ASSERT_EQ(ran.size(), 1u);
            EXPECT_EQ(*ran.begin(), std::this_thread::get_id()) << "TaskGroup(1) ran a task on a worker";
        } else {
            EXPECT_GT(running.most.load(), 1) << "TaskGroup(" << threads << ") ran one task at a time";
        }
    }
}

// A body or task that throws: the process goes on, the loop or group says
// what was thrown, and the other work is accounted for.
TEST(WorkPool, ThrowingBodiesBecomeAStatus) {
    struct Case {
        const char* what;
        int threads;
        bool badAlloc;
    };
    const Case cases[] = {{"on the calling thread alone", 1, false},
                          {"on workers", 6, false},
                          {"out of memory on workers", 6, true}};
    for (const Case& c : cases) {
        std::atomic<int> ran{0};
        Status loop = ParallelFor(200, c.threads, [&](int i) {
            ++ran;
            if (i == 17) {
                if (c.badAlloc) {
                    throw std::bad_alloc();
                }
                throw std::runtime_error("piece 17 failed");
            }
        });
        EXPECT_FALSE(loop.Ok()) << c.what;
        EXPECT_EQ(loop.Kind(), c.badAlloc ? StatusKind::NoMemory : StatusKind::System) << c.what;
        if (!c.badAlloc) {
            EXPECT_EQ(loop.Message(), "piece 17 failed") << c.what;
        }
        EXPECT_LE(ran.load(), 200) << c.what;

        std::atomic<int> tasks{0};
        TaskGroup group(c.threads);
        for (int i = 0; i < 30; ++i) {
            group.Run([&, i] {
                ++tasks;
                if (i % 10 == 3) {
                    throw std::runtime_error("task failed");
                }
            });
        }
        Status waited = group.Wait();
        EXPECT_EQ(tasks.load(), 30) << c.what << ": the other tasks still run";
        EXPECT_FALSE(waited.Ok()) << c.what;
        EXPECT_EQ(waited.Message(), "task failed") << c.what;
    }
    // The pool still works afterwards.
    std::atomic<int> after{0};
    EXPECT_TRUE(ParallelFor(50, 6, [&](int) { ++after; }).Ok());
    EXPECT_EQ(after.load(), 50);
}

TEST(WorkPool, ThreadsAreMadeOnceAndReused) {
    ParallelFor(64, 8, [](int) { Busy(); });
    WorkPoolStats before = GetWorkPoolStats();
    for (int round = 0; round < 10; ++round) {
        ParallelFor(64, 8, [](int) {});
        TaskGroup group(8);
        for (int i = 0; i < 20; ++i) {
            group.Run([] {});
        }
    }
    WorkPoolStats after = GetWorkPoolStats();
    EXPECT_EQ(after.threadsMade, before.threadsMade);
    EXPECT_GE(after.parallelSteps - before.parallelSteps, 20);
}
