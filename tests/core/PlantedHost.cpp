// A minimal host for the planted-library test: loads the plug-in given on
// the command line by full path and reports which Res_Lorvane.dll came
// with it. Exit 0: the genuine one beside the plug-in; 1: another one (the
// caption string differs); 2: none; 3: the plug-in did not load.
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

#include "hosttools/support/ModulePath.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return 3;
    }
    HMODULE plugin = LoadLibraryExW(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!plugin) {
        return 3;
    }
    HMODULE res = GetModuleHandleW(L"Res_Lorvane.dll");
    if (!res) {
        return 2;
    }
    wchar_t caption[128] = L"";
    LoadStringW(res, 2001, caption, 128);
    printf("Res_Lorvane.dll: %ls (string 2001 \"%ls\")\n", ModulePath(res).c_str(), caption);
    return wcscmp(caption, L"Planted") == 0 ? 1 : 0;
}
