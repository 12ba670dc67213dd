// Dragging skinned windows by their title parts. Skinned windows have no
// system caption; the framework reports pointer events of a part to a hook,
// and these hooks move the window by the pointer's travel since the press.
// UI thread only; the drag state is process-wide, one set per hook.
#pragma once

#include <windows.h>

#include "qel.h"

// Hook of the add-text panel's "titlebar" and "title_spot" parts; context is
// the CAddTextDialog. The cursor is confined to the work area of the monitor
// where the drag began. Always returns 0.
int __cdecl OnTitleMouse(FwHandle control, int event, void* data, void* context);

// Hook of the character-limit notice's title parts; context is the
// CSkinDialog. The pointer is kept inside the primary work area. Always 0.
int __cdecl OnNoticeTitleMouse(FwHandle control, int event, void* data, void* context);
