// KyTextEngine.dll: engine start and stop, text objects.
//
// A text object keeps the fonts, the glyphs rasterised so far and the
// coverage picture of the last text it was asked about, so that the
// renderer's GetBounds, DrawTile for every tile and GetLayout of one text
// lay it out once. What is drawn is described in kytext_standin.h.
#include <stdio.h>
#include <windows.h>

#include <string.h>
#include <wchar.h>

#include <memory>
#include <new>
#include <vector>

#include "standins/kytext/Effects.h"
#include "standins/kytext/FaceCatalogue.h"
#include "standins/kytext/Shaper.h"
#include "standins/kytext/TextLayout.h"
#include "platform/kytext.h"
#include "standins/kytext/kytext_standin.h"

namespace {

KyStandinCounters g_counters = {};
KyStandinTiming g_timing = {};
long g_running = 0;  // starts not yet stopped

// Fault injection (KyStandinFailCall).
long g_calls[kKyFaultPointCount] = {};
int g_armedPoint = -1;
long g_armedCall = 0;
long g_fired = 0;

// Text objects made and not yet deleted (a handful at most).
const int kMaxLiveObjects = 256;
const void* g_liveObjects[kMaxLiveObjects] = {};

bool TrackObject(const void* object) {
    for (const void*& slot : g_liveObjects) {
        if (!slot) {
            slot = object;
            return true;
        }
    }
    return false;
}

bool ForgetObject(const void* object) {
    for (const void*& slot : g_liveObjects) {
        if (object && slot == object) {
            slot = nullptr;
            return true;
        }
    }
    return false;
}

// A caller mistake the engine refuses: recorded with the framework's
// violations (the framework stand-in keeps the one record), and printed.
void ReportViolation(const char* call, const void* handle, const char* what) {
    typedef void(__cdecl * ReportFn)(const char*, const void*, const char*);
    HMODULE framework = GetModuleHandleW(L"QelCore.dll");
    ReportFn report = framework ? reinterpret_cast<ReportFn>(
                                      reinterpret_cast<void*>(GetProcAddress(framework, "QelStandinReportViolation")))
                                : nullptr;
    if (report) {
        report(call, handle, what);
    } else {
        fprintf(stderr, "kytext stand-in: violation: %s(%p): %s\n", call, handle, what);
    }
}

bool InjectFailure(int point) {
    const long n = ++g_calls[point];
    if (point == g_armedPoint && n == g_armedCall) {
        ++g_fired;
        return true;
    }
    return false;
}

// Adds the time from construction to destruction to one of the timing sums.
class ScopedTicks {
public:
    ScopedTicks(int64_t* sum, long* calls) : m_sum(sum) {
        ++*calls;
        QueryPerformanceCounter(&m_start);
    }
    ~ScopedTicks() {
        LARGE_INTEGER end;
        QueryPerformanceCounter(&end);
        *m_sum += end.QuadPart - m_start.QuadPart;
    }
    ScopedTicks(const ScopedTicks&) = delete;
    ScopedTicks& operator=(const ScopedTicks&) = delete;

private:
    int64_t* m_sum;
    LARGE_INTEGER m_start;
};

class StandinTextObject final : public CTextObject {
public:
    StandinTextObject() { g_counters.liveTextObjects++; }
    ~StandinTextObject() { g_counters.liveTextObjects--; }

    // Slot 0 must run this class's destructor, not only the base's.
    void* KYTEXT_THISCALL DeletingDestructor(unsigned int flags) override {
        this->~StandinTextObject();
        if (flags & 1) {
            ::operator delete(this);
        }
        return this;
    }

    int KYTEXT_THISCALL Reserved1() override { return 0; }
    int KYTEXT_THISCALL Reserved2() override { return 0; }
    int KYTEXT_THISCALL Reserved4() override { return 0; }

    int KYTEXT_THISCALL GetLayout(const TextRenderRecord* record, TextLayoutBlock* layout) override {
        ScopedTicks ticks(&g_timing.layoutTicks, &g_timing.layoutCalls);
        if (!record || !layout) {
            return kKyErrorArgument;
        }
        // The reference point is laid at the anchor (see kytext_standin.h).
        layout->originX = record->rcAnchor.left;
        layout->originY = record->rcAnchor.top;
        return 0;
    }

    int KYTEXT_THISCALL GetBounds(const TextRenderRecord* record, RECT* bounds) override {
        ScopedTicks ticks(&g_timing.boundsTicks, &g_timing.boundsCalls);
        if (!record || !bounds) {
            return kKyErrorArgument;
        }
        if (InjectFailure(kKyFaultGetBounds)) {
            return kKyErrorNoMemory;
        }
        kytext::Scene scene;
        int result = Prepare(*record, &scene);
        if (result == 0) {
            *bounds = scene.engineBox;
        }
        return result;
    }

