/*
 * Finds the exports of the framework and the text engine by name in the loaded modules, and builds
 * on them the helpers that walk skins, release objects and describe violations. Standins() keeps
 * one table for the process, which the helpers ask for again at each call, so it follows modules
 * that come and go. A missing module or export leaves a null pointer, and the helpers test what
 * they need and fall back to an empty result. Pinning the libraries before the plug-in loads keeps
 * the table and the counters valid across its loads.
 */
#include "hosttools/addtext-validate/Standins.h"

#include <string>

#include "hosttools/addtext-validate/Report.h"

namespace {

// The type comes from the table's member, so the declaration there alone decides how the export is
// called; nothing checks it against the library. A null module writes null, which clears a pointer
// left from a module that is gone.
template <class Fn>
void Find(HMODULE module, const char* name, Fn* out) {
    *out = module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace

// The reference stays valid for good, but a later call may change the pointers behind it.
const StandinApi& Standins() {
    static StandinApi api;
    static HMODULE lastCore = nullptr;
    static HMODULE lastEngine = nullptr;
    HMODULE core = GetModuleHandleW(L"QelCore.dll");
    HMODULE engine = GetModuleHandleW(L"KyTextEngine.dll");
    // Without the framework the names are looked up at each call. A change of either module
    // refreshes the whole table.
    if (core == lastCore && engine == lastEngine && core) {
        return api;
    }
    lastCore = core;
    lastEngine = engine;
    Find(core, "Qel0CreateObj", &api.createObj);
    Find(core, "Qel0Release", &api.release);
    Find(core, "QelStandinViolationCount", &api.violationCount);
    Find(core, "QelStandinGetViolation", &api.getViolation);
    Find(core, "QelStandinClearViolations", &api.clearViolations);
    Find(core, "QelStandinNextObjectSerial", &api.nextObjectSerial);
    Find(core, "QelStandinCheckCallerReferences", &api.checkCallerReferences);
    Find(core, "QelStandinFailCall", &api.failCall);
    Find(core, "QelStandinCallCount", &api.callCount);
    Find(core, "QelStandinInjectedFailures", &api.injectedFailures);
    Find(core, "Qel0Inter", &api.inter);
    // These two are C++ members, exported under mangled names: the strings must match to the
    // letter.
    Find(core, "_ZN14CSurfaceManage16GetSurfaceManageEv", &api.getSurfaceManage);
    Find(core, "_ZN14CSurfaceManage14GetEnvironmentEP6HWND__", &api.getEnvironment);
    Find(core, "QelStandinLiveObjects", &api.liveObjects);
    Find(core, "QelStandinGetHeapStats", &api.heapStats);
    Find(core, "QelStandinCreateApplication", &api.createApplication);
    Find(core, "QelStandinImageGetInfo", &api.imageInfo);
    Find(core, "QelStandinImagePixels", &api.imagePixels);
    Find(core, "QelStandinImageAlphaPixels", &api.imageAlphaPixels);
    Find(core, "QelStandinPartWindow", &api.partWindow);
    Find(core, "QelStandinEditorControl", &api.editorControl);
    Find(engine, "KyStandinFailCall", &api.engineFailCall);
    Find(engine, "KyStandinCallCount", &api.engineCallCount);
    Find(engine, "KyStandinInjectedFailures", &api.engineInjectedFailures);
    Find(engine, "KyStandinGetCounters", &api.engineCounters);
    Find(engine, "KyStandinRefuseTextObjects", &api.refuseTextObjects);
    return api;
}

// Meant to run before the plug-in is loaded: Windows then resolves its imports of these names to
// the modules already in the process.
void PinComponentLibraries(const std::wstring& folder) {
    for (const wchar_t* name : {L"QelCore.dll", L"KyTextEngine.dll"}) {
        const std::wstring path = folder + name;
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            continue;
        }
        // Never freed: the counters must outlive every load of the plug-in.
        LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
}

void ReleaseObject(FwHandle object) {
    if (!object) {
        return;
    }
    const StandinApi& api = Standins();
    if (api.release) {
        api.release(object);
    }
}

// The pointer needs no test of its own: SkinPart gives a part only when partWindow was found.
HWND SkinPartWindow(HWND window, const char* name) {
    FwHandle part = SkinPart(window, name);
    return part ? Standins().partWindow(part) : nullptr;
}

// Goes from the surface manager to the window's environment, to its root and then to the named
// part, and gives null at the first step that yields nothing. None of the handles met on the way
// is released here.
FwHandle SkinPart(HWND window, const char* name) {
    const StandinApi& api = Standins();
    if (!window || !api.HasPartWindows()) {
        return nullptr;
    }
    void* manager = api.getSurfaceManage();
    FwHandle environment = manager ? api.getEnvironment(manager, window) : nullptr;
    if (!environment) {
        return nullptr;
    }
    FwHandle root = reinterpret_cast<FwHandle>(api.inter(environment, 2, 2, 0, nullptr));
    if (!root) {
        return nullptr;
    }
    return reinterpret_cast<FwHandle>(api.inter(root, 4, 12, 1, const_cast<char*>(name)));
}

std::wstring SkinResourceText(const std::wstring& path) {
    const StandinApi& api = Standins();
    if (!api.createObj || !api.inter || !api.release) {
        return std::wstring();
    }
    FwHandle loader = api.createObj(kQelKindLoader);
    if (!loader) {
        return std::wstring();
    }
    std::wstring text;
    FwHandle resource = reinterpret_cast<FwHandle>(api.inter(loader, 26, 10, 0, const_cast<wchar_t*>(path.c_str())));
    if (resource) {
        FwHandle entry = reinterpret_cast<FwHandle>(api.inter(resource, 6, 2, 1, nullptr));
        wchar_t buffer[260] = {};
        // The 260 passed is the buffer's length in characters. The last one is overwritten with a
        // terminator, so a text that fills the buffer is cut to 259.
        if (entry && api.inter(entry, 21, 26, 260, buffer)) {
            buffer[259] = L'\0';
            text = buffer;
        }
        // The text has been copied by now. The entry is not released, only the resource and then
        // its loader.
        api.release(resource);
    }
    api.release(loader);
    return text;
}

long ViolationCount() {
    const StandinApi& api = Standins();
    return api.HasViolations() ? api.violationCount() : 0;
}

// Pass an earlier ViolationCount() as `from` to get only what came since: with from = 3 and 5
// recorded, numbers 3 and 4 are described. A `from` at or past the count gives an empty string.
std::string DescribeViolations(long from) {
    const StandinApi& api = Standins();
    if (!api.HasViolations()) {
        return std::string();
    }
    const long count = api.violationCount();
    std::string out;
    for (long i = from; i < count; ++i) {
        QelStandinViolation v;
        if (!api.getViolation(i, &v)) {
            // The record may count more violations than it can return. If 40 are counted and
            // number 32 is refused, this adds "8 more", the refused one included.
            out += Format("%s%ld more", out.empty() ? "" : "; ", count - i);
            break;
        }
        // The fixed arrays are terminated here, so that formatting them cannot run past their
        // ends.
        v.call[sizeof(v.call) - 1] = '\0';
        v.what[sizeof(v.what) - 1] = '\0';
        out += Format("%s%s(%p): %s", out.empty() ? "" : "; ", v.call, v.handle, v.what);
    }
    return out;
}
