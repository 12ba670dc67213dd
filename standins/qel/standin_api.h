// Extra exports of the stand-in framework for host programs and tests. The
// plug-in never uses these: they let a host make the application object that
// the real host framework would have, and let tests read the stand-in's
// accounting and the pixels of image objects.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "qel.h"

struct QelStandinHeapStats {
    long liveBlocks;     // blocks allocated and not yet freed
    uint32_t liveBytes;  // bytes in those blocks
    uint32_t peakBytes;  // highest liveBytes since the last reset
    long totalAllocs;    // allocations since the last reset
};

extern "C" {
// Objects alive now (every kind), for "released exactly once" checks.
QEL_API long __cdecl QelStandinLiveObjects();

QEL_API void __cdecl QelStandinGetHeapStats(QelStandinHeapStats* out);
QEL_API void __cdecl QelStandinHeapResetPeak();

// The application object of a host whose main window is `mainWindow`; give
// it back with Qel0Release.
QEL_API FwHandle __cdecl QelStandinCreateApplication(HWND mainWindow);

// Skinned surfaces (see docs/skin-format.md) --------------------------------

// Surfaces alive now (held by their creator or by their window).
QEL_API long __cdecl QelStandinLiveSurfaces();

// Events made by Qel0EventKind and not yet ended with Qel0EndUseEvent.
QEL_API long __cdecl QelStandinLiveEvents();

// The framework's global value `index` (1: the part a drag runs on).
QEL_API void* __cdecl QelStandinGetGValue(int index);

// The child window of a part (a control of the root's (4, 12)); null for
// anything else or once the window is gone.
QEL_API HWND __cdecl QelStandinPartWindow(FwHandle part);

// How often (39, method) was called on a part (method 1 or 2); -1 for
// anything that is not a live part.
QEL_API long __cdecl QelStandinPartSignals(FwHandle part, int method);

// The pointer hook installed on a part with (3, 18) and its context (null
// when none).
QEL_API MouseHookProc __cdecl QelStandinPartHook(FwHandle part, void** context);

// The event handler bound to a part with the root's (4, 9) and its context
// (null when none).
QEL_API ControlEventProc __cdecl QelStandinPartHandler(FwHandle part, void** context);

// The controls inside the text editor control, for driving it with real
// input.
enum QelStandinEditorField {
    kQelEditorText = 0,     // multi-line edit
    kQelEditorFace = 1,     // combo box (its edit is the combo's child)
    kQelEditorSize = 2,     // edit, with an up-down control
    kQelEditorColor = 3,    // the colour swatch button
    kQelEditorShadow = 4,   // shadow percentage edit
    kQelEditorShadowX = 5,  // shadow offset X edit
    kQelEditorShadowY = 6,  // shadow offset Y edit
    kQelEditorBold = 7,          // toggle buttons of the style flags
    kQelEditorItalic = 8,
    kQelEditorUnderline = 9,
    kQelEditorStrikeout = 10,
    kQelEditorAlign = 11,         // drop-down list: Centre, Left, Right
    kQelEditorOutlineColor = 12,  // the outline's colour swatch button
    kQelEditorOutline = 13,       // outline width edit
    kQelEditorSoftness = 14,      // shadow softness (blur radius) edit
};
QEL_API HWND __cdecl QelStandinEditorControl(FwHandle editor, int which);
}
