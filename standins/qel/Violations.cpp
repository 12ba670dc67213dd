// The record of caller mistakes that the stand-in framework refuses: a real
// framework would crash or corrupt its state on them, so the stand-in must
// not quietly make them harmless. Each one is counted, printed on the
// standard error stream and kept (the first ones) for tests and the
// validator.
#include <stdio.h>
#include <string.h>

#include "standins/qel/Object.h"
#include "standins/qel/standin_api.h"

namespace {

const long kKept = 64;

QelStandinViolation g_kept[kKept];
long g_count = 0;

void CopyName(char* out, size_t size, const char* text) {
    if (!text) {
        text = "";
    }
    size_t n = strlen(text);
    if (n >= size) {
        n = size - 1;
    }
    memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

void ReportViolation(const char* call, const void* handle, const char* what) {
    if (g_count < kKept) {
        QelStandinViolation& v = g_kept[g_count];
        CopyName(v.call, sizeof(v.call), call);
        CopyName(v.what, sizeof(v.what), what);
        v.handle = handle;
    }
    ++g_count;
    fprintf(stderr, "qel stand-in: violation: %s(%p): %s\n", call ? call : "", handle, what ? what : "");
    fflush(stderr);
}

extern "C" QEL_API long __cdecl QelStandinViolationCount() { return g_count; }

extern "C" QEL_API int __cdecl QelStandinGetViolation(long index, QelStandinViolation* out) {
    if (!out || index < 0 || index >= g_count || index >= kKept) {
        return 0;
    }
    *out = g_kept[index];
    return 1;
}

extern "C" QEL_API void __cdecl QelStandinClearViolations() { g_count = 0; }

extern "C" QEL_API void __cdecl QelStandinReportViolation(const char* call, const void* handle, const char* what) {
    ReportViolation(call, handle, what);
}
