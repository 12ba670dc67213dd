// Module-wide handles of the plug-in library, set by the entry routine.
#pragma once

#include <windows.h>

// The host's resource library Res_Lorvane.dll: caption string, the notice's
// dialog template, the corner masks. Null when it could not be loaded, and
// outside the attached period.
extern HMODULE g_hResModule;

// The plug-in library's own module: its string table and, through its file
// location, the help file's folder. Null outside the attached period.
extern HINSTANCE g_hInstance;

// Loads Res_Lorvane.dll by full path: first from the host executable's
// folder, then from the folder of `ownModule`. Never through the system's
// search order, so a file of that name in the current directory or on PATH
// is not loaded into the host's process. Null when neither exists.
HMODULE LoadHostResourceLibrary(HMODULE ownModule);

// Writes the folder of `module` (null: the process's executable) with a
// trailing backslash into `buffer` of `capacity` characters. False when the
// path cannot be read, has no backslash or does not fit.
bool ModuleFolder(HMODULE module, wchar_t* buffer, size_t capacity);
