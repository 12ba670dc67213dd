// The framework's object methods by name. Qel0Inter takes a method as an
// (interface, method) pair of numbers; every pair the plug-in and its
// stand-ins use is named once here (FwMethod), and the plug-in calls each
// through a typed wrapper below. The stand-ins' dispatch switches on the
// same names (FwMethodKey of the pair it is given).
//
// Results are borrowed unless the wrapper says "owned". A null object
// returns 0 (or null) without a call. UI thread only.
#pragma once

#include "platform/qel.h"

struct TextSettings;

// One number for an (interface, method) pair: interface in the high half.
constexpr int FwMethodKey(int iface, int method) { return (iface << 16) | (method & 0xFFFF); }

enum FwMethod : int {
    // loader (Qel0CreateObj kind 120)
    kFwLoaderSetFolder = FwMethodKey(26, 7),  // data: folder path (wide)
    kFwLoaderOpenFile = FwMethodKey(26, 10),  // data: file path (wide) -> resource, owned
    kFwLoaderFinish = FwMethodKey(26, 3),     // after a surface was made from the loader
    // resource
    kFwResourceItem = FwMethodKey(6, 2),  // value: 1-based index -> text item
    // text item, or a control with a text
    kFwTextGet = FwMethodKey(21, 26),  // value: capacity, data: wchar_t buffer -> copied
    kFwTextSet = FwMethodKey(21, 27),  // data: text -> set
    // surface
    kFwSurfaceView = FwMethodKey(7, 2),     // -> object whose kFwViewRoot gives the root
    kFwSurfaceWindow = FwMethodKey(7, 12),  // -> HWND
    // surface view, or the environment of a window
    kFwViewRoot = FwMethodKey(2, 2),  // -> root
    // root
    kFwRootFindControl = FwMethodKey(4, 12),  // value: 1, data: 8-bit name -> control or null
    kFwRootBindEvents = FwMethodKey(4, 9),    // value: count, data: ButtonCallbackEntry[]
    kFwRootSkinSize = FwMethodKey(3, 33),     // data: SIZE* -> the skin's size
    kFwRootResize = FwMethodKey(1, 5),        // data: SIZE* -> resized
    kFwRootLayout = FwMethodKey(3, 2),        // lays the root out (and shows a surface's own window)
    // control
    kFwControlSetMouseHook = FwMethodKey(3, 18),  // value: MouseHookProc or 0, data: context
    kFwControlEnable = FwMethodKey(3, 10),        // value: 1 or 0
    kFwControlPlacement = FwMethodKey(3, 12),     // -> object whose kFwPlacementOffset gives the offset
    kFwPlacementOffset = FwMethodKey(3, 5),       // data: POINT* -> the control's offset in its window
    kFwControlDragMoved = FwMethodKey(39, 1),     // value: 30, after a drag moved the window
    kFwControlDragEnded = FwMethodKey(39, 2),     // as a drag ends
    // editor control
    kFwEditorSetLimit = FwMethodKey(188, 0),  // value: character limit
    kFwEditorShow = FwMethodKey(188, 1),      // data: TextSettings* -> shown
    kFwEditorFill = FwMethodKey(188, 2),      // data: TextSettings* -> filled
    // image (Qel0CreateObj kind 0x726C6369)
    kFwImageAllocate = FwMethodKey(105, 0),      // data: RECT* -> plane of that size
    kFwImageSetRect = FwMethodKey(105, 5),       // data: RECT* -> rectangle set
    kFwImageReadRect = FwMethodKey(105, 6),      // data: RECT* -> rectangle read
    kFwImageSetOpacity = FwMethodKey(105, 10),   // value: 255
    kFwImageSetBitCount = FwMethodKey(105, 16),  // value: 24 or 8
    kFwImageMakeMask = FwMethodKey(105, 20),     // on an alpha plane
    kFwImageWriteTile = FwMethodKey(105, 21),    // data: TileBlock* -> tile written
    kFwImageAttachAlpha = FwMethodKey(105, 28),  // value: alpha image -> attached (result undefined)
    kFwImageAlphaPlane = FwMethodKey(105, 29),   // -> the attached alpha image or null
};

