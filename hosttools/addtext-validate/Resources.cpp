/*
 * Measures what the process holds, so that a reading before and one after some work show what was
 * left behind. TakeSnapshot gathers framework, text, GDI and USER counts, and DescribeLeftovers
 * puts the differences into words. Process heap blocks are counted and compared by functions of
 * their own. A negative count means the number is not known, and comparisons pass over it. Where
 * GetGuiResources is not implemented, GDI objects are counted in Wine's handle table and windows
 * stand in for USER objects.
 */
#include "hosttools/addtext-validate/Resources.h"

#include <wchar.h>

#include <windows.h>

#include "hosttools/addtext-validate/Report.h"
#include "hosttools/addtext-validate/Standins.h"

namespace {

// Wine keeps the process's GDI handles in a table that the process
// environment block points to (as Windows does), one 24-byte entry per handle
// index. An entry is in use when its type byte is set; stock objects carry a
// flag in their unique value.
#pragma pack(push, 1)
struct WineGdiEntry {
    unsigned long long object;
    unsigned long owner;
    unsigned short unique;
    unsigned char type;
    unsigned char flags;
    unsigned long long user;
};
#pragma pack(pop)
static_assert(sizeof(WineGdiEntry) == 24, "Wine's GDI handle entry is 24 bytes");

// The low 16 bits of a handle are its index, which allows 65536 entries.
const unsigned kWineGdiEntries = 0x10000;
const unsigned short kWineStockFlag = 0x80;

const WineGdiEntry* WineGdiTable() {
    static const WineGdiEntry* table = nullptr;
    static bool probed = false;
    if (probed) {
        return table;
    }
    // Set before any test, so a failed probe is remembered too and later calls return null
    // straight away.
    probed = true;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the Windows one does not, so the layout below is
    // never tried on Windows.
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version")) {
        return nullptr;
    }
    // The 32-bit process environment block (fs:0x30 of the thread block) and
    // its GdiSharedHandleTable at byte 0x94.
    const char* peb = nullptr;
    asm volatile("movl %%fs:0x30, %0" : "=r"(peb));
    if (!peb) {
        return nullptr;
    }
    const WineGdiEntry* candidate = *reinterpret_cast<WineGdiEntry* const*>(peb + 0x94);
    if (!candidate) {
        return nullptr;
    }
    // Trust the layout only when a fresh brush shows up where it should.
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    if (!brush) {
        return nullptr;
    }
    const UINT_PTR handle = reinterpret_cast<UINT_PTR>(brush);
    // For handle 0x12340056 this is entry 0x56, whose unique value must be 0x1234. It is a
    // reference into the live table, so the read after DeleteObject sees the change.
    const WineGdiEntry& entry = candidate[handle & 0xFFFF];
    const bool matches = entry.type != 0 && entry.unique == static_cast<unsigned short>(handle >> 16);
    DeleteObject(brush);
    // Second proof: the entry must also fall free when the brush is deleted, which a chance match
    // would hardly do.
    const bool freed = entry.type == 0;
    table = matches && freed ? candidate : nullptr;
    return table;
}

BOOL CALLBACK CountChildWindow(HWND, LPARAM param) {
    ++*reinterpret_cast<long*>(param);
    return TRUE;
}

BOOL CALLBACK CountProcessWindow(HWND hwnd, LPARAM param) {
    DWORD pid = 0;
    // The enumeration covers windows of other processes on the desktop as well.
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != GetCurrentProcessId()) {
        return TRUE;
    }
    long* count = reinterpret_cast<long*>(param);
    ++*count;
    // This visits descendants at every depth, so the child callback need not recurse. A window
    // with 3 children and 2 grandchildren adds 6.
    EnumChildWindows(hwnd, CountChildWindow, param);
    return TRUE;
}

void AddLeftover(std::string* out, long before, long after, const char* what) {
    // A drop is reported as well as a rise: 12 to 15 gives "+3 GDI objects", 10 to 8 gives "-2 GDI
    // objects".
    if (before < 0 || after < 0 || after == before) {
        return;
    }
    if (!out->empty()) {
        *out += ", ";
    }
    *out += Format("%+ld %s", after - before, what);
}

}  // namespace

long CountGdiObjects() {
    // Zero can mean no objects or a failed call, and only the last error tells them apart. It is
    // cleared first so that an old error does not trigger the fallback.
    SetLastError(0);
    DWORD n = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (n != 0 || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) {
        return static_cast<long>(n);
    }
    const WineGdiEntry* table = WineGdiTable();
    if (!table) {
        return -1;
    }
    long count = 0;
    for (unsigned i = 0; i < kWineGdiEntries; ++i) {
        if (table[i].type != 0 && (table[i].unique & kWineStockFlag) == 0) {
            ++count;
        }
    }
    return count;
}

