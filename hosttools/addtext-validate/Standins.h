// The framework's release call and the stand-in components' extra exports
// (live objects, heap blocks, engine counters, application object, the pixels
// of images), looked up by name in the modules the process has loaded. Each
// pointer is null when the environment lacks it (the host's own components),
// and the checks that need it then report a skip.
#pragma once

#include <windows.h>

#include <string>

#include "platform/unique.h"

#include "standins/qel/image_api.h"
#include "standins/kytext/kytext_standin.h"
#include "standins/qel/standin_api.h"

struct StandinApi {
    // QelCore.dll, the framework itself.
    FwHandle(__cdecl* createObj)(int kind) = nullptr;
    void(__cdecl* release)(FwHandle object) = nullptr;
    intptr_t(__cdecl* inter)(FwHandle object, int iface, int method, intptr_t value, void* data) = nullptr;

    // The surface manager of QelUIInter.dll (implemented in QelCore.dll): the
    // surface environment of a skinned window.
    void*(__cdecl* getSurfaceManage)() = nullptr;
    FwHandle(__thiscall* getEnvironment)(void* manager, HWND window) = nullptr;

    // Stand-in extras of QelCore.dll.
    long(__cdecl* liveObjects)() = nullptr;
    void(__cdecl* heapStats)(QelStandinHeapStats* out) = nullptr;
    FwHandle(__cdecl* createApplication)(HWND mainWindow) = nullptr;
    int(__cdecl* imageInfo)(FwHandle image, QelStandinImageInfo* out) = nullptr;
    const uint8_t*(__cdecl* imagePixels)(FwHandle image) = nullptr;
    const uint8_t*(__cdecl* imageAlphaPixels)(FwHandle image) = nullptr;
    HWND(__cdecl* partWindow)(FwHandle part) = nullptr;

    // Strictness and fault injection of QelCore.dll.
    long(__cdecl* violationCount)() = nullptr;
    int(__cdecl* getViolation)(long index, QelStandinViolation* out) = nullptr;
    void(__cdecl* clearViolations)() = nullptr;
    long(__cdecl* nextObjectSerial)() = nullptr;
    long(__cdecl* checkCallerReferences)(long sinceSerial) = nullptr;
    void(__cdecl* failCall)(int point, long k) = nullptr;
    long(__cdecl* callCount)(int point) = nullptr;
    long(__cdecl* injectedFailures)() = nullptr;

    HWND(__cdecl* editorControl)(FwHandle editor, int which) = nullptr;

    // Stand-in extras of KyTextEngine.dll.
    void(__cdecl* engineFailCall)(int point, long k) = nullptr;
    long(__cdecl* engineCallCount)(int point) = nullptr;
    long(__cdecl* engineInjectedFailures)() = nullptr;
    void(__cdecl* engineCounters)(KyStandinCounters* out) = nullptr;
    void(__cdecl* refuseTextObjects)(int refuse) = nullptr;

    bool HasViolations() const { return violationCount && getViolation && clearViolations; }
    bool HasFaultInjection() const {
        return failCall && callCount && injectedFailures && engineFailCall && engineCallCount &&
               engineInjectedFailures && editorControl;
    }
    bool HasCounters() const { return liveObjects && heapStats && engineCounters; }
    bool HasPartWindows() const { return inter && getSurfaceManage && getEnvironment && partWindow; }
    bool HasImageProbes() const { return imageInfo && imagePixels && imageAlphaPixels; }
};

// Looks the names up again in the modules loaded now.
const StandinApi& Standins();

// Loads the framework and text engine DLLs from `folder` (with a trailing
// backslash) and keeps them for the life of the process, so that their
// counters persist while the plug-in is loaded and unloaded. Modules that
// are not in the folder are left to the plug-in's own imports.
void PinComponentLibraries(const std::wstring& folder);

// The child window of skin part `name` of the skinned window `window`,
// through the surface environment and its root; null when there is none or
// the framework cannot say.
HWND SkinPartWindow(HWND window, const char* name);
// The skin part `name` of the skinned window `window` itself, or null.
FwHandle SkinPart(HWND window, const char* name);

// The first text entry of the skin resource file at `path`, read through
// the framework's loader as a plug-in reads it; empty when there is none.
std::wstring SkinResourceText(const std::wstring& path);

// The stand-in framework's violations from number `from` on, described
// ("qelHeapFree(0x1234): block still locked; ..."); empty when there are
// none or the framework keeps no record.
std::string DescribeViolations(long from = 0);
// Violations recorded so far (0 without the record).
long ViolationCount();

// Drops one reference of a framework object.
void ReleaseObject(FwHandle object);

// An image the validator owns: released on destruction.
using ImageRef = UniqueHandle<FwHandle, &ReleaseObject>;