    int KYTEXT_THISCALL DrawTile(const TextRenderRecord* record, const RECT* tile, int, void* colour, int colourStride,
                                 void* alpha, int alphaStride) override {
        ScopedTicks ticks(&g_timing.drawTicks, &g_timing.drawCalls);
        if (!record || !tile || !colour) {
            return kKyErrorArgument;
        }
        if (InjectFailure(kKyFaultDrawTile)) {
            return kKyErrorNoMemory;
        }
        kytext::Scene scene;
        int result = Prepare(*record, &scene);
        if (result != 0) {
            return result;
        }
        try {
            return kytext::DrawScene(scene, *tile, static_cast<uint8_t*>(colour), colourStride,
                                     static_cast<uint8_t*>(alpha), alphaStride, &m_rows);
        } catch (...) {
            return kKyErrorNoMemory;
        }
    }

private:
    int Prepare(const TextRenderRecord& record, kytext::Scene* scene) {
        bool rasterised = false;
        int result;
        try {
            result = m_picture.Update(record, m_fonts, &rasterised);
        } catch (...) {
            result = kKyErrorNoMemory;
        }
        if (rasterised) {
            g_timing.rasterisations++;
        }
        if (result != 0) {
            return result;
        }
        bool shadow = record.nShadowDistance > 0;
        result = m_layers.Update(m_picture, rasterised, kytext::ReadStyle(record), shadow);
        if (result != 0) {
            return result;
        }
        return kytext::MakeScene(record, m_picture, m_layers, scene);
    }

    kytext::FontFallback m_fonts;
    kytext::TextPicture m_picture;
    kytext::StyleLayers m_layers;  // outline and soft shadow of m_picture
    std::vector<uint8_t> m_rows;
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
    if (InjectFailure(kKyFaultInitTextEngine)) {
        return 0;
    }
    g_counters.starts++;
    g_running++;
    return 1;
}

// Stops a start; a stop without one (the start failed) does nothing.
extern "C" KYTEXT_API int __cdecl DeInitTextEngine() {
    if (g_running == 0) {
        return 0;
    }
    g_running--;
    g_counters.stops++;
    return 1;
}

extern "C" KYTEXT_API CTextObject* __cdecl NewTextObject() {
    if (InjectFailure(kKyFaultNewTextObject) || g_counters.refuseNewTextObject) {
        return nullptr;
    }
    StandinTextObject* object = new (std::nothrow) StandinTextObject();
    if (object && !TrackObject(object)) {
        delete object;
        return nullptr;
    }
    return object;
}

// Deletes an object of NewTextObject; anything else (an object deleted
// already, a pointer the engine never gave out) is refused.
extern "C" KYTEXT_API void __cdecl DeleteTextObject(CTextObject* object) {
    if (!object) {
        return;
    }
    if (!ForgetObject(object)) {
        ReportViolation("DeleteTextObject", object, "not a live text object");
        return;
    }
    delete static_cast<StandinTextObject*>(object);
}

extern "C" KYTEXT_API void __cdecl KyStandinGetCounters(KyStandinCounters* out) {
    if (out) {
        *out = g_counters;
    }
}

extern "C" KYTEXT_API void __cdecl KyStandinRefuseTextObjects(int refuse) { g_counters.refuseNewTextObject = refuse; }

extern "C" KYTEXT_API void __cdecl KyStandinGetTiming(KyStandinTiming* out) {
    if (out) {
        *out = g_timing;
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        out->frequency = frequency.QuadPart;
    }
}

extern "C" KYTEXT_API void __cdecl KyStandinResetTiming() { g_timing = KyStandinTiming(); }

extern "C" KYTEXT_API void __cdecl KyStandinFailCall(int point, long k) {
    for (long& n : g_calls) {
        n = 0;
    }
    g_fired = 0;
    g_armedPoint = k > 0 && point >= 0 && point < kKyFaultPointCount ? point : -1;
    g_armedCall = k;
}

extern "C" KYTEXT_API long __cdecl KyStandinCallCount(int point) {
    return point >= 0 && point < kKyFaultPointCount ? g_calls[point] : 0;
}

extern "C" KYTEXT_API long __cdecl KyStandinInjectedFailures() { return g_fired; }

extern "C" KYTEXT_API void __cdecl KyStandinFaceCatalogue(int reload, KyStandinFaceCatalogueInfo* out) {
    try {
        std::shared_ptr<const kytext::FaceCatalogue> catalogue =
            reload ? kytext::FaceCatalogue::Reload() : kytext::FaceCatalogue::Current();
        if (out) {
            *out = KyStandinFaceCatalogueInfo();
            out->faces = long(catalogue->Faces().size());
            out->fontFiles = long(catalogue->FontFiles());
            out->fromCache = catalogue->FromCache() ? 1 : 0;
            out->milliseconds = catalogue->Milliseconds();
            out->keyMilliseconds = catalogue->KeyMilliseconds();
            wcsncpy(out->cachePath, catalogue->CachePath().c_str(), 259);
        }
    } catch (...) {
        if (out) {
            *out = KyStandinFaceCatalogueInfo();
        }
    }
}

extern "C" KYTEXT_API int __cdecl KyStandinBidiLevels(const wchar_t* text, int length, unsigned char* levels) {
    if (!text || !levels || length < 0) {
        return 0;
    }
    try {
        std::vector<unsigned char> got(size_t(length), 0);
        if (length > 0 && !kytext::BidiLevels(text, length, &got)) {
            return 0;
        }
        memcpy(levels, got.data(), got.size());
        return 1;
    } catch (...) {
        return 0;
    }
}
