// Layout and rasterisation of the stand-in text engine.
//
// A text is laid out once per content (text, face, size, style) into a
// coverage picture: one byte per pixel, 0 empty to 255 fully covered by a
// glyph, in the engine's local coordinates (x rightward, y downward, origin
// at the top-left of the layout box). Each line is shaped with HarfBuzz
// (Shaper.h) in the face asked for and the fallback faces it needs
// (FontFallback.h); the shaped glyphs are GDI's antialiased glyph bitmaps
// (GetGlyphOutlineW by glyph index with 65 grey levels) of fonts made with
// CreateFontW and ANTIALIASED_QUALITY, and the colour bitmaps of an emoji
// face, whose pixels also go into a colour picture beside the coverage (the
// coverage holds their alpha, so outline and shadow follow it). Everything that only colours or moves
// the text (colours, shadow, anchor, depth) is applied per tile from that
// one picture, so drawing a tile costs the same per pixel whatever the size
// of the text, and every tile comes from the same pixels (no seams).
#pragma once

#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "standins/kytext/FontFallback.h"
#include "platform/kytext.h"

namespace kytext {

// Largest character height, in pixels; larger sizes are drawn at this one.
const int kMaxFontSize = 2000;
// Largest box edge and area of a text with its shadow. The edge is the
// tiles' own limit: a line is as long as the area allows, whatever its
// coordinates need beyond 16 bits.
const int64_t kMaxBoxEdge = int64_t(1) << 20;
const int64_t kMaxBoxArea = int64_t(1) << 26;

// A rectangle in local coordinates (y downward), right and bottom exclusive.
struct LocalBox {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;

    int64_t Width() const { return right - left; }
    int64_t Height() const { return bottom - top; }
    void Unite(const LocalBox& other);
    bool FitsLimits() const;
};

// The coverage picture of one text content.
class TextPicture {
public:
    // Lays out and rasterises the record's text unless the picture already
    // holds this content. 0 or one of the kKyError values.
    int Update(const TextRenderRecord& record, FontFallback& fonts, bool* rasterised);

    bool Empty() const { return m_empty; }   // null or empty text
    int64_t RefX() const { return m_refX; }  // the reference point, local
    int64_t RefY() const { return m_refY; }
    const LocalBox& Box() const { return m_box; }  // layout box united with the ink
    // Coverage rows of Box(), top first, Box().Width() bytes each.
    const uint8_t* Row(int64_t localY) const {
        return m_coverage.data() + size_t(localY - m_box.top) * size_t(m_box.Width());
    }
    // The colour glyphs' pixels (b, g, r, a premultiplied, 4 bytes a pixel)
    // over ColourBox(), which is empty when the text has none.
    const LocalBox& ColourBox() const { return m_colourBox; }
    const uint8_t* ColourPixels() const { return m_colour.data(); }

private:
    int Build(FontFallback& fonts);

    bool m_valid = false;
    std::wstring m_text;
    wchar_t m_face[33] = {};
    int m_size = 0;
    int m_style = 0;
    int m_align = 0;  // a LineAlignment

    bool m_empty = true;
    int64_t m_refX = 0;
    int64_t m_refY = 0;
    LocalBox m_box;
    std::vector<uint8_t> m_coverage;
    LocalBox m_colourBox;
    std::vector<uint8_t> m_colour;
};

// A coverage picture in local coordinates (y downward): `box` and its rows,
// top first, box.Width() bytes each. Borrowed: the owner keeps the pixels.
struct CoverageView {
    LocalBox box;
    const uint8_t* pixels = nullptr;

    const uint8_t* Row(int64_t localY) const { return pixels + size_t(localY - box.top) * size_t(box.Width()); }
};

class StyleLayers;

// A picture as one record shows it: shadow offset, colours, depth, and
// where it lies in engine coordinates.
struct Scene {
    bool empty = true;
    bool shadow = false;
    int64_t shadowDx = 0;  // local, y downward
    int64_t shadowDy = 0;
    LocalBox box;  // text and shadow, local
    int64_t anchorX = 0;
    int64_t anchorY = 0;
    int64_t refX = 0;
    int64_t refY = 0;
    RECT engineBox = {0, 0, 0, 0};  // top >= bottom
    bool colour24 = true;
    uint8_t text[3] = {0, 0, 0};  // r, g, b
    uint8_t shadeColour[3] = {0, 0, 0};
    uint8_t textAlpha = 255;
    uint8_t shadeAlpha = 255;
    // The layers, borrowed from the picture and its StyleLayers: the glyphs,
    // the outline under them (when `outlined`) and what casts the shadow.
    CoverageView fill;
    bool outlined = false;
    CoverageView outline;
    uint8_t outlineColour[3] = {0, 0, 0};  // r, g, b
    CoverageView shade;
    // The colour glyphs' pixels (b, g, r, a premultiplied) over colourBox;
    // where they are, the fill is drawn in their colours, not the text's.
    LocalBox colourBox;
    const uint8_t* colourPixels = nullptr;
};

// `layers` must be up to date for `picture` and `record`. 0 or one of the
// kKyError values.
int MakeScene(const TextRenderRecord& record, const TextPicture& picture, const StyleLayers& layers, Scene* scene);

// Fills the buffers for the engine rectangle `tile` (top >= bottom); alpha
// may be null. `scratch` is row memory kept between calls. 0 or one of the
// kKyError values.
int DrawScene(const Scene& scene, const RECT& tile, uint8_t* colour, int colourStride, uint8_t* alpha, int alphaStride,
              std::vector<uint8_t>* scratch);

}  // namespace kytext
