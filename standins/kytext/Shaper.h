// Shaping of one line of the stand-in text engine with HarfBuzz.
//
// The line is itemized by direction with the Unicode Bidirectional
// Algorithm on its code points (GNU FriBidi; the paragraph reads right to
// left when its first strong character outside isolates is right-to-left,
// whatever plane it is in) and by script (the
// Unicode script of each character, common and inherited characters taking
// the script around them); each stretch of one direction and script is cut
// into runs of one face (FontFallback::FaceForWord per word, so a word
// stays in one face, spaces and punctuation following the face around
// them); every run is shaped by HarfBuzz from its face's own font data with
// its script, direction and the user's language, seeing the text around it
// as context (Arabic joining across a face change); the runs are laid out in
// visual order. A tab advances by `tabAdvance`; other control characters
// take no room and draw nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "standins/kytext/FontFallback.h"

namespace kytext {

// A glyph of a shaped line, in visual order.
struct ShapedGlyph {
    int face = 0;              // index for FontFallback::Use
    uint32_t index = 0;        // glyph index (or the character, with byCharacter)
    bool byCharacter = false;  // the face could not be shaped (no font data): drawn by character
    int64_t x = 0;             // pen position from the line's left, offset included
    int64_t dy = 0;            // vertical offset from the baseline, downward
};

struct ShapedLine {
    std::vector<ShapedGlyph> glyphs;  // drawn ones only
    int64_t width = 0;                // sum of the advances
};

// The bidirectional level of each UTF-16 unit of text[0, n) (`levels` holds
// n): the Unicode Bidirectional Algorithm (FriBidi) run on the line's code
// points, both units of a surrogate pair taking their character's level.
// The paragraph direction is that of the first strong character outside
// isolates, left to right when there is none. false when FriBidi fails.
bool BidiLevels(const wchar_t* text, int n, std::vector<unsigned char>* levels);

// Shapes text[0, length), which holds no line break. 0 or a kKyError value.
int ShapeLine(const wchar_t* text, size_t length, FontFallback& fonts, int64_t tabAdvance, ShapedLine* out);

}  // namespace kytext
