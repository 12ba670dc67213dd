#include "hosttools/addtext-render/PluginLoader.h"

#include <windows.h>
#include <stdio.h>

#include "hosttools/addtext-render/Job.h"
#include "imaging/file/PhotoFile.h"
#include "hosttools/support/ModulePath.h"

// The import slots of the entry points the program calls: the code the
// compiler makes for a call to an imported function reads its address
// from the slot named __imp_<symbol>. Defining the slots here keeps the
// linker from taking them (and the DLLs) from the import libraries; they
// are filled once the load is done, and until then lead to a clear stop.
extern "C" {
void __cdecl PluginNotLoaded() {
    fputs("addtext-render: the plug-in was called before it was loaded\n", stderr);
    ExitProcess(3);
}
void* g_instance __asm__("__imp___ZN11CVelAddText8InstanceEv") = reinterpret_cast<void*>(&PluginNotLoaded);
void* g_deinstance __asm__("__imp___ZN11CVelAddText10DeInstanceEv") = reinterpret_cast<void*>(&PluginNotLoaded);
void* g_release __asm__("__imp__Qel0Release") = reinterpret_cast<void*>(&PluginNotLoaded);
void* g_imageInfo __asm__("__imp__QelStandinImageGetInfo") = reinterpret_cast<void*>(&PluginNotLoaded);
void* g_imagePixels __asm__("__imp__QelStandinImagePixels") = reinterpret_cast<void*>(&PluginNotLoaded);
void* g_imageAlpha __asm__("__imp__QelStandinImageAlphaPixels") = reinterpret_cast<void*>(&PluginNotLoaded);
}

namespace {

HANDLE g_thread = nullptr;
HMODULE g_plugin = nullptr;
DWORD g_loadError = 0;
double g_loadStart = 0;
double g_loadEnd = 0;
PluginLoadTimes g_times;

DWORD WINAPI Load(void*) {
    g_loadStart = NowMs();
    // From the program's own folder, as a host loads it; its DLLs (the
    // framework, the engine) are found there too.
    std::wstring path = ProgramFolder() + L"VelAddText.dll";
    g_plugin = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    g_loadError = g_plugin ? 0 : GetLastError();
    g_loadEnd = NowMs();
    return 0;
}

}  // namespace

void StartLoadingPlugin() {
    g_thread = CreateThread(nullptr, 0, Load, nullptr, 0, nullptr);
    if (!g_thread) {
        Load(nullptr);  // no second thread: load here
    }
}

void JoinPluginLoad() {
    if (g_thread) {
        WaitForSingleObject(g_thread, INFINITE);
        CloseHandle(g_thread);
        g_thread = nullptr;
    }
}

Status FinishLoadingPlugin() {
    double start = NowMs();
    JoinPluginLoad();
    g_times.waitedMs = NowMs() - start;
    g_times.loadMs = g_loadEnd - g_loadStart;
    if (!g_plugin) {
        return Status::System("cannot load VelAddText.dll: " + SystemMessage(g_loadError));
    }
    HMODULE core = GetModuleHandleW(L"QelCore.dll");
    struct Slot {
        void** slot;
        HMODULE module;
        const char* name;
    } slots[] = {
        {&g_instance, g_plugin, "_ZN11CVelAddText8InstanceEv"},
        {&g_deinstance, g_plugin, "_ZN11CVelAddText10DeInstanceEv"},
        {&g_release, core, "Qel0Release"},
        {&g_imageInfo, core, "QelStandinImageGetInfo"},
        {&g_imagePixels, core, "QelStandinImagePixels"},
        {&g_imageAlpha, core, "QelStandinImageAlphaPixels"},
    };
    for (const Slot& s : slots) {
        FARPROC address = s.module ? GetProcAddress(s.module, s.name) : nullptr;
        if (!address) {
            return Status::System(std::string("the plug-in's framework has no entry point ") + s.name);
        }
        *s.slot = reinterpret_cast<void*>(address);
    }
    return Status();
}

PluginLoadTimes GetPluginLoadTimes() { return g_times; }
