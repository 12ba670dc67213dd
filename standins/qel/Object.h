// The stand-in framework's object model: every FwHandle is a QelObject with a
// reference count. Objects count themselves so that tests can check that the
// plug-in released everything it obtained (QelStandinLiveObjects).
//
// A reference is either the framework's own (a surface holds its root, a
// window its surface, an image its alpha plane) or a caller's: the counted
// results (Qel0CreateObj, Qel0Retain, CreateSurfaceW, (26, 10)) hand one
// out. Qel0Release drops only a caller's reference; releasing one the caller
// does not hold, or a handle that is dead or was never given out, is refused
// and recorded as a violation (Violations.cpp).
#pragma once

#include <windows.h>
#include <stdint.h>

#include "platform/fwcalls.h"
#include "platform/unique.h"
#include "platform/qel.h"

struct QelObject {
    explicit QelObject(int kind);
    virtual ~QelObject();

    QelObject(const QelObject&) = delete;
    QelObject& operator=(const QelObject&) = delete;

    // Method (iface, method) of the object; unknown pairs return 0. Must not
    // throw: every implementation catches what it may raise.
    virtual intptr_t Inter(int iface, int method, intptr_t value, void* data);

    void AddRef() { ++m_refs; }
    void Release();

    // The reference the object was made with goes to a caller (a counted
    // result); returns the object.
    QelObject* HandOut() {
        m_callerRefs = 1;
        return this;
    }
    // Qel0Retain and Qel0Release of a caller.
    void CallerRetain() {
        ++m_callerRefs;
        AddRef();
    }
    // False (nothing changes) when the caller holds no reference.
    bool CallerRelease();
    // A caller gives its reference to the framework (an alpha plane attached
    // to its image); false when it holds none.
    bool TakeOverCallerRef();

    int Kind() const { return m_kind; }
    long Refs() const { return m_refs; }
    long CallerRefs() const { return m_callerRefs; }
    // Objects are numbered in the order they are made.
    long Serial() const { return m_serial; }

private:
    long m_refs = 1;
    long m_callerRefs = 0;
    int m_kind;
    long m_serial;
};

// Whether `handle` is a live object of the framework.
bool IsLiveObject(const void* handle);
// Whether `handle` was an object of the framework that is gone now (and its
// address not taken again by a new one).
bool IsDeadObject(const void* handle);
// Validates a handle passed to `call`: true for a live object; otherwise
// records a violation ("dead" or "unknown handle") and returns false.
bool CheckHandle(const char* call, const void* handle);

// Records a mistake of the caller that a real framework would not forgive:
// `call` is the entry that saw it, `handle` what it was given, `what` a
// short description. Counted and kept for tests and the validator.
void ReportViolation(const char* call, const void* handle, const char* what);

// Fault injection (Faults.cpp): counts a call of `point` and says whether
// it must fail now.
bool InjectFailure(int point);

// Kinds used inside the stand-in for objects that are not created with
// Qel0CreateObj (surfaces, roots, parts, resources, ...).
enum : int {
    kStandinKindSurface = 0x5355,
    kStandinKindRoot = 0x524F,
    kStandinKindPart = 0x5041,
    kStandinKindResource = 0x5245,
    kStandinKindTextItem = 0x5449,
    kStandinKindOffset = 0x4F46,
    kStandinKindEnvironment = 0x454E,
    kStandinKindApplication = 0x4150,
};

// Factories of the object kinds that Qel0CreateObj makes, each in its own file.
QelObject* NewLoaderObject();  // Loader.cpp
QelObject* NewImageObject();   // Image.cpp

// Live-object accounting (Object.cpp).
long StandinLiveObjects();
