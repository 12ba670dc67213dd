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

// Ends a notice drag that is still under way when the notice goes (it can be
// dismissed with Escape while the mouse button is down): clears the drag flag
// and gives up the capture if `window` holds it, so that the next notice does
// not start in the middle of a drag. Nothing happens without a drag.
void EndNoticeDrag(HWND window);

// Drag state of the panel's hook. g_dragInProgress is the panel's own flag
// (AddTextDialog.h), shared with its window procedure.
extern POINT g_dragAnchor;        // event point of the press that began the drag; (-1, -1) at load
extern DWORD g_lastPressTime;     // timeGetTime of the last press not taken as a double click; 0: none
extern POINT g_lastPressPos;      // its position, event point plus the part's offset

// The same for the notice's hook.
extern int g_noticeDragInProgress;
extern POINT g_noticeDragAnchor;
extern DWORD g_noticeLastPressTime;
extern POINT g_noticeLastPressPos;

// Presses closer than this in both directions, within the system's
// double-click time, are the second click of a double click.
enum : int {
    kDoubleClickSlop = 3,
};
