#include "Object.h"

#include "standin_api.h"

namespace {
long g_liveObjects = 0;
}

QelObject::QelObject(int kind) : m_kind(kind) { ++g_liveObjects; }

QelObject::~QelObject() { --g_liveObjects; }

intptr_t QelObject::Inter(int, int, intptr_t, void*) { return 0; }

void QelObject::Release() {
    if (--m_refs == 0) {
        delete this;
    }
}

long StandinLiveObjects() { return g_liveObjects; }

extern "C" QEL_API long __cdecl QelStandinLiveObjects() { return g_liveObjects; }
