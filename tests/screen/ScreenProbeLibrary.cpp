// A small library built from the product's screen sources, loaded by the
// screen tests from a folder of its own (bin/screenprobe) to see the code run
// inside a library as it does in the plug-in: which executable the skin path
// is taken from, and when the process-wide monitor list goes away.
#include <windows.h>

#include <stdlib.h>

#include <new>

#include "screen/MonitorList.h"
#include "screen/SkinPath.h"

namespace {

const void* g_watchedBlock = nullptr;
volatile LONG* g_watchedFreed = nullptr;

void NoteFree(void* block) {
    if (block && block == g_watchedBlock && g_watchedFreed) {
        ++*g_watchedFreed;
    }
}

}  // namespace

// Every heap block that this library's code frees passes through here,
// so the tests can see the monitor list's storage go.
void operator delete(void* block) noexcept {
    NoteFree(block);
    free(block);
}

void operator delete(void* block, size_t) noexcept {
    NoteFree(block);
    free(block);
}

void* operator new(size_t size) {
    void* block = malloc(size ? size : 1);
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

extern "C" {

__declspec(dllexport) void __cdecl ProbeGetSkinPath(const wchar_t* name, wchar_t* buffer) { GetSkinPath(name, buffer); }

__declspec(dllexport) const CMonitorList* __cdecl ProbeMonitorList() { return CMonitorList::GetMonitorList(); }

// Counts into *freed each time `block` is freed.
__declspec(dllexport) void __cdecl ProbeWatchFree(const void* block, volatile LONG* freed) {
    g_watchedBlock = block;
    g_watchedFreed = freed;
}

}  // extern "C"
