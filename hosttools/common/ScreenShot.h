// Pictures of the screen, for the documentation's screenshots.
#pragma once

#include <windows.h>

#include <string>

// Copies `area` of the screen (virtual-screen coordinates) into a PNG file.
// False on failure.
bool SaveScreenArea(const RECT& area, const std::wstring& path);
