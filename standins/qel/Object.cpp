#include "standins/qel/Object.h"

#include "standins/qel/AddressSet.h"

#include "standins/qel/standin_api.h"

namespace {

long g_liveObjects = 0;
long g_nextSerial = 1;

// Addresses of live objects, and of objects gone since (until the address
// is taken by a new object), so that a handle can be told live, dead or
// unknown without touching it.
// (Made on first use and never destroyed: objects may go in static
// destructors of other files.)
AddressSet& LiveSet() {
    static AddressSet* set = new AddressSet(20);
    return *set;
}

// Only helps to name a violation: emptied when it fills up.
AddressSet& DeadSet() {
    static AddressSet* set = new AddressSet(16);
    return *set;
}

}  // namespace

QelObject::QelObject(int kind) : m_kind(kind), m_serial(g_nextSerial++) {
    ++g_liveObjects;
    DeadSet().Erase(this);
    // Without room to record it the object still works; a handle check on it
    // then reports it unknown.
    LiveSet().Insert(this);
}

QelObject::~QelObject() {
    --g_liveObjects;
    LiveSet().Erase(this);
    if (DeadSet().Full()) {
        DeadSet().Clear();
    }
    DeadSet().Insert(this);
}

intptr_t QelObject::Inter(int, int, intptr_t, void*) { return 0; }

void QelObject::Release() {
    if (--m_refs == 0) {
        delete this;
    }
}

bool QelObject::CallerRelease() {
    if (m_callerRefs <= 0) {
        return false;
    }
    --m_callerRefs;
    Release();
    return true;
}

bool QelObject::TakeOverCallerRef() {
    if (m_callerRefs <= 0) {
        return false;
    }
    --m_callerRefs;
    return true;
}

bool IsLiveObject(const void* handle) { return LiveSet().Contains(handle); }

bool IsDeadObject(const void* handle) { return DeadSet().Contains(handle); }

bool CheckHandle(const char* call, const void* handle) {
    if (IsLiveObject(handle)) {
        return true;
    }
    ReportViolation(call, handle, IsDeadObject(handle) ? "handle of an object already gone" : "not a framework handle");
    return false;
}

long StandinLiveObjects() { return g_liveObjects; }

extern "C" QEL_API long __cdecl QelStandinLiveObjects() { return g_liveObjects; }

extern "C" QEL_API long __cdecl QelStandinNextObjectSerial() { return g_nextSerial; }

extern "C" QEL_API long __cdecl QelStandinCheckCallerReferences(long sinceSerial) {
    long found = 0;
    LiveSet().ForEach([&found, sinceSerial](const void* handle) {
        const QelObject* object = static_cast<const QelObject*>(handle);
        if (object->CallerRefs() > 0 && object->Serial() >= sinceSerial) {
            char what[96];
            wsprintfA(what, "still held at unload: %ld reference(s), kind 0x%x", object->CallerRefs(), object->Kind());
            ReportViolation("unload", handle, what);
            ++found;
        }
    });
    return found;
}
