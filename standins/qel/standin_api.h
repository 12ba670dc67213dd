// Extra exports of the stand-in framework for host programs and tests. The
// plug-in never uses these: they let a host make the application object that
// the real host framework would have, and let tests read the stand-in's
// accounting and the pixels of image objects.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "qel.h"

struct QelStandinHeapStats {
    long liveBlocks;      // blocks allocated and not yet freed
    uint32_t liveBytes;   // bytes in those blocks
    uint32_t peakBytes;   // highest liveBytes since the last reset
    long totalAllocs;     // allocations since the last reset
};

extern "C" {
// Objects alive now (every kind), for "released exactly once" checks.
QEL_API long __cdecl QelStandinLiveObjects();

QEL_API void __cdecl QelStandinGetHeapStats(QelStandinHeapStats* out);
QEL_API void __cdecl QelStandinHeapResetPeak();

// The application object of a host whose main window is `mainWindow`; give
// it back with Qel0Release.
QEL_API FwHandle __cdecl QelStandinCreateApplication(HWND mainWindow);
}
