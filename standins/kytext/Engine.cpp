// KyTextEngine.dll: engine start and stop, text objects.
#include <new>

#include "kytext.h"
#include "kytext_standin.h"

namespace {

KyStandinCounters g_counters = {};

// A text object that measures nothing yet.
class StandinTextObject final : public CTextObject {
public:
    StandinTextObject() { g_counters.liveTextObjects++; }
    ~StandinTextObject() { g_counters.liveTextObjects--; }
    int KYTEXT_THISCALL Reserved1() override { return 0; }
    int KYTEXT_THISCALL Reserved2() override { return 0; }
    int KYTEXT_THISCALL GetLayout(const TextRenderRecord*, TextLayoutBlock*) override { return 0; }
    int KYTEXT_THISCALL Reserved4() override { return 0; }
    int KYTEXT_THISCALL GetBounds(const TextRenderRecord*, RECT*) override { return 1; }
    int KYTEXT_THISCALL DrawTile(const TextRenderRecord*, const RECT*, int, void*, int, void*, int) override {
        return 1;
    }
};

}  // namespace

CTextObject::~CTextObject() {}

void* CTextObject::DeletingDestructor(unsigned int flags) {
    this->~CTextObject();
    if (flags & 1) {
        ::operator delete(this);
    }
    return this;
}

extern "C" KYTEXT_API int __cdecl InitTextEngine() {
    g_counters.starts++;
    return 1;
}

extern "C" KYTEXT_API int __cdecl DeInitTextEngine() {
    g_counters.stops++;
    return 1;
}

extern "C" KYTEXT_API CTextObject* __cdecl NewTextObject() {
    if (g_counters.refuseNewTextObject) {
        return nullptr;
    }
    return new (std::nothrow) StandinTextObject();
}

extern "C" KYTEXT_API void __cdecl DeleteTextObject(CTextObject* object) {
    delete static_cast<StandinTextObject*>(object);
}

extern "C" KYTEXT_API void __cdecl KyStandinGetCounters(KyStandinCounters* out) {
    if (out) {
        *out = g_counters;
    }
}

extern "C" KYTEXT_API void __cdecl KyStandinRefuseTextObjects(int refuse) { g_counters.refuseNewTextObject = refuse; }
