// What the process holds at one moment, to show that the plug-in released
// everything it took: framework objects and heap blocks and text objects
// (from the stand-ins' counters), GDI and USER objects (from the system), and
// the engine's start and stop counts. A value of -1 means unknown.
#pragma once

#include <string>

struct ResourceSnapshot {
    long frameworkObjects = -1;
    long heapBlocks = -1;
    long textObjects = -1;
    long engineStarts = -1;
    long engineStops = -1;
    long gdiObjects = -1;
    long userObjects = -1;
    bool userObjectsAreWindows = false;  // the system gave no USER count: windows were counted

    bool HasCounters() const { return frameworkObjects >= 0 && heapBlocks >= 0 && textObjects >= 0; }
};

ResourceSnapshot TakeSnapshot();

// What `after` holds beyond `before` ("3 framework objects, 1 GDI object"),
// or an empty string when nothing is left over. The engine counts are not
// compared here.
std::string DescribeLeftovers(const ResourceSnapshot& before, const ResourceSnapshot& after);

// Only the framework's counters (cheap enough to take after every render).
struct FrameworkCounts {
    long objects = -1;
    long heapBlocks = -1;
    bool operator==(const FrameworkCounts& o) const { return objects == o.objects && heapBlocks == o.heapBlocks; }
    bool operator!=(const FrameworkCounts& o) const { return !(*this == o); }
};
FrameworkCounts TakeFrameworkCounts();
std::string DescribeFrameworkLeftovers(const FrameworkCounts& before, const FrameworkCounts& after);

// GDI objects of this process: the system's count, or on Wine (whose count
// is not implemented) the entries of the process's GDI handle table; -1
// when neither can be had.
long CountGdiObjects();

// Blocks in use in the process's heaps (the C runtime's and the system's),
// and their bytes. Exact enough to show a leak of the plug-in's own
// allocations across calls within one load of it; not across loads, where
// the statically linked C++ runtime keeps some memory per load.
struct ProcessHeapCount {
    long blocks = -1;
    long bytes = -1;
};
// Unknown (-1) under heap checking (ProcessHeapsComparable false).
ProcessHeapCount CountProcessHeapBlocks();
// False when the process heaps' blocks in use say nothing about leaks: Wine
// with heap checking (WINEDEBUG naming the heap channel) holds freed blocks
// back before it reuses them.
bool ProcessHeapsComparable();
// "process heaps unchanged", or what was done instead under heap checking,
// for a check's note once DescribeHeapGrowth found nothing.
const char* ProcessHeapNote();
// "+12 blocks (+3400 bytes) in the process heaps", or empty when none were
// added.
std::string DescribeHeapGrowth(const ProcessHeapCount& before, const ProcessHeapCount& after);

// USER objects of this process; when the system cannot count them, the
// windows of the process instead (*windows set to true). -1 when unknown.
long CountUserObjects(bool* windows);
