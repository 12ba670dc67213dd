// Skin parts of a plug-in window, reached as any host reaches them.
#pragma once

#include <windows.h>

#include "platform/qel.h"

// The part called `name` on the surface of `window`, found through the
// window's surface environment and its root. Null once the window is gone,
// or when it has no surface or no such part.
FwHandle PanelPart(HWND window, const char* name);
