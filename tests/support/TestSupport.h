// Helpers shared by the test programs. Message pumping (MessagePump.h)
// and module paths (ModulePath.h) come from the host tools' shared support.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "hosttools/support/MessagePump.h"
#include "hosttools/support/ModulePath.h"

class CVelAddText;

// The folder of the running test program, with a trailing backslash.
inline std::wstring TestProgramFolder() { return ProgramFolder(); }

// A plain top-level window for a host's main window or a panel's parent.
HWND CreateHostWindow(int x, int y, int width, int height, const wchar_t* title = L"test host");

// The windows of the calling thread that `owner` owns, in the order
// EnumThreadWindows visits them (a panel, a notice, a picker).
std::vector<HWND> OwnedWindows(HWND owner);
// The first of them, visible ones only when `visibleOnly`; null when there
// is none.
HWND FindOwnedWindow(HWND owner, bool visibleOnly = false);

// CVelAddText::Instance and DeInstance of a plug-in loaded by path, as a
// host that links nothing of it finds them: by their decorated export
// names. False (and both null) when either is missing.
using PluginInstanceFn = CVelAddText* (*)();
using PluginDeInstanceFn = void (*)();
bool FindPluginEntryPoints(HMODULE plugin, PluginInstanceFn* instance, PluginDeInstanceFn* deInstance);

// UTF-16 to UTF-8 for assertion messages.
std::string Narrow(const wchar_t* text);

// Points `module`'s import of `function` (by name) from `library` at
// `replacement`; `previous` (optional) receives what it pointed at. For
// seeing calls into the system that leave nothing else to observe. False
// when the module imports no such function.
bool PatchImport(HMODULE module, const char* library, const char* function, void* replacement,
                 void** previous = nullptr);

// The names `module` imports from `library`, in the order of its import
// table (imports by ordinal left out); empty when it imports nothing from it.
std::vector<std::string> ImportedNames(HMODULE module, const char* library);

// The screen's pixels in `area` (virtual-screen coordinates), row by row,
// as COLORREF values; empty when the area has no pixels or cannot be read.
std::vector<COLORREF> ScreenPixels(const RECT& area);
