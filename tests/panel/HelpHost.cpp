// A host in a folder of its own for the help test: loads the plug-in given
// on the command line by full path (from another folder), opens the panel,
// asks it for help and reports which help file it asked the viewer for.
//
// The viewer cannot show anything here (no help file is installed), so the
// plug-in's call of HtmlHelpW is caught in its import table and recorded.
//
// Exit code: 0 the plug-in's folder's Lorvane.chm topic; 1 another path
// (printed); 2 no help call; 3 the plug-in did not load; 4 no panel.
#include <windows.h>
#include <stdio.h>

#include <string>

#include "VelAddText.h"

namespace {

std::wstring g_helpPath;
int g_helpCalls = 0;

HWND WINAPI RecordHtmlHelp(HWND, LPCWSTR file, UINT, DWORD_PTR) {
    ++g_helpCalls;
    g_helpPath = file ? file : L"(null)";
    return nullptr;
}

// Points `module`'s import of `function` from `library` at `replacement`.
bool PatchImport(HMODULE module, const char* library, const char* function, void* replacement) {
    BYTE* base = reinterpret_cast<BYTE*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) {
        return false;
    }
    for (const IMAGE_IMPORT_DESCRIPTOR* imp = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         imp->Name; ++imp) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + imp->Name), library) != 0) {
            continue;
        }
        const IMAGE_THUNK_DATA* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
        IMAGE_THUNK_DATA* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const IMAGE_IMPORT_BY_NAME* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (lstrcmpA(reinterpret_cast<const char*>(byName->Name), function) != 0) {
                continue;
            }
            DWORD old = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &old)) {
                return false;
            }
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
            return true;
        }
    }
    return false;
}

struct OwnedSearch {
    HWND owner;
    HWND found;
};

BOOL CALLBACK FindOwned(HWND window, LPARAM param) {
    OwnedSearch* search = reinterpret_cast<OwnedSearch*>(param);
    if (GetWindow(window, GW_OWNER) == search->owner) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return 3;
    }
    HMODULE library = LoadLibraryExW(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library || !PatchImport(library, "hhctrl.ocx", "HtmlHelpW", reinterpret_cast<void*>(&RecordHtmlHelp))) {
        return 3;
    }
    typedef CVelAddText* (*InstanceFn)();
    typedef void (*DeInstanceFn)();
    InstanceFn instance = reinterpret_cast<InstanceFn>(GetProcAddress(library, "_ZN11CVelAddText8InstanceEv"));
    DeInstanceFn deInstance = reinterpret_cast<DeInstanceFn>(GetProcAddress(library, "_ZN11CVelAddText10DeInstanceEv"));
    if (!instance || !deInstance) {
        return 3;
    }
    HWND window = CreateWindowExW(0, L"STATIC", L"help host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 800, 600,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    CVelAddText* plugin = instance();
    if (!plugin || !window) {
        return 3;
    }
    plugin->ShowPanelEx(window, nullptr, nullptr);
    OwnedSearch search = {window, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), &FindOwned, reinterpret_cast<LPARAM>(&search));
    int code = 4;
    if (search.found) {
        HELPINFO info = {};
        info.cbSize = sizeof(info);
        info.iContextType = HELPINFO_WINDOW;
        info.hItemHandle = search.found;
        SendMessageW(search.found, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
        std::wstring expected = argv[1];
        expected = expected.substr(0, expected.find_last_of(L'\\') + 1) + L"Lorvane.chm::/text.html";
        if (g_helpCalls == 0) {
            code = 2;
        } else {
            code = g_helpCalls == 1 && lstrcmpiW(g_helpPath.c_str(), expected.c_str()) == 0 ? 0 : 1;
        }
        printf("help calls %d: %ls (expected %ls)\n", g_helpCalls, g_helpPath.c_str(), expected.c_str());
    }
    deInstance();
    DestroyWindow(window);
    FreeLibrary(library);
    return code;
}