constexpr int FwMethodIface(FwMethod m) { return int(m) >> 16; }
constexpr int FwMethodNumber(FwMethod m) { return int(m) & 0xFFFF; }

// The ids of QelAppInterface and QelWinInterface.
enum FwAppId : int {
    kFwAppWindows = 4,  // QelAppInterface: the application's window interface
};
enum FwWinId : int {
    kFwWinMainWindow = 2,  // QelWinInterface: the host's main window
};

// The framework's global values by name (Qel0SetGValue).
enum FwGlobal : int {
    // The part a title drag runs on, null when none: while it names a part
    // and the part's window holds the capture, the window's pointer messages
    // go to that part's hook. Set at a drag's press, cleared at its release
    // and before the part's window goes.
    kFwGlobalDragPart = 1,
};

inline void FwSetDragPart(FwHandle part) { Qel0SetGValue(kFwGlobalDragPart, part); }

// Qel0Inter by name, exactly as given (a null object is passed on).
inline intptr_t FwInter(FwHandle object, FwMethod m, intptr_t value = 0, void* data = nullptr) {
    return Qel0Inter(object, FwMethodIface(m), FwMethodNumber(m), value, data);
}

// Qel0Inter by name; a null object returns 0 without a call.
inline intptr_t FwInvoke(FwHandle object, FwMethod m, intptr_t value = 0, void* data = nullptr) {
    return object ? FwInter(object, m, value, data) : 0;
}

// FwInvoke of a method whose result is an object (borrowed unless owned).
inline FwHandle FwInvokeObject(FwHandle object, FwMethod m, intptr_t value = 0, void* data = nullptr) {
    return reinterpret_cast<FwHandle>(FwInvoke(object, m, value, data));
}

// Loader ---------------------------------------------------------------------

inline bool FwLoaderSetFolder(FwHandle loader, const wchar_t* folder) {
    return FwInvoke(loader, kFwLoaderSetFolder, 0, const_cast<wchar_t*>(folder)) != 0;
}
// The resource read from `path`, owned by the caller; null when none.
inline FwHandle FwLoaderOpenFile(FwHandle loader, const wchar_t* path) {
    return FwInvokeObject(loader, kFwLoaderOpenFile, 0, const_cast<wchar_t*>(path));
}
inline void FwLoaderFinish(FwHandle loader) { FwInvoke(loader, kFwLoaderFinish); }

// Resources and texts ---------------------------------------------------------

inline FwHandle FwResourceItem(FwHandle resource, int index) {
    return FwInvokeObject(resource, kFwResourceItem, index);
}
// Copies the text (cut to `capacity` units with its terminator) into `buffer`.
inline intptr_t FwTextGet(FwHandle item, wchar_t* buffer, int capacity) {
    return FwInvoke(item, kFwTextGet, capacity, buffer);
}
inline intptr_t FwTextSet(FwHandle item, const wchar_t* text) {
    return FwInvoke(item, kFwTextSet, 0, const_cast<wchar_t*>(text));
}

// Surfaces ----------------------------------------------------------------------

inline FwHandle FwSurfaceView(FwHandle surface) { return FwInvokeObject(surface, kFwSurfaceView); }
inline HWND FwSurfaceWindow(FwHandle surface) { return reinterpret_cast<HWND>(FwInvoke(surface, kFwSurfaceWindow)); }
// The root of a surface view or of a window's environment.
inline FwHandle FwViewRoot(FwHandle view) { return FwInvokeObject(view, kFwViewRoot); }
inline FwHandle FwSurfaceRoot(FwHandle surface) { return FwViewRoot(FwSurfaceView(surface)); }

// Roots -----------------------------------------------------------------------------

// The control named `name` (8-bit) under `root`, or null.
inline FwHandle FwFindControl(FwHandle root, const char* name) {
    return FwInvokeObject(root, kFwRootFindControl, 1, const_cast<char*>(name));
}
// Binds each entry's control to its handler; the table is read during the call.
inline intptr_t FwBindEvents(FwHandle root, const ButtonCallbackEntry* entries, int count) {
    return FwInvoke(root, kFwRootBindEvents, count, const_cast<ButtonCallbackEntry*>(entries));
}
inline intptr_t FwRootSkinSize(FwHandle root, SIZE* size) { return FwInvoke(root, kFwRootSkinSize, 0, size); }
inline intptr_t FwRootResize(FwHandle root, const SIZE& size) {
    return FwInvoke(root, kFwRootResize, 0, const_cast<SIZE*>(&size));
}
inline void FwRootLayout(FwHandle root) { FwInvoke(root, kFwRootLayout); }

