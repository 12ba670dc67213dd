// QelCore.dll: object creation, method dispatch and reference counting.
#include "Object.h"

extern "C" QEL_API FwHandle __cdecl Qel0CreateObj(int kind) {
    switch (kind) {
        case kQelKindLoader:
            return NewLoaderObject();
        case kQelKindImage:
            return NewImageObject();
        default:
            return nullptr;
    }
}

extern "C" QEL_API intptr_t __cdecl Qel0Inter(FwHandle object, int iface, int method, intptr_t value, void* data) {
    if (!object) {
        return 0;
    }
    return object->Inter(iface, method, value, data);
}

extern "C" QEL_API FwHandle __cdecl Qel0Retain(FwHandle object) {
    if (object) {
        object->AddRef();
    }
    return object;
}

extern "C" QEL_API void __cdecl Qel0Release(FwHandle object) {
    if (object) {
        object->Release();
    }
}
