// Declarations of the Qel UI framework as the plug-in uses it.
//
// The framework is a closed component of the host: a set of DLLs that build
// skinned windows and controls from skin description files (.vui), supply
// image objects with alpha planes and a movable-block heap. Everything here is
// called on the host's user-interface thread.
//
// Objects are opaque, reference-counted handles (FwHandle). The results of
// Qel0CreateObj, Qel0Retain, CSurfaceManage::CreateSurfaceW and of the
// loader's FwLoaderOpenFile are owned by the caller, who gives them back with
// Qel0Release exactly once (see fwref.h). Every other result is borrowed: it
// stays valid as long as the object it came from and is never released.
//
// Which DLL exports what:
//   QelCore.dll      Qel0CreateObj, Qel0Inter, Qel0Retain, Qel0Release
//   QelUIInter.dll   CSurfaceManage, Qel0EventKind, Qel0DispatchEvent,
//                    Qel0EndUseEvent
//   QelUIEngine.dll  Qel0SetGValue
//   qelPltfm.dll     qelHeapAlloc, qelHeapLock, qelHeapUnlock, qelHeapFree,
//                    qelRectOffset
//   QelFrame.dll     QelAppInterface, QelWinInterface
#pragma once

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#if defined(QEL_STANDIN_EXPORTS)
#define QEL_API __declspec(dllexport)
#else
#define QEL_API __declspec(dllimport)
#endif

#if defined(_MSC_VER) || defined(__i386__)
#define QEL_THISCALL __thiscall
#else
#define QEL_THISCALL
#endif

struct QelObject;
typedef QelObject* FwHandle;

// Framework object kinds for Qel0CreateObj.
enum : int {
    kQelKindLoader = 120,        // skin loader: carries the skin folder
    kQelKindImage = 0x726C6369,  // image (colour or alpha plane)
};

// Handler of a control's events, bound with FwBindEvents. `control` is the
// control that sent the event, `data` depends on the event, `context` is the
// pointer given with the binding. Runs on the UI thread inside the framework's
// dispatch of a window message.
typedef int(__cdecl* ControlEventProc)(FwHandle control, int event, void* data, void* context);

// Pointer hook of a control, installed with FwControlSetMouseHook. `data`
// points to the event point (two int32, the control's own coordinates) for
// the pointer events below.
typedef int(__cdecl* MouseHookProc)(FwHandle control, int event, void* data, void* context);

// Pointer hook event codes.
enum : int {
    kQelMouseMove = 0x40000001,
    kQelMousePress = 0x40000002,
    kQelMouseRelease = 0x40000003,
    kQelMouseCaptureLost = 16,
};

// Control event codes.
enum : int {
    kQelEventClick = 1000,         // a button was clicked
    kQelEventPanelClose = 19,      // "Panel1" asks for the panel to go away
    kQelEventEditorChange = 2005,  // editor: data is EditorChange*
    kQelEventEditorColor = 2006,   // editor: data is COLORREF* in and out
};

#pragma pack(push, 4)

// One entry of the table handed to FwBindEvents: binds the events of the
// control named `pszName` to `pfnProc` with `pContext`. The table is read
// during the call only; the name must stay valid while the surface lives.
struct ButtonCallbackEntry {
    const char* pszName;       // +0 8-bit control name
    ControlEventProc pfnProc;  // +4
    void* pContext;            // +8
};
static_assert(sizeof(ButtonCallbackEntry) == 12, "ButtonCallbackEntry is 12 bytes");
static_assert(offsetof(ButtonCallbackEntry, pszName) == 0, "");
static_assert(offsetof(ButtonCallbackEntry, pfnProc) == 4, "");
static_assert(offsetof(ButtonCallbackEntry, pContext) == 8, "");

