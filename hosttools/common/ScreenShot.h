// Pictures of the screen, for the documentation's screenshots.
#pragma once

#include <windows.h>

#include <string>

#include "imaging/core/Status.h"

// Copies `area` of the screen (virtual-screen coordinates) into a PNG file;
// the status says why when it could not.
Status SaveScreenArea(const RECT& area, const std::wstring& path);
