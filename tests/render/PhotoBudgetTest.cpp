// The memory a batch's photos share: a photo that does not fit beside
// those in flight waits for them, and memory the caller keeps for later is
// let go for it rather than waited for.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "hosttools/addtext-render/PhotoLimits.h"

namespace {

// A Take on its own thread, seen from outside. The state is shared with
// the thread, so that a Take that never returns leaves nothing dangling
// when the test gives up on it.
struct PendingTake {
    std::shared_ptr<PhotoBudget> budget;
    std::atomic<bool> taken{false};
    std::atomic<int> shortCalls{0};
    PhotoBudget::Lease lease;
};

std::shared_ptr<PendingTake> StartTake(std::shared_ptr<PhotoBudget> budget, uint64_t bytes,
                                       std::function<void()> whileShort) {
    auto pending = std::make_shared<PendingTake>();
    pending->budget = budget;
    std::thread([pending, bytes, whileShort] {
        pending->lease = pending->budget->Take(bytes, [&] {
            ++pending->shortCalls;
            whileShort();
        });
        pending->taken = true;
    }).detach();
    return pending;
}

bool WaitTaken(const PendingTake& p, int ms) {
    for (int waited = 0; waited < ms && !p.taken; waited += 5) {
        Sleep(5);
    }
    return p.taken;
}

TEST(PhotoBudget, APhotoThatDoesNotFitWaitsForThoseInFlight) {
    auto budget = std::make_shared<PhotoBudget>(100);
    PhotoBudget::Lease first = budget->Take(60, [] {});
    auto second = StartTake(budget, 60, [] {});
    // It cannot have the memory while the first photo holds it.
    EXPECT_FALSE(WaitTaken(*second, 200));
    EXPECT_GT(second->shortCalls.load(), 0);
    first.End();
    EXPECT_TRUE(WaitTaken(*second, 10000));
    // What fits beside it is had at once.
    PhotoBudget::Lease third = budget->Take(40, [] { ADD_FAILURE() << "40 of the 40 left were short"; });
    second->lease.End();
    // All of it is back: the whole budget is had at once.
    third.End();
    PhotoBudget::Lease all = budget->Take(100, [] { ADD_FAILURE() << "the budget did not come back whole"; });
}

TEST(PhotoBudget, MemoryKeptForLaterIsLetGoForAPhotoThatNeedsIt) {
    auto budget = std::make_shared<PhotoBudget>(100);
    // Memory kept for later photos (a pool's spare sets), holding most of
    // the budget, let go when asked.
    auto kept = std::make_shared<PhotoBudget::Lease>(budget->Take(80, [] {}));
    auto photo = StartTake(budget, 50, [kept] { kept->End(); });
    EXPECT_TRUE(WaitTaken(*photo, 10000)) << "the photo waited on memory kept for later";
    EXPECT_EQ(photo->shortCalls.load(), 1);
}

}  // namespace
