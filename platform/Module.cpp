#include "platform/Module.h"

#include "platform/Paths.h"
#include "platform/hostres.h"

HMODULE g_hResModule = nullptr;
HINSTANCE g_hInstance = nullptr;

namespace {

HMODULE LoadFromFolder(HMODULE folderOf) {
    wchar_t path[MAX_PATH * 2];
    if (!ModuleFolder(folderOf, path, MAX_PATH * 2) ||
        !AppendText(path, MAX_PATH * 2, HOST_RES_LIBRARY_NAME, Overflow::Refuse)) {
        return nullptr;
    }
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
        return nullptr;
    }
    // A full path is loaded as it stands; the altered search path keeps the
    // library's own dependencies to its folder rather than the current one.
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

HMODULE LoadHostResourceLibrary(HMODULE ownModule) {
    // The host's own copy first: its strings and templates are the ones the
    // host shows. Flags 0 take a reference, so the host may free its own
    // while the plug-in still draws from it.
    HMODULE module = nullptr;
    if (GetModuleHandleExW(0, HOST_RES_LIBRARY_NAME, &module) && module) {
        return module;
    }
    module = LoadFromFolder(nullptr);
    if (!module && ownModule) {
        module = LoadFromFolder(ownModule);
    }
    return module;
}
