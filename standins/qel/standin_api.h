// Extra exports of the stand-in framework for host programs and tests. The
// plug-in never uses these: they let a host make the application object that
// the real host framework would have, and let tests read the stand-in's
// accounting and the pixels of image objects.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "platform/qel.h"

struct QelStandinHeapStats {
    long liveBlocks;     // blocks allocated and not yet freed
    uint32_t liveBytes;  // bytes in those blocks
    uint32_t peakBytes;  // highest liveBytes since the last reset
    long totalAllocs;    // allocations since the last reset
};

// A caller mistake the framework refused (see Violations.cpp): the entry
// that saw it, the handle it was given and what was wrong.
struct QelStandinViolation {
    char call[32];
    const void* handle;
    char what[96];
};

// Events a button sends to its handler besides the click (kQelEventClick):
// the pointer pressed on it, released on it, come over it and gone away. A
// handler must act on the click alone.
enum : int {
    kStandinEventPress = 1001,
    kStandinEventRelease = 1002,
    kStandinEventHover = 1003,
    kStandinEventLeave = 1004,
};

// Calls that can be told to fail (QelStandinFailCall).
enum QelStandinFaultPoint {
    kQelFaultCreateObj = 0,     // Qel0CreateObj
    kQelFaultHeapAlloc,         // qelHeapAlloc
    kQelFaultHeapLock,          // qelHeapLock
    kQelFaultImageAllocate,     // image (105, 0)
    kQelFaultImageSetRect,      // image (105, 5)
    kQelFaultImageReadRect,     // image (105, 6)
    kQelFaultImageOpacity,      // image (105, 10)
    kQelFaultImageDepth,        // image (105, 16)
    kQelFaultImageMask,         // image (105, 20)
    kQelFaultImageWriteTile,    // image (105, 21)
    kQelFaultImageAttachAlpha,  // image (105, 28); (105, 29) only reads what it did
    kQelFaultSkinLoad,          // reading a skin file (surfaces and (26, 10))
    kQelFaultCreateSurface,     // CSurfaceManage::CreateSurfaceW
    kQelFaultPointCount
};

extern "C" {
// Caller mistakes refused since the start or the last clear; the first 64
// are kept and can be read by index (1 if `index` is kept).
QEL_API long __cdecl QelStandinViolationCount();
QEL_API int __cdecl QelStandinGetViolation(long index, QelStandinViolation* out);
QEL_API void __cdecl QelStandinClearViolations();
// Adds a violation seen by another stand-in component (the text engine).
QEL_API void __cdecl QelStandinReportViolation(const char* call, const void* handle, const char* what);

// Records a violation for every live object made at or after `sinceSerial`
// (QelStandinNextObjectSerial) on which a caller still holds a reference:
// called once the plug-in is gone; how many there were.
QEL_API long __cdecl QelStandinNextObjectSerial();
QEL_API long __cdecl QelStandinCheckCallerReferences(long sinceSerial);

// Makes the k-th call of `point` from now on fail (k 0: none) and restarts
// every point's call count.
QEL_API void __cdecl QelStandinFailCall(int point, long k);
// Calls of `point` since the last QelStandinFailCall.
QEL_API long __cdecl QelStandinCallCount(int point);
// Failures injected since the last QelStandinFailCall (0 or 1).
QEL_API long __cdecl QelStandinInjectedFailures();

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
    kQelEditorBold = 7,     // toggle buttons of the style flags
    kQelEditorItalic = 8,
    kQelEditorUnderline = 9,
    kQelEditorStrikeout = 10,
    kQelEditorAlign = 11,         // drop-down list: Centre, Left, Right
    kQelEditorOutlineColor = 12,  // the outline's colour swatch button
    kQelEditorOutline = 13,       // outline width edit
    kQelEditorSoftness = 14,      // shadow softness (blur radius) edit
};
QEL_API HWND __cdecl QelStandinEditorControl(FwHandle editor, int which);

// The reason of the change event that every editor sends after (188, 1)
// has shown a record: 256 (nothing to act on) as a real editor sends it, or
// another reason a test wants the caller to meet inside its own call of
// (188, 1), such as 16 (the text reached the limit). 0 restores 256.
QEL_API void __cdecl QelStandinSetEditorShowReason(int32_t reason);
}
