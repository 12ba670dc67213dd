// Where skins live, how the panel's surface is made, and which Windows family
// runs. UI thread only.
#pragma once

#include <windows.h>

#include "platform/qel.h"

enum : size_t {
    kSkinPathCapacity = 260,  // characters, terminator included
};

// The skin folder "<host executable's folder>\UI", or with a non-empty `name`
// "<folder>\UI\<name>", into `buffer` of kSkinPathCapacity characters (cut at
// 259 and terminated). The host executable, not the plug-in library, decides.
void GetSkinPath(const wchar_t* name, wchar_t* buffer);

// A skinned surface with a window of its own, owned by `window`, made from
// `skinFile` in the skin folder; its root is sized to the skin's rectangle.
// The caller owns the result (Qel0Release). Null when no surface was made.
FwHandle CreateSkinSurface(HWND window, const wchar_t* skinFile);

// System version classes: 1 Windows 95, 2 98, 3 Me, 4 NT 4 and earlier,
// 5 2000 and later x.0, 6 XP and later x.y (y not 0).
int GetSystemVersionClass();

// The class of a version record; `queried` false means the query failed.
int ClassifySystemVersion(const OSVERSIONINFOW* info, bool queried);

// True on the Windows 95/98/Me family (classes 1 to 3).
inline bool IsWin9xFamily(int versionClass) { return versionClass >= 1 && versionClass <= 3; }
