// Scoped holder for framework references, so that every owned reference is
// released exactly once on every path.
#pragma once

#include "platform/fwcalls.h"
#include "platform/qel.h"
#include "platform/unique.h"

inline void FwReleaseReference(FwHandle object) { Qel0Release(object); }

// Owns one reference to a framework object (a result of Qel0CreateObj,
// Qel0Retain, CreateSurfaceW or FwLoaderOpenFile).
using FwRef = UniqueHandle<FwHandle, &FwReleaseReference>;
