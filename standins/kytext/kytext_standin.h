// Extra exports of the stand-in text engine for tests: start and stop
// counters, live text objects, and a switch that makes NewTextObject fail.
#pragma once

#include "kytext.h"

struct KyStandinCounters {
    long starts;             // InitTextEngine calls
    long stops;              // DeInitTextEngine calls
    long liveTextObjects;    // made by NewTextObject, not yet deleted
    int refuseNewTextObject; // non-zero: NewTextObject answers null
};

extern "C" {
KYTEXT_API void __cdecl KyStandinGetCounters(KyStandinCounters* out);
KYTEXT_API void __cdecl KyStandinRefuseTextObjects(int refuse);
}
