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

#include "tests/support/TestSupport.h"
#include "platform/VelAddText.h"

namespace {

std::wstring g_helpPath;
int g_helpCalls = 0;

HWND WINAPI RecordHtmlHelp(HWND, LPCWSTR file, UINT, DWORD_PTR) {
    ++g_helpCalls;
    g_helpPath = file ? file : L"(null)";
    return nullptr;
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
    PluginInstanceFn instance;
    PluginDeInstanceFn deInstance;
    if (!FindPluginEntryPoints(library, &instance, &deInstance)) {
        return 3;
    }
    HWND window = CreateWindowExW(0, L"STATIC", L"help host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 800, 600,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    CVelAddText* plugin = instance();
    if (!plugin || !window) {
        return 3;
    }
    plugin->ShowPanelEx(window, nullptr, nullptr);
    const HWND panel = FindOwnedWindow(window);
    int code = 4;
    if (panel) {
        HELPINFO info = {};
        info.cbSize = sizeof(info);
        info.iContextType = HELPINFO_WINDOW;
        info.hItemHandle = panel;
        SendMessageW(panel, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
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
