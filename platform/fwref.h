// Scoped holders for framework references, so that every owned reference is
// released exactly once on every path.
#pragma once

#include "qel.h"

// Owns one reference to a framework object (a result of Qel0CreateObj,
// Qel0Retain, CreateSurfaceW or a loader's (26, 10)). Not copyable; movable.
class FwRef {
public:
    FwRef() = default;
    explicit FwRef(FwHandle owned) : m_handle(owned) {}
    ~FwRef() { Reset(); }

    FwRef(const FwRef&) = delete;
    FwRef& operator=(const FwRef&) = delete;
    FwRef(FwRef&& other) noexcept : m_handle(other.Detach()) {}
    FwRef& operator=(FwRef&& other) noexcept {
        if (this != &other) {
            Reset(other.Detach());
        }
        return *this;
    }

    FwHandle Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

    // Gives up ownership without releasing.
    FwHandle Detach() {
        FwHandle h = m_handle;
        m_handle = nullptr;
        return h;
    }

    // Releases the held reference (if any) and takes `owned` instead.
    void Reset(FwHandle owned = nullptr) {
        FwHandle old = m_handle;
        m_handle = owned;
        if (old) {
            Qel0Release(old);
        }
    }

private:
    FwHandle m_handle = nullptr;
};

// Qel0Inter with the value/data conventions spelled out at the call site.
inline intptr_t FwCall(FwHandle object, int iface, int method, intptr_t value = 0, void* data = nullptr) {
    if (!object) {
        return 0;
    }
    return Qel0Inter(object, iface, method, value, data);
}

// A borrowed object result of Qel0Inter.
inline FwHandle FwCallObject(FwHandle object, int iface, int method, intptr_t value = 0, void* data = nullptr) {
    return reinterpret_cast<FwHandle>(FwCall(object, iface, method, value, data));
}
