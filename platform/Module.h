// Module-wide handles of the plug-in library, set by the entry routine.
#pragma once

#include <windows.h>

// The host's resource library Res_Lorvane.dll: caption string, the notice's
// dialog template, the corner masks. Found as the library attaches, or at
// the first CVelAddText::Instance() when the host loaded it only after the
// plug-in. Null when it could not be found, and outside the attached
// period.
extern HMODULE g_hResModule;

// The plug-in library's own module: its string table and, through its file
// location, the help file's folder. Null outside the attached period.
extern HINSTANCE g_hInstance;

// Res_Lorvane.dll as the host has it, with a reference of the caller's own
// (give it back with FreeLibrary): the copy already loaded in the process,
// wherever the host loaded it from (a subfolder, its search path); else
// the one beside the host executable, then the one beside `ownModule`, each
// by full path. Never through the system's search order, so a file of that
// name in the current directory or on PATH is not loaded into the host's
// process. Null when the process has none and neither folder holds one.
HMODULE LoadHostResourceLibrary(HMODULE ownModule);
