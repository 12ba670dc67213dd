#include "Standins.h"

#include <string>

namespace {

template <class Fn>
void Find(HMODULE module, const char* name, Fn* out) {
    *out = module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace

const StandinApi& Standins() {
    static StandinApi api;
    static HMODULE lastCore = nullptr;
    static HMODULE lastEngine = nullptr;
    HMODULE core = GetModuleHandleW(L"QelCore.dll");
    HMODULE engine = GetModuleHandleW(L"KyTextEngine.dll");
    if (core == lastCore && engine == lastEngine && core) {
        return api;
    }
    lastCore = core;
    lastEngine = engine;
    Find(core, "Qel0Release", &api.release);
    Find(core, "Qel0Inter", &api.inter);
    Find(core, "_ZN14CSurfaceManage16GetSurfaceManageEv", &api.getSurfaceManage);
    Find(core, "_ZN14CSurfaceManage14GetEnvironmentEP6HWND__", &api.getEnvironment);
    Find(core, "QelStandinLiveObjects", &api.liveObjects);
    Find(core, "QelStandinGetHeapStats", &api.heapStats);
    Find(core, "QelStandinCreateApplication", &api.createApplication);
    Find(core, "QelStandinImageGetInfo", &api.imageInfo);
    Find(core, "QelStandinImagePixels", &api.imagePixels);
    Find(core, "QelStandinImageAlphaPixels", &api.imageAlphaPixels);
    Find(core, "QelStandinPartWindow", &api.partWindow);
    Find(engine, "KyStandinGetCounters", &api.engineCounters);
    Find(engine, "KyStandinRefuseTextObjects", &api.refuseTextObjects);
    return api;
}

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

HWND SkinPartWindow(HWND window, const char* name) {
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
    FwHandle part = reinterpret_cast<FwHandle>(api.inter(root, 4, 12, 1, const_cast<char*>(name)));
    return part ? api.partWindow(part) : nullptr;
}
