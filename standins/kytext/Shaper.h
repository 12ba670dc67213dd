// Shaping of one line of the stand-in text engine with Uniscribe.
//
// The line is itemized by script and direction with the Unicode
// bidirectional algorithm (the paragraph reads right to left when its first
// strong character is right-to-left), each item is cut into runs of one face
// (FontFallback::FaceFor per character with its marks), every run is shaped
// and placed (ScriptShape, ScriptPlace: Arabic joining, marks on their
// bases, surrogate pairs as one character) and the runs are laid out in
// visual order. In Thai and Lao items, characters with no base in their
// shaping call and marks the face has no form for go through runs of their
// own shaped as plain characters (Wine's shaping of these scripts writes
// outside its heap blocks on them). A tab advances by `tabAdvance`; other control characters
// take no room and draw nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "standins/kytext/FontFallback.h"

namespace kytext {

// A glyph of a shaped line, in visual order.
struct ShapedGlyph {
    int face = 0;             // index for FontFallback::Use
    uint32_t index = 0;       // glyph index (or the character, with byCharacter)
    bool byCharacter = false; // the face has no glyph indices (not an outline font)
    int64_t x = 0;            // pen position from the line's left, offset included
    int64_t dy = 0;           // vertical offset from the baseline, downward
};

struct ShapedLine {
    std::vector<ShapedGlyph> glyphs;  // drawn ones only
    int64_t width = 0;                // sum of the advances
};

// Shapes text[0, length), which holds no line break. 0 or a kKyError value.
int ShapeLine(const wchar_t* text, size_t length, FontFallback& fonts, int64_t tabAdvance, ShapedLine* out);

}  // namespace kytext
