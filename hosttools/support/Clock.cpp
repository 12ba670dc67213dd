/*
 * Turns performance counter ticks into milliseconds, reading the counter's fixed frequency only
 * once, on the first call.
 */
#include "hosttools/support/Clock.h"

#include <windows.h>

double NowMs() {
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) * 1000.0 / double(frequency.QuadPart);
}
