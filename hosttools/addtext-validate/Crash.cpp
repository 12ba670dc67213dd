/*
 * Turns an unhandled exception into a short report on standard error: the code, the module and
 * offset, the guarded block that was touched and the step under way. The checks keep two static
 * records current as they run, the activity text and the table of guarded regions, and the
 * exception filter only reads them. The filter must be installed before the code it is to report
 * on runs.
 */
#include "hosttools/addtext-validate/Crash.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>

namespace {

// A null `usable` marks a free slot. The guard is expected to begin right where the usable bytes
// end, and the label is kept as a pointer, so its text must outlive the registration.
struct Region {
    const char* usable;
    size_t usableSize;
    const char* guard;
    size_t guardSize;
    const char* label;
};

Region g_regions[16];
char g_activity[512];

// Straight to the error handle: the C runtime may be in any state now.
void WriteReport(const char* text) {
    DWORD written = 0;
    fflush(stdout);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

const char* AccessKind(ULONG_PTR kind) {
    switch (kind) {
        case 0:
            return "read";
        case 1:
            return "write";
        case 8:
            return "execute";
        default:
            return "access";
    }
}

// What `address` belongs to among the guarded blocks, into `out`.
void DescribeAddress(ULONG_PTR kind, const char* address, char* out, size_t capacity) {
    // An empty result tells ReportCrash that no region matched, and it then prints the bare
    // address.
    out[0] = '\0';
    for (const Region& r : g_regions) {
        if (!r.usable) {
            continue;
        }
        // The guard's first byte counts as 1 past the end, so guard + 3 is reported as 4 bytes
        // past. Offsets inside the block, below, count from 0.
        if (address >= r.guard && address < r.guard + r.guardSize) {
            snprintf(out, capacity, ": a %s %u byte(s) past the end of %s", AccessKind(kind),
                     static_cast<unsigned>(address - r.guard + 1), r.label);
            return;
        }
        if (address >= r.usable && address < r.usable + r.usableSize) {
            snprintf(out, capacity, ": a %s at byte %u of %s, which the plug-in may only read", AccessKind(kind),
                     static_cast<unsigned>(address - r.usable), r.label);
            return;
        }
    }
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
    if (!record) {
        // Each path returns this value, so the system's usual handling of the crash still follows
        // the report.
        return EXCEPTION_CONTINUE_SEARCH;
    }
    char module[MAX_PATH] = "?";
    HMODULE where = nullptr;
    // Looks the module up by an address inside it without taking a reference. An address outside
    // any module, as after a jump through a bad pointer, leaves the name as "?".
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<const char*>(record->ExceptionAddress), &where) &&
        where) {
        char path[MAX_PATH];
        if (GetModuleFileNameA(where, path, MAX_PATH)) {
            const char* slash = strrchr(path, '\\');
            snprintf(module, sizeof(module), "%s+0x%lx", slash ? slash + 1 : path,
                     static_cast<unsigned long>(static_cast<const char*>(record->ExceptionAddress) -
                                                reinterpret_cast<const char*>(where)));
        }
    }
    char detail[400] = "";
    // An access violation carries the kind of access first and the address second.
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
        DescribeAddress(record->ExceptionInformation[0], reinterpret_cast<const char*>(record->ExceptionInformation[1]),
                        detail, sizeof(detail));
        if (!detail[0]) {
            snprintf(detail, sizeof(detail), ": %s of address %p", AccessKind(record->ExceptionInformation[0]),
                     reinterpret_cast<void*>(record->ExceptionInformation[1]));
        }
    }
    char text[1400];
    // The buffer holds the longest parts together: 259 characters of module, 399 of detail and 511
    // of activity, plus the fixed words.
    snprintf(text, sizeof(text), "\nCRASH: exception 0x%08lx in %s%s\n       while: %s\n",
             static_cast<unsigned long>(record->ExceptionCode), module, detail,
             g_activity[0] ? g_activity : "(no step recorded)");
    WriteReport(text);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void InstallCrashReporter() { SetUnhandledExceptionFilter(ReportCrash); }

// Formats at once, so the arguments need not live until a crash. Text beyond 511 characters is cut
// off.
void SetActivity(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(g_activity, sizeof(g_activity), format, args);
    va_end(args);
}

void ClearActivity() { g_activity[0] = '\0'; }

// Takes the first free slot; with all 16 in use the region is not recorded, and a fault there is
// reported by address only.
void RegisterGuardedRegion(const void* usable, size_t usableSize, const void* guard, size_t guardSize,
                           const char* label) {
    for (Region& r : g_regions) {
        if (!r.usable) {
            r = Region{static_cast<const char*>(usable), usableSize, static_cast<const char*>(guard), guardSize, label};
            return;
        }
    }
}

void UnregisterGuardedRegion(const void* usable) {
    for (Region& r : g_regions) {
        if (r.usable == usable) {
            r = Region{};
        }
    }
}
