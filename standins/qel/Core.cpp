// QelCore.dll: object creation, method dispatch and reference counting.
// Handles are checked before use: a dead or unknown one is refused and
// recorded, never dereferenced.
#include "standins/qel/Object.h"
#include "standins/qel/standin_api.h"

extern "C" QEL_API FwHandle __cdecl Qel0CreateObj(int kind) {
    // Asked before anything is made, so an injected failure looks to the caller like a failed
    // allocation and leaves no object behind.
    if (InjectFailure(kQelFaultCreateObj)) {
        return nullptr;
    }
    QelObject* object = nullptr;
    switch (kind) {
        case kQelKindLoader:
            object = NewLoaderObject();
            break;
        case kQelKindImage:
            object = NewImageObject();
            break;
        default:
            return nullptr;
    }
    return object ? object->HandOut() : nullptr;
}

// A null or refused handle gives 0, which a method may also return itself, so the result alone
// does not tell the two apart.
extern "C" QEL_API intptr_t __cdecl Qel0Inter(FwHandle object, int iface, int method, intptr_t value, void* data) {
    if (!object || !CheckHandle("Qel0Inter", object)) {
        return 0;
    }
    return object->Inter(iface, method, value, data);
}

extern "C" QEL_API FwHandle __cdecl Qel0Retain(FwHandle object) {
    if (!object || !CheckHandle("Qel0Retain", object)) {
        return nullptr;
    }
    object->CallerRetain();
    return object;
}

extern "C" QEL_API void __cdecl Qel0Release(FwHandle object) {
    if (!object || !CheckHandle("Qel0Release", object)) {
        return;
    }
    // CallerRelease answers false when the caller holds no reference; that is recorded as a
    // violation, and the caller gets no sign of it because the function returns nothing.
    if (!object->CallerRelease()) {
        ReportViolation("Qel0Release", object, "release of a reference the caller does not hold");
    }
}
