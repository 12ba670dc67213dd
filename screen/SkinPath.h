// Where skins live, how the panel's surface is made, and which Windows family
// runs. UI thread only.
#pragma once

#include <windows.h>

#include "platform/qel.h"

enum : size_t {
    kSkinPathCapacity = 260,  // characters, terminator included
};

// The skin folder "<host executable's folder>\UI", or with a non-empty `name`
// "<folder>\UI\<name>", into `buffer` of kSkinPathCapacity characters. The
// host executable, not the plug-in library, decides; when its path cannot be
// read the folder is the bare "UI". False, with the buffer empty, when the
// executable's path or the result does not fit: a cut path names another
// file.
bool GetSkinPath(const wchar_t* name, wchar_t* buffer);

// Where a surface made from a skin draws.
enum class SurfaceWindow {
    OwnWindow,    // a window of its own, owned by the given window
    GivenWindow,  // the given window itself
};

// Fills `record` for a surface from `skinFile`, found through `loader`, and
// asks the framework's surface manager for it on `window`. The caller owns
// the result (Qel0Release); `record` then names the surface's root (a
// reference the surface holds). Null when the framework has no surface
// manager or made no surface.
FwHandle CreateSurfaceFromSkin(HWND window, const wchar_t* skinFile, FwHandle loader, SurfaceWindow where,
                               tagSurParamW* record);

// A skinned surface with a window of its own, owned by `window`, made from
// `skinFile` in the skin folder; its root is sized to the skin's rectangle.
// The caller owns the result (Qel0Release). Null when no surface was made,
// also when the skin folder's path does not fit; a null or empty `skinFile`
// gives null before any framework call.
FwHandle CreateSkinSurface(HWND window, const wchar_t* skinFile);

// System version classes: 1 Windows 95, 2 98, 3 Me, 4 NT 4 and earlier,
// 5 2000 and later x.0, 6 XP and later x.y (y not 0).
int GetSystemVersionClass();

// The class of a version record; `queried` false means the query failed.
int ClassifySystemVersion(const OSVERSIONINFOW* info, bool queried);

// True on the Windows 95/98/Me family (classes 1 to 3).
inline bool IsWin9xFamily(int versionClass) { return versionClass >= 1 && versionClass <= 3; }
