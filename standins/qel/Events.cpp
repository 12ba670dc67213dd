// QelUIInter.dll and QelUIEngine.dll: window messages as framework events,
// and the framework's global values.
#include "Object.h"

namespace {
void* g_globalValues[8] = {};
}

extern "C" QEL_API int __cdecl Qel0EventKind(MessageRecord* message, void** event) {
    if (event) {
        *event = nullptr;
    }
    (void)message;
    return 0;
}

extern "C" QEL_API int __cdecl Qel0DispatchEvent(void** event) { return event && *event ? 1 : 0; }

extern "C" QEL_API void __cdecl Qel0EndUseEvent(void** event) {
    if (event) {
        *event = nullptr;
    }
}

extern "C" QEL_API void __cdecl Qel0SetGValue(int index, void* value) {
    if (index >= 0 && index < 8) {
        g_globalValues[index] = value;
    }
}
