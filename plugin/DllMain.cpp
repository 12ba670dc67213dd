// Entry routine of VelAddText.dll.
#include <windows.h>

#include "platform/Module.h"

// Sets the two module globals at process attach and releases them at detach; thread notifications
// change nothing.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            g_hInstance = instance;
            // A null result does not fail the attach, because CVelAddText::Instance() tries the
            // load again.
            g_hResModule = LoadHostResourceLibrary(instance);
            break;
        case DLL_PROCESS_DETACH:
            if (g_hResModule) {
                FreeLibrary(g_hResModule);
            }
            g_hResModule = nullptr;
            g_hInstance = nullptr;
            break;
        default:
            break;
    }
    return TRUE;
}