// A window message handed to Qel0EventKind.
struct MessageRecord {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
static_assert(sizeof(MessageRecord) == 16, "MessageRecord is 16 bytes");

// Surface creation record for CSurfaceManage::CreateSurfaceW. The caller
// zeroes it and sets the input fields; the framework fills pRoot and
// rcSurface. pRoot is borrowed: whoever keeps it retains it.
struct tagSurParamW {
    uint32_t cbSize;             // +0  in: 52
    int32_t bNewWindow;          // +4  in: 1 a popup window of its own, 0 skin the given window
    int32_t reserved8;           // +8  0
    FwHandle pRoot;              // +12 out: root element of the surface
    const wchar_t* pszSkinFile;  // +16 in: skin file name, looked up in the loader's folder
    FwHandle pLoader;            // +20 in: loader (kind 120) with the skin folder set by FwLoaderSetFolder
    RECT rcSurface;              // +24 out: the surface's rectangle as the skin lays it out
    int32_t nFlags40;            // +40 in: 1 (what the framework reads in it is not known)
    int32_t reserved44[2];       // +44 0
};
static_assert(sizeof(tagSurParamW) == 52, "tagSurParamW is 52 bytes");
static_assert(offsetof(tagSurParamW, cbSize) == 0, "");
static_assert(offsetof(tagSurParamW, bNewWindow) == 4, "");
static_assert(offsetof(tagSurParamW, reserved8) == 8, "");
static_assert(offsetof(tagSurParamW, pRoot) == 12, "");
static_assert(offsetof(tagSurParamW, pszSkinFile) == 16, "");
static_assert(offsetof(tagSurParamW, pLoader) == 20, "");
static_assert(offsetof(tagSurParamW, rcSurface) == 24, "");
static_assert(offsetof(tagSurParamW, nFlags40) == 40, "");
static_assert(offsetof(tagSurParamW, reserved44) == 44, "");

// One tile written into an image with FwImageWriteTile. Rows of pBits are tightly
// packed (nStride bytes each); rcTile is in image coordinates (origin top
// left, y downward), right and bottom exclusive.
struct TileBlock {
    int32_t nOne;           // +0  always 1 (its meaning is not known)
    void* pBits;            // +4  buffer to copy from
    RECT rcTile;            // +8  target rectangle
    int32_t nBitCount;      // +24 bits per pixel of the buffer: 24 or 8
    int32_t nStride;        // +28 bytes per row of the buffer
    int32_t reserved32[3];  // +32 0
};
static_assert(sizeof(TileBlock) == 44, "TileBlock is 44 bytes");
static_assert(offsetof(TileBlock, nOne) == 0, "");
static_assert(offsetof(TileBlock, pBits) == 4, "");
static_assert(offsetof(TileBlock, rcTile) == 8, "");
static_assert(offsetof(TileBlock, nBitCount) == 24, "");
static_assert(offsetof(TileBlock, nStride) == 28, "");
static_assert(offsetof(TileBlock, reserved32) == 32, "");

#pragma pack(pop)

extern "C" {

// QelCore.dll ---------------------------------------------------------------

// New object of `kind` (kQelKindLoader, kQelKindImage), owned by the caller;
// null on failure.
QEL_API FwHandle __cdecl Qel0CreateObj(int kind);

// Calls method (iface, method) of `object` with `value` and `data`. Unknown
// pairs and a null object return 0. Results are borrowed unless the pair's
// description says otherwise. The pairs in use, what each takes and gives,
// and a typed wrapper for each are in fwcalls.h (FwMethod).
QEL_API intptr_t __cdecl Qel0Inter(FwHandle object, int iface, int method, intptr_t value, void* data);

// Adds a reference and returns `object`; the caller releases it.
QEL_API FwHandle __cdecl Qel0Retain(FwHandle object);

// Drops one reference; a null object is ignored.
QEL_API void __cdecl Qel0Release(FwHandle object);

// QelUIInter.dll ------------------------------------------------------------

// Turns a window message into a framework event when it concerns the
// framework's parts; fills *event and returns non-zero. The caller then
// dispatches it, and ends its use in every case.
QEL_API int __cdecl Qel0EventKind(MessageRecord* message, void** event);
QEL_API int __cdecl Qel0DispatchEvent(void** event);
QEL_API void __cdecl Qel0EndUseEvent(void** event);

// QelUIEngine.dll -----------------------------------------------------------

// Framework global values. Value 1 names the part that a drag runs on (null
// when none): while set, mouse messages under capture go to that part's hook.
QEL_API void __cdecl Qel0SetGValue(int index, void* value);

// qelPltfm.dll --------------------------------------------------------------

// Movable blocks of the framework heap; `heap` and `flags` are 0.
QEL_API void* __cdecl qelHeapAlloc(int heap, uint32_t size, int flags);
QEL_API void* __cdecl qelHeapLock(int heap, void* handle, int flags);
QEL_API int __cdecl qelHeapUnlock(int heap, void* handle, int flags);
QEL_API int __cdecl qelHeapFree(int heap, void* handle);
QEL_API void __cdecl qelRectOffset(RECT* rect, int dx, int dy);

// QelFrame.dll --------------------------------------------------------------

// QelAppInterface(app, 4, 0, 0) gives the application's window interface;
// QelWinInterface(that, 2, 0, 0) gives the host's main window. Borrowed.
QEL_API void* __cdecl QelAppInterface(void* application, int id, intptr_t value, void* data);
QEL_API HWND __cdecl QelWinInterface(void* object, int id, intptr_t value, void* data);

}  // extern "C"

// QelUIInter.dll: the surface manager. One process-wide instance.
class QEL_API CSurfaceManage {
public:
    static CSurfaceManage* GetSurfaceManage();

    // Builds a skinned surface on `window` from record->pszSkinFile in the
    // loader's folder; fills record->pRoot and record->rcSurface. Returns the
    // surface, owned by the caller, or null.
    FwHandle QEL_THISCALL CreateSurfaceW(HWND window, tagSurParamW* record);

    // Takes the surface off `window` (drops the window's hold on it).
    void QEL_THISCALL DetachSurface(HWND window);

    // The surface environment attached to `window`, or null. Borrowed.
    FwHandle QEL_THISCALL GetEnvironment(HWND window);
};
