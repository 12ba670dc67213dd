// UniqueHandle, the one ownership template: whatever a holder goes
// through (moved by construction or by assignment, reset, detached, moved
// around inside a container), each handle it owned is closed exactly once
// and a handle it gave away is never closed by it. ScopeExit, the one-off
// guard beside it: its action runs once, or never once dismissed, and
// leaves the last error as it found it.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "platform/unique.h"

namespace {

// How often each handle value was closed.
std::map<int, int> g_closed;

void CountClose(int handle) { ++g_closed[handle]; }

// 0 owns nothing (the default for a handle without an invalid value).
using Holder = UniqueHandle<int, &CountClose>;
// -1 owns nothing, so 0 is a handle like any other (as for CreateFileW).
using FileLike = UniqueHandle<int, &CountClose, -1>;

// Closes counted so far of `handle`.
int Closed(int handle) {
    auto it = g_closed.find(handle);
    return it == g_closed.end() ? 0 : it->second;
}

struct HolderCase {
    const char* name;
    void (*run)();                   // checks the holders on the way
    std::map<int, int> closedAfter;  // closes per handle once every holder is gone
};

const HolderCase kCases[] = {
    {"move construction empties the source",
     [] {
         Holder a(1);
         Holder b(std::move(a));
         EXPECT_FALSE(a);
         EXPECT_EQ(a.Get(), 0);
         EXPECT_EQ(b.Get(), 1);
         EXPECT_EQ(Closed(1), 0) << "closed while still held";
     },
     {{1, 1}}},
    {"a moved-from holder takes a new handle",
     [] {
         Holder a(1);
         Holder b(std::move(a));
         a.Reset(3);
         EXPECT_EQ(Closed(1), 0);
         EXPECT_EQ(a.Get(), 3);
     },
     {{1, 1}, {3, 1}}},
    {"move assignment closes what the target held, at once",
     [] {
         Holder a(1);
         Holder b(2);
         b = std::move(a);
         EXPECT_EQ(Closed(2), 1) << "the replaced handle";
         EXPECT_EQ(Closed(1), 0);
         EXPECT_FALSE(a);
         EXPECT_EQ(b.Get(), 1);
     },
     {{1, 1}, {2, 1}}},
    {"move assignment into an empty holder",
     [] {
         Holder a(1);
         Holder b;
         b = std::move(a);
         EXPECT_FALSE(a);
         EXPECT_EQ(b.Get(), 1);
     },
     {{1, 1}}},
    {"assignment from itself keeps the handle",
     [] {
         Holder a(1);
         Holder& same = a;
         a = std::move(same);
         EXPECT_EQ(a.Get(), 1);
         EXPECT_EQ(Closed(1), 0);
     },
     {{1, 1}}},
    {"reset closes the old handle and keeps the new one",
     [] {
         Holder a(1);
         a.Reset(2);
         EXPECT_EQ(Closed(1), 1);
         EXPECT_EQ(Closed(2), 0);
         a.Reset();
         EXPECT_EQ(Closed(2), 1);
         EXPECT_FALSE(a);
         a.Reset();  // empty: nothing to close
     },
     {{1, 1}, {2, 1}}},
    {"detach gives the handle away unclosed",
     [] {
         Holder a(1);
         EXPECT_EQ(a.Detach(), 1);
         EXPECT_FALSE(a);
         EXPECT_EQ(a.Detach(), 0);
     },
     {}},
    {"an empty holder closes nothing",
     [] {
         Holder a;
         Holder b(std::move(a));
         Holder c;
         c = std::move(b);
     },
     {}},
    {"with -1 as nothing, 0 is owned, moved and closed",
     [] {
         FileLike a(0);
         EXPECT_TRUE(a);
         FileLike b(std::move(a));
         EXPECT_FALSE(a);
         EXPECT_EQ(a.Get(), -1);
         FileLike c(-1);
         c = std::move(b);
         EXPECT_EQ(c.Get(), 0);
         EXPECT_EQ(Closed(0), 0);
     },
     {{0, 1}}},
    {"holders moved by a growing vector",
     [] {
         std::vector<Holder> held;
         for (int h = 1; h <= 9; ++h) {
             held.emplace_back(h);  // each growth moves the earlier holders
         }
         EXPECT_TRUE(g_closed.empty()) << "a move closed a handle";
         held.erase(held.begin() + 2);  // moves the later ones down
         EXPECT_EQ(Closed(3), 1);
         EXPECT_EQ(g_closed.size(), 1u);
     },
     {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}}},
};

TEST(UniqueHandle, EachOwnedHandleIsClosedExactlyOnce) {
    for (const HolderCase& c : kCases) {
        SCOPED_TRACE(c.name);
        g_closed.clear();
        c.run();
        EXPECT_EQ(g_closed, c.closedAfter);
        EXPECT_EQ(Closed(-1), 0) << "the invalid value was closed";
    }
}

// How often the guards' actions ran.
int g_ran = 0;

struct GuardCase {
    const char* name;
    void (*run)();  // checks on the way
    int ranAfter;   // actions run once every guard is gone
};

const GuardCase kGuardCases[] = {
    {"runs once, when the scope ends",
     [] {
         ScopeExit guard([] { ++g_ran; });
         EXPECT_EQ(g_ran, 0) << "ran before the end of the scope";
     },
     1},
    {"run early, it does not run again",
     [] {
         ScopeExit guard([] { ++g_ran; });
         guard.Run();
         EXPECT_EQ(g_ran, 1);
         guard.Run();
         EXPECT_EQ(g_ran, 1);
     },
     1},
    {"dismissed, it never runs",
     [] {
         ScopeExit guard([] { ++g_ran; });
         guard.Dismiss();
         guard.Run();
     },
     0},
    {"an action that changes the last error leaves it as it was",
     [] {
         SetLastError(ERROR_FILE_NOT_FOUND);
         {
             ScopeExit guard([] {
                 ++g_ran;
                 SetLastError(ERROR_ACCESS_DENIED);
             });
         }
         EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
         SetLastError(ERROR_INVALID_HANDLE);
         ScopeExit early([] { SetLastError(ERROR_ACCESS_DENIED); });
         early.Run();
         EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
     },
     1},
};

TEST(ScopeExit, RunsOnceUnlessDismissedAndKeepsTheLastError) {
    for (const GuardCase& c : kGuardCases) {
        SCOPED_TRACE(c.name);
        g_ran = 0;
        c.run();
        EXPECT_EQ(g_ran, c.ranAfter);
    }
}

}  // namespace
