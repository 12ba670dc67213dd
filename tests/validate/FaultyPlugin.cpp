// A deliberately broken VelAddText.dll for the validator's own tests. It
// exports only the Microsoft compiler's names, opens no panel, loads the
// host resource library by bare name (so a library planted in the current
// directory wins when the genuine one is missing), reads one byte past
// the host's 108-byte record when asked to render, and releases the host's
// application object, which it never retained.
#include <windows.h>

#include "platform/VelAddText.h"

namespace {

volatile char g_sink;

// The five slots in the interface's order; no destructor slot, as the
// interface has none (the object is deleted as what it is).
class FaultyPlugin final {
public:
    virtual int ShowPanel() { return 1; }
    virtual void SetApplication(void* application) {
        typedef void(__cdecl * ReleaseFn)(void*);
        HMODULE framework = GetModuleHandleW(L"QelCore.dll");
        ReleaseFn release =
            framework ? reinterpret_cast<ReleaseFn>(reinterpret_cast<void*>(GetProcAddress(framework, "Qel0Release")))
                      : nullptr;
        if (application && release) {
            release(application);
        }
    }
    virtual int AddListener(TextNotifyProc, void*) { return 1; }
    virtual int ShowPanelEx(HWND parent, const TextSettings*, const POINT*) { return parent ? 1 : 0; }
    virtual FwHandle RenderText(const TextSettings* settings, int, int, int, int) {
        g_sink = reinterpret_cast<const char*>(settings)[sizeof(TextSettings)];
        return nullptr;
    }
};

HMODULE g_resources = nullptr;

}  // namespace

extern "C" {

FaultyPlugin* g_faultyInstance = nullptr;

void* __cdecl FaultyInstance() {
    if (!g_faultyInstance) {
        g_faultyInstance = new FaultyPlugin();
    }
    return g_faultyInstance;
}

void __cdecl FaultyDeInstance() {
    delete static_cast<FaultyPlugin*>(g_faultyInstance);
    g_faultyInstance = nullptr;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_resources = LoadLibraryW(L"Res_Lorvane.dll");
    } else if (reason == DLL_PROCESS_DETACH && g_resources) {
        FreeLibrary(g_resources);
    }
    return TRUE;
}

}  // extern "C"