long CountUserObjects(bool* windows) {
    *windows = false;
    SetLastError(0);
    DWORD n = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    if (n != 0 || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) {
        return static_cast<long>(n);
    }
    *windows = true;
    long count = 0;
    EnumWindows(CountProcessWindow, reinterpret_cast<LPARAM>(&count));
    // Message-only windows are not top-level windows of the desktop.
    HWND message = nullptr;
    // Each search starts after the window found before it, and null ends the list.
    while ((message = FindWindowExW(HWND_MESSAGE, message, nullptr, nullptr)) != nullptr) {
        CountProcessWindow(message, reinterpret_cast<LPARAM>(&count));
    }
    return count;
}

bool ProcessHeapsComparable() {
    wchar_t debug[256] = {};
    const DWORD n = GetEnvironmentVariableW(L"WINEDEBUG", debug, 256);
    // An unset variable, or a value too long for the buffer, counts as comparable without being
    // examined.
    if (n == 0 || n >= 256) {
        return true;
    }
    // A value such as "+relay,+heap" turns the comparison off.
    return wcsstr(debug, L"heap") == nullptr;
}

const char* ProcessHeapNote() {
    return ProcessHeapsComparable() ? "process heaps unchanged"
                                    : "process heaps not compared (heap checking holds freed blocks back)";
}

ProcessHeapCount CountProcessHeapBlocks() {
    ProcessHeapCount count;
    if (!ProcessHeapsComparable()) {
        return count;
    }
    // On the stack, so that taking the count does not itself allocate from a heap being counted.
    HANDLE heaps[256];
    const DWORD n = GetProcessHeaps(256, heaps);
    // With more heaps than the array holds, the call returns the number needed, so no count is
    // made.
    if (n == 0 || n > 256) {
        return count;
    }
    count.blocks = 0;
    count.bytes = 0;
    for (DWORD i = 0; i < n; ++i) {
        // The lock keeps other threads from changing the heap during the walk. A heap that cannot
        // be locked is left out of the totals.
        if (!HeapLock(heaps[i])) {
            continue;
        }
        // A zeroed entry tells HeapWalk to start at the beginning; each call then moves it on.
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry)) {
            // The walk also returns free blocks and region records; only allocated blocks are
            // counted.
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                ++count.blocks;
                count.bytes += static_cast<long>(entry.cbData);
            }
        }
        HeapUnlock(heaps[i]);
    }
    return count;
}

std::string DescribeHeapGrowth(const ProcessHeapCount& before, const ProcessHeapCount& after) {
    // Only a rise in blocks counts, so larger blocks in equal number give an empty string. From
    // 100 blocks and 4000 bytes to 103 and 4096 the text begins "+3 blocks (+96 bytes)".
    if (before.blocks < 0 || after.blocks < 0 || after.blocks <= before.blocks) {
        return std::string();
    }
    return Format("%+ld blocks (%+ld bytes) in the process heaps", after.blocks - before.blocks,
                  after.bytes - before.bytes);
}

ResourceSnapshot TakeSnapshot() {
    ResourceSnapshot s;
    const FrameworkCounts framework = TakeFrameworkCounts();
    s.frameworkObjects = framework.objects;
    s.heapBlocks = framework.heapBlocks;
    const StandinApi& api = Standins();
    if (api.engineCounters) {
        KyStandinCounters counters = {};
        api.engineCounters(&counters);
        s.textObjects = counters.liveTextObjects;
        s.engineStarts = counters.starts;
        s.engineStops = counters.stops;
    }
    s.gdiObjects = CountGdiObjects();
    s.userObjects = CountUserObjects(&s.userObjectsAreWindows);
    return s;
}

std::string DescribeLeftovers(const ResourceSnapshot& before, const ResourceSnapshot& after) {
    // Engine starts and stops are in the snapshot but not compared here.
    std::string out;
    AddLeftover(&out, before.frameworkObjects, after.frameworkObjects, "framework objects");
    AddLeftover(&out, before.heapBlocks, after.heapBlocks, "framework heap blocks");
    AddLeftover(&out, before.textObjects, after.textObjects, "text objects");
    AddLeftover(&out, before.gdiObjects, after.gdiObjects, "GDI objects");
    AddLeftover(&out, before.userObjects, after.userObjects, after.userObjectsAreWindows ? "windows" : "USER objects");
    return out;
}

FrameworkCounts TakeFrameworkCounts() {
    FrameworkCounts c;
    const StandinApi& api = Standins();
    if (api.liveObjects) {
        c.objects = api.liveObjects();
    }
    if (api.heapStats) {
        QelStandinHeapStats stats = {};
        api.heapStats(&stats);
        c.heapBlocks = stats.liveBlocks;
    }
    return c;
}

// The narrower comparison, for readings from TakeFrameworkCounts alone; an empty string means no
// known count changed.
std::string DescribeFrameworkLeftovers(const FrameworkCounts& before, const FrameworkCounts& after) {
    std::string out;
    AddLeftover(&out, before.objects, after.objects, "framework objects");
    AddLeftover(&out, before.heapBlocks, after.heapBlocks, "framework heap blocks");
    return out;
}
