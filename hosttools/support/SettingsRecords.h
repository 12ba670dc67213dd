// Settings records: a plain one that a host starts from, and one for
// checking what travels where, whose every field differs from the plug-in's
// defaults (face, size, style, colour, alignment, outline, shadow and its
// softness), so a field that is lost, swapped or reset on the way shows.
#pragma once

#include <windows.h>

#include "platform/VelAddText.h"

// A record with `cbSize` its own size, the face (cut to the field) and the
// size; every other field 0 and no text.
TextSettings BasicSettings(const wchar_t* face, int size);

// The plain record a host starts from: BasicSettings with face "Arial",
// black, no style, left-aligned, no outline, shadow 50 % at (`shadow`,
// -`shadow`) (0: no shadow). `text` is not copied: the record points at it.
TextSettings PlainSettings(wchar_t* text, int size, int shadow = 8);

// The distinct record: `cbSize` its own size, face "Courier New", bold, the given
// size and colour, options 3 and 4, shadow 25 % at (-5, 6), softness 7.
// `text` is not copied: the record points at it.
TextSettings DistinctSettings(wchar_t* text, int size, COLORREF colour);
