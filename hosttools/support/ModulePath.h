// Where a program and its modules lie, as strings: full paths and folders,
// read from the loader through platform/Paths.h.
#pragma once

#include <windows.h>

#include <string>

// The full path of `module` (null: the program); empty when the loader
// gives none or it does not fit in a long path.
std::wstring ModulePath(HMODULE module);

// The folder part of `path` (either slash ends it) with its trailing
// slash; empty when the path has none.
std::wstring FolderOf(const std::wstring& path);

// The folder of `module` (null: the program), with a trailing backslash.
std::wstring ModuleFolder(HMODULE module);

// The folder of the running program, with a trailing backslash.
std::wstring ProgramFolder();