// Controls --------------------------------------------------------------------------

inline void FwControlSetMouseHook(FwHandle control, MouseHookProc hook, void* context) {
    FwInvoke(control, kFwControlSetMouseHook, reinterpret_cast<intptr_t>(hook), context);
}
inline void FwControlRemoveMouseHook(FwHandle control) { FwInvoke(control, kFwControlSetMouseHook, 0, nullptr); }
inline void FwControlEnable(FwHandle control, bool enabled) { FwInvoke(control, kFwControlEnable, enabled ? 1 : 0); }
// The control's offset in its window; false (and `offset` as it was) when
// the framework gives none.
inline bool FwControlOffset(FwHandle control, POINT* offset) {
    FwHandle placement = FwInvokeObject(control, kFwControlPlacement);
    if (!placement) {
        return false;
    }
    FwInvoke(placement, kFwPlacementOffset, 0, offset);
    return true;
}
inline void FwControlDragMoved(FwHandle control) { FwInvoke(control, kFwControlDragMoved, 30); }
inline void FwControlDragEnded(FwHandle control) { FwInvoke(control, kFwControlDragEnded); }

// Editor control ------------------------------------------------------------------------

inline void FwEditorSetLimit(FwHandle editor, int limit) { FwInvoke(editor, kFwEditorSetLimit, limit); }
inline void FwEditorShow(FwHandle editor, const TextSettings* settings) {
    FwInvoke(editor, kFwEditorShow, 0, const_cast<TextSettings*>(settings));
}
inline void FwEditorFill(FwHandle editor, TextSettings* settings) { FwInvoke(editor, kFwEditorFill, 0, settings); }

// Images -------------------------------------------------------------------------------------

inline intptr_t FwImageAllocate(FwHandle image, const RECT& rect) {
    return FwInvoke(image, kFwImageAllocate, 0, const_cast<RECT*>(&rect));
}
inline intptr_t FwImageSetRect(FwHandle image, const RECT& rect) {
    return FwInvoke(image, kFwImageSetRect, 0, const_cast<RECT*>(&rect));
}
inline intptr_t FwImageReadRect(FwHandle image, RECT* rect) { return FwInvoke(image, kFwImageReadRect, 0, rect); }
inline intptr_t FwImageSetOpacity(FwHandle image, int opacity) { return FwInvoke(image, kFwImageSetOpacity, opacity); }
inline intptr_t FwImageSetBitCount(FwHandle image, int bits) { return FwInvoke(image, kFwImageSetBitCount, bits); }
inline intptr_t FwImageMakeMask(FwHandle image) { return FwInvoke(image, kFwImageMakeMask, 0); }
inline intptr_t FwImageWriteTile(FwHandle image, const TileBlock& block) {
    return FwInvoke(image, kFwImageWriteTile, 0, const_cast<TileBlock*>(&block));
}
// Attaches `alpha` to `image`, which takes its reference over when it
// accepts it. The framework defines no result: whether the image holds the
// plane is what FwImageAlphaPlane returns afterwards.
inline void FwImageAttachAlpha(FwHandle image, FwHandle alpha) {
    FwInvoke(image, kFwImageAttachAlpha, reinterpret_cast<intptr_t>(alpha));
}
// The alpha plane attached to `image` (borrowed), or null.
inline FwHandle FwImageAlphaPlane(FwHandle image) { return FwInvokeObject(image, kFwImageAlphaPlane); }

// Application ----------------------------------------------------------------------------------

// The host's main window reached from its application object, or null.
inline HWND FwAppMainWindow(void* application) {
    void* windows = QelAppInterface(application, kFwAppWindows, 0, nullptr);
    return QelWinInterface(windows, kFwWinMainWindow, 0, nullptr);
}
