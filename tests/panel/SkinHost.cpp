// A minimal host in a folder of its own, for skins other than the one
// beside the test programs: loads the plug-in given on the command line by
// full path, opens the panel on its window (the skin comes from the UI
// folder beside this program), closes it with WM_CLOSE and reports what its
// listener saw.
//
// Exit code: 100 + 10 x background notifications + cancel notifications;
// 2 the panel did not open; 3 the plug-in did not load.
#include <windows.h>
#include <stdio.h>

#include "hosttools/support/MessagePump.h"
#include "tests/support/TestSupport.h"
#include "platform/VelAddText.h"

namespace {

struct Counts {
    int background = 0;
    int cancel = 0;
    int other = 0;
};

int __cdecl Listen(void*, int code, void* context) {
    Counts* counts = static_cast<Counts*>(context);
    if (code == TEXT_NOTIFY_BACKGROUND) {
        ++counts->background;
    } else if (code == TEXT_NOTIFY_CANCEL) {
        ++counts->cancel;
    } else {
        ++counts->other;
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return 3;
    }
    HMODULE library = LoadLibraryExW(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) {
        return 3;
    }
    PluginInstanceFn instance;
    PluginDeInstanceFn deInstance;
    if (!FindPluginEntryPoints(library, &instance, &deInstance)) {
        return 3;
    }
    HWND window = CreateWindowExW(0, L"STATIC", L"skin host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 800, 600,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    CVelAddText* plugin = instance();
    if (!plugin || !window) {
        return 3;
    }
    Counts counts;
    plugin->AddListener(&Listen, &counts);
    plugin->ShowPanelEx(window, nullptr, nullptr);
    const HWND panel = FindOwnedWindow(window);
    int code = 2;
    if (panel) {
        PostMessageW(panel, WM_CLOSE, 0, 0);
        PumpMessagesFor(200);
        code = 100 + 10 * counts.background + counts.cancel;
    }
    printf("background %d, cancel %d, other %d\n", counts.background, counts.cancel, counts.other);
    deInstance();
    DestroyWindow(window);
    FreeLibrary(library);
    return code;
}
