// Fault injection for the validator's sweep and for tests: every call of
// the framework that can fail counts its calls, and one of them can be told
// to fail its k-th call from now on. A call that fails this way returns
// exactly what the same call returns when it fails for a real reason (no
// memory, no file, a bad skin).
#include "standins/qel/Object.h"
#include "standins/qel/standin_api.h"

namespace {

long g_calls[kQelFaultPointCount] = {};
int g_armedPoint = -1;
long g_armedCall = 0;
long g_fired = 0;

}  // namespace

bool InjectFailure(int point) {
    if (point < 0 || point >= kQelFaultPointCount) {
        return false;
    }
    const long n = ++g_calls[point];
    if (point == g_armedPoint && n == g_armedCall) {
        ++g_fired;
        return true;
    }
    return false;
}

extern "C" QEL_API void __cdecl QelStandinFailCall(int point, long k) {
    for (long& n : g_calls) {
        n = 0;
    }
    g_fired = 0;
    g_armedPoint = k > 0 && point >= 0 && point < kQelFaultPointCount ? point : -1;
    g_armedCall = k;
}

extern "C" QEL_API long __cdecl QelStandinCallCount(int point) {
    return point >= 0 && point < kQelFaultPointCount ? g_calls[point] : 0;
}

extern "C" QEL_API long __cdecl QelStandinInjectedFailures() { return g_fired; }
