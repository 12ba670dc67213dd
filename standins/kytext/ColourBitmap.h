// Colour glyph bitmaps (the PNG pictures of an emoji face) at the size of a
// text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace kytext {

// Decodes the PNG `png[0, length)` and scales it to `width` x `height` with
// a windowed (Mitchell) filter for making smaller and Catmull-Rom for
// making larger, weighting colours by their alpha in linear light. Writes
// the pixels premultiplied by their alpha (b, g, r, a; rows top first) and
// the alpha alone (the glyph's coverage). false when the PNG cannot be read.
bool ScaleColourBitmap(const uint8_t* png, size_t length, int width, int height, std::vector<uint8_t>* bgra,
                       std::vector<uint8_t>* alpha);

}  // namespace kytext
