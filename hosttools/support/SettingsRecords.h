// Settings records: a plain one that a host starts from, and one for
// checking what travels where, whose every field differs from the plug-in's
// defaults (face, size, style, colour, alignment, outline, shadow and its
// softness), so a field that is lost, swapped or reset on the way shows.
#pragma once

#include <windows.h>

#include "platform/VelAddText.h"

// The plain record: `cbSize` its own size, face "Arial", the given size,
// black, no style, left-aligned, no outline, shadow 50 % at (`shadow`,
// -`shadow`) (0: no shadow), every other field 0. `text` is not copied: the
// record points at it.
TextSettings PlainSettings(wchar_t* text, int size, int shadow = 8);

// The distinct record: `cbSize` its own size, face "Courier New", bold, the given
// size and colour, options 3 and 4, shadow 25 % at (-5, 6), softness 7.
// `text` is not copied: the record points at it.
TextSettings DistinctSettings(wchar_t* text, int size, COLORREF colour);
