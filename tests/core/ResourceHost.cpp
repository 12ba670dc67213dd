// A host in a folder of its own for the resource-library tests: loads its
// Res_Lorvane.dll (when told) from wherever it keeps it, before or after
// the plug-in, then gets the object, opens the panel and reports which
// copies of the library the process holds and what the panel shows.
//
//   core_resource_host PLUGIN before|after|never [LIBRARY]
//
// Prints one line each:
//   loaded: the paths of every Res_Lorvane.dll in the process with the
//           panel open, separated by "|" (empty: none)
//   caption: the panel's caption
//   library-caption: string 2001 of the host's own copy (empty: none)
//   after-host-free: how many are loaded once the host freed its own
//   after-unload: how many once the plug-in is unloaded as well
// Exit code 0 when it got that far; 3 the plug-in did not load; 4 the
// host's library did not load; 5 no panel.
#include <windows.h>
#include <stdio.h>
#include <tlhelp32.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "hosttools/support/MessagePump.h"
#include "tests/support/TestSupport.h"
#include "platform/VelAddText.h"

namespace {

const wchar_t kLibrary[] = L"Res_Lorvane.dll";

// The full paths of the process's modules named Res_Lorvane.dll.
std::vector<std::wstring> LoadedCopies() {
    std::vector<std::wstring> paths;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
    if (snapshot == INVALID_HANDLE_VALUE) {
        return paths;
    }
    MODULEENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
        if (lstrcmpiW(entry.szModule, kLibrary) == 0) {
            paths.push_back(entry.szExePath);
        }
    }
    CloseHandle(snapshot);
    return paths;
}

std::string Utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? size_t(n - 1) : 0, '\0');
    if (n > 1) {
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    }
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        return 3;
    }
    const std::wstring when = argv[2];
    const wchar_t* libraryPath = argc > 3 ? argv[3] : nullptr;
    HMODULE library = nullptr;
    if (when == L"before") {
        library = LoadLibraryW(libraryPath);
        if (!library) {
            return 4;
        }
    }
    HMODULE plugin = LoadLibraryExW(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!plugin) {
        return 3;
    }
    if (when == L"after") {
        library = LoadLibraryW(libraryPath);
        if (!library) {
            return 4;
        }
    }
    PluginInstanceFn instance;
    PluginDeInstanceFn deInstance;
    if (!FindPluginEntryPoints(plugin, &instance, &deInstance)) {
        return 3;
    }
    HWND window = CreateWindowExW(0, L"STATIC", L"resource host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 800, 600,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    CVelAddText* object = instance();
    if (!object || !window) {
        return 3;
    }
    object->ShowPanelEx(window, nullptr, nullptr);
    const HWND panel = FindOwnedWindow(window);
    if (!panel) {
        return 5;
    }
    std::wstring loaded;
    for (const std::wstring& path : LoadedCopies()) {
        loaded += (loaded.empty() ? L"" : L"|") + path;
    }
    wchar_t caption[256] = L"";
    GetWindowTextW(panel, caption, 256);
    wchar_t own[256] = L"";
    if (library) {
        LoadStringW(library, 2001, own, 256);
    }
    printf("loaded: %s\n", Utf8(loaded).c_str());
    printf("caption: %s\n", Utf8(caption).c_str());
    printf("library-caption: %s\n", Utf8(own).c_str());

    // The host is done with its own copy; the plug-in still uses its.
    if (library) {
        FreeLibrary(library);
    }
    printf("after-host-free: %u\n", unsigned(LoadedCopies().size()));
    PostMessageW(panel, WM_CLOSE, 0, 0);
    PumpMessagesFor(100);
    deInstance();
    DestroyWindow(window);
    FreeLibrary(plugin);
    printf("after-unload: %u\n", unsigned(LoadedCopies().size()));
    fflush(stdout);
    return 0;
}
