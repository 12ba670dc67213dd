/*
 * Turns a text record into pixels in three ordered steps. TextPicture::Update shapes and aligns
 * the lines and rasterises them into one coverage buffer, skipping that work while text, face,
 * size, style and alignment stay the same. MakeScene joins the picture and its style layers with
 * the record's colours, anchor and shadow, and works out the extent in engine coordinates.
 * DrawScene composes a tile from the scene row by row. Local y runs down while engine y runs up,
 * so the last two steps flip it. The scene points at the picture's colour pixels, so the picture
 * must stay unchanged while the scene is drawn.
 */
#include "standins/kytext/TextLayout.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "standins/kytext/Effects.h"
#include "standins/kytext/Shaper.h"
#include "standins/kytext/kytext_standin.h"

namespace kytext {

namespace {

// Widest or highest tile DrawTile accepts (its caller's buffers are the
// caller's; this only bounds the engine's own row buffers).
const int64_t kMaxTileEdge = int64_t(1) << 20;

const double kPi = 3.14159265358979323846;

// A 16-bit colour channel of the record as a byte: read as signed, clamped.
uint8_t Channel(uint16_t value) {
    // The cast makes 0xFFFF read as -1, which gives 0 rather than full brightness; 0x0100 is 256
    // and gives 255.
    int v = static_cast<int16_t>(value);
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The weights add up to 1000 and the 500 rounds to nearest, so white stays 255 and pure red gives
// (76245 + 500) / 1000 = 76.
uint8_t Luma(const uint8_t rgb[3]) {
    return static_cast<uint8_t>((rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114 + 500) / 1000);
}

// The face name of the record: at most 32 characters of the field, which
// need not hold a terminator.
void CopyFace(const TextRenderRecord& record, wchar_t (&face)[33]) {
    size_t n = 0;
    // The bound is tested before the character is read, so a field filled with 32 characters is
    // not read past its end; the 33rd place of `face` is kept for the terminator.
    while (n < 32 && record.szFaceName[n] != L'\0') {
        face[n] = record.szFaceName[n];
        ++n;
    }
    face[n] = L'\0';
}

// A line of the text as the half-open range [begin, end), its line break left out. The width stays
// 0 until the line has been shaped.
struct Line {
    size_t begin;
    size_t end;
    int64_t width;
};

// A glyph with ink at its final local pen position. Face, index and byCharacter are the key with
// which the drawing passes look the glyph up again.
struct Placement {
    int face;
    uint32_t index;
    bool byCharacter;
    int64_t penX;
    int64_t baseline;
};

// Fills `n` coverage values of picture row `y` from local x `x0` on; zero
// outside the picture. Returns whether anything could be non-zero.
bool FetchRow(const CoverageView& picture, int64_t y, int64_t x0, int64_t n, uint8_t* out) {
    const LocalBox& box = picture.box;
    // Clips the wanted span to the picture. With a box from 2 to 10, x0 = 0 and n = 5, columns 2
    // to 4 are copied after two zeros.
    int64_t from = std::max(x0, box.left);
    int64_t to = std::min(x0 + n, box.right);
    // Has to come before Row(y), which is then asked only for rows inside the box. The output is
    // zeroed here too, so callers may use it after a false return.
    if (y < box.top || y >= box.bottom || from >= to) {
        memset(out, 0, size_t(n));
        return false;
    }
    if (from > x0) {
        memset(out, 0, size_t(from - x0));
    }
    memcpy(out + (from - x0), picture.Row(y) + (from - box.left), size_t(to - from));
    if (x0 + n > to) {
        memset(out + (to - x0), 0, size_t(x0 + n - to));
    }
    // True means only that the span meets the box; the copied bytes may still all be zero.
    return true;
}

// Text over shadow for one pixel with both partly present. wT and wS are
// the weights (out of 255 * 255) of text and shadow in the pixel.
inline uint8_t Mix(int text, int shade, int wT, int wS, int sum) {
    // Half the sum is added to round to nearest. The sum must not be zero, which ComposeRow
    // ensures by coming here only with both coverages present.
    return static_cast<uint8_t>((text * wT + shade * wS + sum / 2) / sum);
}

// One row of the picture: text coverage `t` over shadow coverage `s` into
// BPP-byte colour pixels (unpremultiplied) and alpha. The text's colour is
// `text`, the same for the whole row with `textStep` 0, a pixel's own with
// `textStep` BPP.
template <int BPP>
void ComposeRow(const uint8_t* t, const uint8_t* s, size_t n, const uint8_t* text, size_t textStep,
                const uint8_t* shadePixel, uint8_t* colour, uint8_t* alpha) {
    for (size_t x = 0; x < n; ++x, colour += BPP) {
        const uint8_t* textPixel = text + x * textStep;
        unsigned tx = t[x];
        unsigned sx = s[x];
        unsigned coverage;
        if ((tx | sx) == 0) {
            for (int i = 0; i < BPP; ++i) {
                colour[i] = 0;
            }
            // Text alone or fully opaque text keeps its exact colour even at a soft edge; the
            // partial coverage goes into alpha only, because the pixels are unpremultiplied.
            coverage = 0;
        } else if (tx == 255 || sx == 0) {
            for (int i = 0; i < BPP; ++i) {
                colour[i] = textPixel[i];
            }
            coverage = tx;
        } else if (tx == 0) {
            for (int i = 0; i < BPP; ++i) {
                colour[i] = shadePixel[i];
            }
            coverage = sx;
        } else {
            // The shadow gets only what the text leaves free. With tx = 128 and sx = 128 the
            // weights are 32640 and 16256, their sum 48896, and the coverage (48896 + 127) / 255 =
            // 192.
            int wT = int(tx) * 255;
            int wS = int(sx) * int(255 - tx);
            int sum = wT + wS;
            for (int i = 0; i < BPP; ++i) {
                colour[i] = Mix(textPixel[i], shadePixel[i], wT, wS, sum);
            }
            coverage = unsigned(sum + 127) / 255;
        }
        if (alpha) {
            alpha[x] = static_cast<uint8_t>(coverage);
        }
    }
}

// One row with an outline: text `t` over outline `o` over shadow `s`. The
// weights are out of 255^3, so every product stays within 32 bits.
template <int BPP>
void ComposeOutlinedRow(const uint8_t* t, const uint8_t* o, const uint8_t* s, size_t n, const uint8_t* text,
                        size_t textStep, const uint8_t* outlinePixel, const uint8_t* shadePixel, uint8_t* colour,
                        uint8_t* alpha) {
    auto put = [](uint8_t* c, const uint8_t* pixel) {
        for (int i = 0; i < BPP; ++i) {
            c[i] = pixel[i];
        }
    };
    for (size_t x = 0; x < n; ++x, colour += BPP) {
        const uint8_t* textPixel = text + x * textStep;
        uint32_t tx = t[x];
        uint32_t ox = o[x];
        uint32_t sx = s[x];
        uint32_t coverage;
        // The cases before the general one copy a single layer's colour unmixed. They also take
        // out the pixel with no coverage at all, which would make the sum below zero and the
        // division fail.
        if ((tx | ox | sx) == 0) {
            for (int i = 0; i < BPP; ++i) {
                colour[i] = 0;
            }
            coverage = 0;
        } else if (tx == 255) {
            put(colour, textPixel);
            coverage = 255;
        } else if (tx == 0 && (ox == 255 || (sx == 0 && ox != 0))) {
            put(colour, outlinePixel);
            // The sum of coverages was found non-zero above, so only the shadow can be present
            // here.
            coverage = ox;
        } else if (tx == 0 && ox == 0) {
            put(colour, shadePixel);
            coverage = sx;
        } else {
            // Each layer is weighted by its coverage times what the layers above leave free. With
            // tx = 128 and ox = 255 the text gets 8323200, the outline 8258175 and the shadow 0;
            // the sum is 255^3, so the coverage is 255.
            uint32_t wT = tx * 255u * 255u;
            uint32_t wO = ox * (255u - tx) * 255u;
            uint32_t wS = sx * (255u - ox) * (255u - tx);
            uint32_t sum = wT + wO + wS;
            for (int i = 0; i < BPP; ++i) {
                // The sum is at most 255^3 = 16581375, so this is at most 4228250625 plus 8290687
                // for rounding, just under 2^32. A further factor or a wider channel would
                // overflow.
                uint32_t v = textPixel[i] * wT + outlinePixel[i] * wO + shadePixel[i] * wS + sum / 2;
                colour[i] = static_cast<uint8_t>(v / sum);
            }
            coverage = (sum + 255u * 255u / 2) / (255u * 255u);
        }
        if (alpha) {
            alpha[x] = static_cast<uint8_t>(coverage);
        }
    }
}

// The text's colour for each pixel of a row that crosses colour glyphs:
// where a colour glyph covers part `a` of a pixel's coverage `t`, its own
// colour for that part and the text's for the rest. `fill` is the row's
// coverage from local x `x0`, `n` pixels; `out` gets n BPP-byte pixels.
template <int BPP>
void ColourRow(const Scene& scene, int64_t y, int64_t x0, size_t n, const uint8_t* fill, const uint8_t* textPixel,
               uint8_t* out) {
    // Starts with the plain text colour everywhere, so pixels beside the colour box or without
    // colour ink need no further work.
    for (size_t x = 0; x < n; ++x) {
        for (int i = 0; i < BPP; ++i) {
            out[x * BPP + i] = textPixel[i];
        }
    }
    const LocalBox& box = scene.colourBox;
    int64_t from = std::max(x0, box.left);
    int64_t to = std::min(x0 + int64_t(n), box.right);
    // Relies on `y` lying inside the colour box; DrawScene checks that before it calls.
    const uint8_t* row = scene.colourPixels + size_t(y - box.top) * size_t(box.Width()) * 4;
    for (int64_t lx = from; lx < to; ++lx) {
        const uint8_t* p = row + size_t(lx - box.left) * 4;
        unsigned a = p[3];
        unsigned t = fill[lx - x0];
        if (a == 0 || t == 0) {
            continue;
        }
        // Keeps `t - a` below from wrapping around, as both are unsigned.
        a = std::min(a, t);
        unsigned rgb[3];
        for (int i = 0; i < 3; ++i) {  // b, g, r
            // For grey the text's share is left out of the channels and added once, as a finished
            // grey value, after the luma is taken.
            unsigned text = BPP == 3 ? scene.text[2 - i] : 0;
            // The glyph's channels are premultiplied, so dividing by `t` gives an unpremultiplied
            // mix. With p = 100, a = 100, t = 200 and a black text colour this is (25500 + 100) /
            // 200 = 128. The minimum catches channels larger than the lowered `a` allows.
            rgb[i] = std::min(255u, (p[i] * 255u + text * (t - a) + t / 2) / t);
        }
        uint8_t* o = out + size_t(lx - x0) * BPP;
        if (BPP == 3) {
            o[0] = uint8_t(rgb[0]);
            o[1] = uint8_t(rgb[1]);
            o[2] = uint8_t(rgb[2]);
        } else {
            // Grey: the luma of the mix, with the text's own grey for its part.
            unsigned grey = (rgb[2] * 299 + rgb[1] * 587 + rgb[0] * 114 + 500) / 1000;
            unsigned textGrey = textPixel[0];
            o[0] = uint8_t(std::min(255u, grey + (textGrey * (t - a) + t / 2) / t));
        }
    }
}

// The colour glyphs' pixels: `box` their extent, `colour` its pixels;
// both left empty when the text has none.
void DrawColourGlyphs(FontFallback& fonts, const std::vector<Placement>& placements, LocalBox* colourBox,
                      std::vector<uint8_t>* colour) {
    bool any = false;
    LocalBox box;
    // The first pass only finds the extent, since the buffer can't be allocated before it is
    // known. The first ink box is taken as it is; uniting it with a default box would draw that
    // box's corners into the extent.
    for (const Placement& place : placements) {
        const Glyph* glyph = fonts.Use(place.face).GlyphAt(fonts.Dc(), place.index, place.byCharacter);
        if (glyph->colour.empty()) {
            continue;
        }
        LocalBox ink;
        ink.left = place.penX + glyph->left;
        ink.top = place.baseline + glyph->top;
        ink.right = ink.left + glyph->width;
        ink.bottom = ink.top + glyph->height;
        if (!any) {
            box = ink;
            any = true;
        } else {
            box.Unite(ink);
        }
    }
    // The outputs are not touched here; Build resets both before the call, so they stay empty.
    if (!any) {
        return;
    }
    *colourBox = box;
    size_t width = size_t(box.Width());
    colour->assign(width * size_t(box.Height()) * 4, 0);
    // Later glyphs over earlier ones, premultiplied.
    for (const Placement& place : placements) {
        const Glyph* glyph = fonts.Use(place.face).GlyphAt(fonts.Dc(), place.index, place.byCharacter);
        if (glyph->colour.empty()) {
            continue;
        }
        // Not negative, because `box` was united with this glyph's ink in the first pass.
        int64_t x0 = place.penX + glyph->left - box.left;
        int64_t y0 = place.baseline + glyph->top - box.top;
        for (int y = 0; y < glyph->height; ++y) {
            const uint8_t* src = glyph->colour.data() + size_t(y) * size_t(glyph->width) * 4;
            uint8_t* dst = colour->data() + (size_t(y0 + y) * width + size_t(x0)) * 4;
            for (int x = 0; x < glyph->width; ++x, src += 4, dst += 4) {
                // Source over destination, alpha included. A source value of 100 with alpha 128
                // over 255 gives 100 + (255 * 127 + 127) / 255 = 227. The result fits a byte as
                // long as no source channel exceeds its alpha.
                unsigned keep = 255u - src[3];
                for (int i = 0; i < 4; ++i) {
                    dst[i] = uint8_t(src[i] + (dst[i] * keep + 127) / 255);
                }
            }
        }
    }
}

}  // namespace

// Grows this box to hold the other as well. An empty box gets no special treatment: its corners
// count like those of a full one.
void LocalBox::Unite(const LocalBox& other) {
    left = std::min(left, other.left);
    top = std::min(top, other.top);
    right = std::max(right, other.right);
    bottom = std::max(bottom, other.bottom);
}

// The sides are checked first, so the area is multiplied only from two bounded, non-negative
// numbers.
bool LocalBox::FitsLimits() const {
    return Width() >= 0 && Height() >= 0 && Width() <= kMaxBoxEdge && Height() <= kMaxBoxEdge &&
           Width() * Height() <= kMaxBoxArea;
}

// TextPicture -----------------------------------------------------------------

int TextPicture::Update(const TextRenderRecord& record, FontFallback& fonts, bool* rasterised) {
    *rasterised = false;
    if (record.nFontSize <= 0) {
        return kKyErrorFontSize;
    }
    wchar_t face[33];
    CopyFace(record, face);
    // Larger sizes are drawn at the limit and, like unknown style bits masked off below, make no
    // difference to the comparison with the kept picture.
    int size = std::min(record.nFontSize, kMaxFontSize);
    int style = record.nFontStyle & kStyleKnown;
    int align = static_cast<int>(ReadAlignment(record));
    const wchar_t* text = record.pszText ? record.pszText : L"";

    // Colours, anchor and shadow are not compared, because they enter only in MakeScene; changing
    // them reuses the picture. `rasterised` stays false on this path.
    if (m_valid && m_size == size && m_style == style && m_align == align && wcscmp(m_face, face) == 0 &&
        m_text == text) {
        return 0;
    }
    // Cleared before the kept key changes. If a later step fails, the new key is already stored
    // but not valid, so the next call builds again instead of returning a half-made picture.
    m_valid = false;
    try {
        m_text = text;
    } catch (...) {
        return kKyErrorNoMemory;
    }
    memcpy(m_face, face, sizeof(face));
    m_size = size;
    m_style = style;
    m_align = align;

    int result = 0;
    // Empty text succeeds without selecting a font or rasterising, and MakeScene turns it into an
    // extent of no size.
    if (m_text.empty()) {
        m_empty = true;
        m_refX = m_refY = 0;
        m_box = LocalBox();
        m_coverage.clear();
    } else {
        // Underline and strikeout are kept out of the font selection, because Build draws them
        // itself as bars.
        if (!fonts.Select(face, size, style & (kStyleBold | kStyleItalic))) {
            return kKyErrorNoMemory;
        }
        try {
            result = Build(fonts);
        } catch (...) {
            result = kKyErrorNoMemory;
        }
        *rasterised = true;
    }
    // An error from Build leaves the picture invalid, so the same record is tried again on the
    // next call.
    m_valid = result == 0;
    return result;
}

// Measures everything before it draws: lines are shaped, then placed while the ink's extent grows,
// and only an extent within the limits gets a buffer. Allocation failures may throw from here;
// Update turns them into an error value.
int TextPicture::Build(FontFallback& fonts) {
    m_empty = false;
    m_coverage.clear();

    // Lines: CR LF, LF and CR each end one.
    std::vector<Line> lines;
    size_t start = 0;
    // Runs one step past the last character so that the last line is stored without a break of its
    // own. A trailing break therefore adds an empty line: "a\r\n" gives [0, 1) and [3, 3).
    for (size_t i = 0; i <= m_text.size(); ++i) {
        if (i == m_text.size() || m_text[i] == L'\n' || m_text[i] == L'\r') {
            lines.push_back(Line{start, i, 0});
            // Steps over the LF of a CR LF pair, which would otherwise count as a second, empty
            // line.
            if (i < m_text.size() && m_text[i] == L'\r' && i + 1 < m_text.size() && m_text[i + 1] == L'\n') {
                ++i;
            }
            start = i + 1;
        }
    }

    // A tab moves by four spaces of the text's own face.
    int64_t tabAdvance = int64_t(fonts.Use(0).GlyphAt(fonts.Dc(), L' ', true)->advance) * 4;
    std::vector<ShapedLine> shaped(lines.size());
    int64_t blockWidth = 0;
    for (size_t n = 0; n < lines.size(); ++n) {
        Line& line = lines[n];
        int result = ShapeLine(m_text.data() + line.begin, line.end - line.begin, fonts, tabAdvance, &shaped[n]);
        if (result != 0) {
            return result;
        }
        line.width = shaped[n].width;
        // The sum of advances is bounded in both directions, as it may also be negative.
        if (line.width > kMaxBoxEdge || line.width < -kMaxBoxEdge) {
            return kKyErrorTooLarge;
        }
        blockWidth = std::max(blockWidth, line.width);
    }
    // A text of characters that take no room (a lone joiner, line breaks)
    // still gives an image: a pixel wide, its lines high.
    blockWidth = std::max<int64_t>(blockWidth, 1);
    int64_t cell = fonts.CellHeight();
    int64_t pitch = cell + fonts.ExternalLeading();
    int64_t count = static_cast<int64_t>(lines.size());
    // Leading stands between lines only, not after the last. Three lines with a cell of 20 and a
    // leading of 4 are 60 + 8 = 68 high, while the pitch is 24.
    int64_t blockHeight = count * cell + (count - 1) * fonts.ExternalLeading();
    if (blockHeight > kMaxBoxEdge) {
        return kKyErrorTooLarge;
    }

    // Pen positions and the ink's extent. Every face's glyphs stand on the
    // line's baseline, which the text's own face sets.
    LocalBox box;
    // The extent starts as the block of advances, so blank margins and spaces belong to the
    // picture. Ink that overhangs the block can push left and top below zero.
    box.right = blockWidth;
    box.bottom = blockHeight;
    std::vector<Placement> placements;
    std::vector<LocalBox> bars;  // underline and strikeout
    LineBars barMetrics;
    if (m_style & (kStyleUnderline | kStyleStrikeout)) {
        fonts.Use(0);  // the text's own face sets the bars, as it sets the baseline
        barMetrics = ReadLineBars(fonts.Dc(), fonts.Ascent(), fonts.CellHeight() - fonts.Ascent(), fonts.CellHeight());
    }
    for (size_t n = 0; n < lines.size(); ++n) {
        int64_t left = AlignedLineLeft(static_cast<LineAlignment>(m_align), blockWidth, lines[n].width);
        int64_t baseline = int64_t(n) * pitch + fonts.Ascent();
        if (m_style & (kStyleUnderline | kStyleStrikeout)) {
            AddLineBars(m_style, barMetrics, left, lines[n].width, baseline, &bars);
        }
        for (const ShapedGlyph& shapedGlyph : shaped[n].glyphs) {
            const Glyph* glyph =
                fonts.Use(shapedGlyph.face).GlyphAt(fonts.Dc(), shapedGlyph.index, shapedGlyph.byCharacter);
            // Glyphs without ink, such as spaces, can be dropped here because later glyphs already
            // carry their advance in `x`.
            if (glyph->width > 0 && glyph->height > 0) {
                int64_t pen = left + shapedGlyph.x;
                int64_t line = baseline + shapedGlyph.dy;
                LocalBox ink;
                ink.left = pen + glyph->left;
                ink.top = line + glyph->top;
                ink.right = ink.left + glyph->width;
                ink.bottom = ink.top + glyph->height;
                box.Unite(ink);
                placements.push_back(
                    Placement{shapedGlyph.face, shapedGlyph.index, shapedGlyph.byCharacter, pen, line});
            }
        }
    }
    for (const LocalBox& bar : bars) {
        box.Unite(bar);
    }
    // Checked before the coverage buffer is allocated, since overhanging ink and bars may have
    // made the extent larger than the block tested above.
    if (!box.FitsLimits()) {
        return kKyErrorTooLarge;
    }

    // The reference point is the middle of the advance block, not of the ink box, so an
    // overhanging glyph or a bar doesn't shift the text against its anchor.
    m_refX = blockWidth / 2;
    m_refY = blockHeight / 2;
    m_box = box;
    size_t boxWidth = size_t(box.Width());
    m_coverage.assign(boxWidth * size_t(box.Height()), 0);
    m_colourBox = LocalBox();
    m_colour.clear();

    // Glyphs are united with what is already there (overlapping ink covers
    // the pixel as two layers would).
    for (const Placement& place : placements) {
        const Glyph* glyph = fonts.Use(place.face).GlyphAt(fonts.Dc(), place.index, place.byCharacter);
        // Box-relative and not negative, because every placed glyph's ink was united into `box`.
        int64_t x0 = place.penX + glyph->left - box.left;
        int64_t y0 = place.baseline + glyph->top - box.top;
        for (int y = 0; y < glyph->height; ++y) {
            const uint8_t* src = glyph->coverage.data() + size_t(y) * size_t(glyph->width);
            uint8_t* dst = m_coverage.data() + size_t(y0 + y) * boxWidth + size_t(x0);
            for (int x = 0; x < glyph->width; ++x) {
                unsigned s = src[x];
                if (s) {
                    unsigned d = dst[x];
                    // Adds the two coverages and takes off their product: 128 over 128 gives 256 -
                    // 64 = 192. The result can't pass 255, where a plain sum would wrap.
                    dst[x] = static_cast<uint8_t>(d ? d + s - (d * s + 127) / 255 : s);
                }
            }
        }
    }
    DrawBars(bars, box, m_coverage.data());
    DrawColourGlyphs(fonts, placements, &m_colourBox, &m_colour);
    return 0;
}

// Scenes ----------------------------------------------------------------------

int MakeScene(const TextRenderRecord& record, const TextPicture& picture, const StyleLayers& layers, Scene* scene) {
    // Filled locally and copied out only on success, so the caller's scene is unchanged when an
    // error is returned.
    Scene s;
    s.empty = picture.Empty();
    s.anchorX = record.rcAnchor.left;
    s.anchorY = record.rcAnchor.top;
    s.refX = picture.RefX();
    s.refY = picture.RefY();
    s.colour24 = record.bColor24 != 0;
    for (int i = 0; i < 3; ++i) {
        s.text[i] = Channel(record.rgbaText[i]);
        s.shadeColour[i] = Channel(record.rgbaShade[i]);
    }
    s.textAlpha = Channel(record.rgbaText[3]);
    s.shadeAlpha = Channel(record.rgbaShade[3]);

    // An extent of no size at the anchor. Style and layers are not read for empty text.
    if (s.empty) {
        LONG x = record.rcAnchor.left;
        LONG y = record.rcAnchor.top;
        s.engineBox = RECT{x, y, x, y};
        *scene = s;
        return 0;
    }

    StyleRequest style = ReadStyle(record);
    s.fill = layers.Fill();
    s.outlined = style.outlineWidth > 0;
    if (s.outlined) {
        s.outline = layers.Outline();
        memcpy(s.outlineColour, style.outline, sizeof(s.outlineColour));
    }
    s.shade = layers.Shade();
    // DrawScene takes a non-null pixel pointer as the sign that the text has colour glyphs, so it
    // is set only together with a box that has an area.
    if (picture.ColourBox().Width() > 0 && picture.ColourBox().Height() > 0) {
        s.colourBox = picture.ColourBox();
        s.colourPixels = picture.ColourPixels();
    }
    s.box = s.outlined ? s.outline.box : picture.Box();
    s.shadow = record.nShadowDistance > 0 && s.shadeAlpha > 0;
    if (s.shadow) {
        double radians = record.nShadowAngle * kPi / 180.0;
        // The angle is in degrees, counter-clockwise from the right in engine terms. A distance of
        // 10 at 315 degrees gives dx = 7 and a local dy of 7, so the shadow falls to the lower
        // right.
        s.shadowDx = llround(record.nShadowDistance * cos(radians));
        s.shadowDy = -llround(record.nShadowDistance * sin(radians));  // the engine's up is local's -y
        LocalBox moved = s.shade.box;
        moved.left += s.shadowDx;
        moved.right += s.shadowDx;
        moved.top += s.shadowDy;
        moved.bottom += s.shadowDy;
        s.box.Unite(moved);
    }
    // The picture passed this test on its own, but the outline and the moved shadow can enlarge
    // the extent.
    if (!s.box.FitsLimits()) {
        return kKyErrorTooLarge;
    }
    // Puts the reference point on the anchor and flips y. With an anchor of 100, a reference of 20
    // and a local box from 0 to 40, top becomes 120 and bottom 80, so top is the larger number.
    int64_t left = s.anchorX + s.box.left - s.refX;
    int64_t right = s.anchorX + s.box.right - s.refX;
    int64_t top = s.anchorY - (s.box.top - s.refY);
    int64_t bottom = s.anchorY - (s.box.bottom - s.refY);
    // One test per side is enough: FitsLimits has already shown that left is not beyond right and
    // bottom not above top.
    if (left < INT32_MIN || right > INT32_MAX || bottom < INT32_MIN || top > INT32_MAX) {
        return kKyErrorTooLarge;
    }
    s.engineBox =
        RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right), static_cast<LONG>(bottom)};
    *scene = s;
    return 0;
}

int DrawScene(const Scene& scene, const RECT& tile, uint8_t* colour, int colourStride, uint8_t* alpha, int alphaStride,
              std::vector<uint8_t>* scratch) {
    // Widened before subtracting, as the difference of two LONG values may not fit a LONG. Top
    // minus bottom is the height because engine y runs up.
    int64_t width = int64_t(tile.right) - tile.left;
    int64_t height = int64_t(tile.top) - tile.bottom;
    if (width < 0 || height < 0 || !colour) {
        return kKyErrorArgument;
    }
    if (width > kMaxTileEdge || height > kMaxTileEdge) {
        return kKyErrorTooLarge;
    }
    int bpp = scene.colour24 ? 3 : 1;
    // Strides are in bytes and may exceed the row; the padding is not written.
    if (colourStride < width * bpp || (alpha && alphaStride < width)) {
        return kKyErrorArgument;
    }
    if (width == 0 || height == 0) {
        return 0;
    }
    size_t n = size_t(width);
    if (scene.empty) {
        for (int64_t r = 0; r < height; ++r) {
            memset(colour + r * colourStride, 0, n * size_t(bpp));
            if (alpha) {
                memset(alpha + r * alphaStride, 0, n);
            }
        }
        return 0;
    }

    // Coverage scaled by the colours' own alpha.
    uint8_t textScale[256];
    uint8_t shadeScale[256];
    // One rounded table per colour saves a division for each pixel. An alpha of 128 turns a
    // coverage of 128 into (16384 + 127) / 255 = 64 and a full 255 into 128.
    for (int v = 0; v < 256; ++v) {
        textScale[v] = static_cast<uint8_t>((v * scene.textAlpha + 127) / 255);
        shadeScale[v] = static_cast<uint8_t>((v * scene.shadeAlpha + 127) / 255);
    }
    const bool scaleText = scene.textAlpha != 255;
    const bool scaleShade = scene.shadeAlpha != 255;

    uint8_t textPixel[3];
    uint8_t shadePixel[3];
    uint8_t outlinePixel[3];
    if (scene.colour24) {
        for (int i = 0; i < 3; ++i) {  // stored b, g, r
            textPixel[i] = scene.text[2 - i];
            shadePixel[i] = scene.shadeColour[2 - i];
            outlinePixel[i] = scene.outlineColour[2 - i];
        }
    } else {
        textPixel[0] = Luma(scene.text);
        shadePixel[0] = Luma(scene.shadeColour);
        outlinePixel[0] = Luma(scene.outlineColour);
    }

    const bool coloured = scene.colourPixels != nullptr;
    // Three coverage rows of n bytes for text, shadow and outline, followed by n pixels of text
    // colour only when there are colour glyphs. The buffer only grows, so a caller that keeps it
    // avoids allocating for each tile.
    size_t scratchSize = n * (coloured ? 3 + size_t(bpp) : 3);
    if (scratch->size() < scratchSize) {
        scratch->resize(scratchSize);
    }
    uint8_t* textLine = scratch->data();
    uint8_t* shadeLine = scratch->data() + n;
    uint8_t* outlineLine = scratch->data() + 2 * n;
    uint8_t* textColours = coloured ? scratch->data() + 3 * n : nullptr;
    // The inverse of MakeScene's mapping, giving the local position of the tile's top left pixel.
    // With the anchor at 100 and the reference at 20, a tile top of 120 gives local row 0; later
    // rows count downward from there.
    int64_t x0 = tile.left - scene.anchorX + scene.refX;
    int64_t y0 = scene.anchorY - tile.top + scene.refY;

    for (int64_t r = 0; r < height; ++r) {
        uint8_t* c = colour + r * colourStride;
        uint8_t* a = alpha ? alpha + r * alphaStride : nullptr;
        int64_t y = y0 + r;
        bool anyText = FetchRow(scene.fill, y, x0, width, textLine);
        bool anyOutline = scene.outlined && FetchRow(scene.outline, y, x0, width, outlineLine);
        // A shadow moved by dx and dy shows at x what its layer holds at x - dx, so the offsets
        // are subtracted.
        bool anyShade =
            scene.shadow && FetchRow(scene.shade, y - scene.shadowDy, x0 - scene.shadowDx, width, shadeLine);
        if (!anyText && !anyShade && !anyOutline) {
            memset(c, 0, n * size_t(bpp));
            if (a) {
                memset(a, 0, n);
            }
            continue;
        }
        // Without a shadow FetchRow isn't called and the scratch row still holds old bytes, which
        // the compose step would draw.
        if (!anyShade) {
            memset(shadeLine, 0, n);
        }
        // The text's colour: its own, or per pixel across colour glyphs.
        const uint8_t* text = textPixel;
        size_t textStep = 0;
        // Keeps ColourRow inside the colour pixels, as it works out its row address without
        // checking `y`.
        if (coloured && anyText && y >= scene.colourBox.top && y < scene.colourBox.bottom &&
            x0 < scene.colourBox.right && x0 + width > scene.colourBox.left) {
            if (bpp == 3) {
                ColourRow<3>(scene, y, x0, n, textLine, textPixel, textColours);
            } else {
                ColourRow<1>(scene, y, x0, n, textLine, textPixel, textColours);
            }
            text = textColours;
            textStep = size_t(bpp);
        }
        // Must follow ColourRow, which compares the glyphs' alpha with the unscaled coverage;
        // scaling first would make the colour glyphs' share too large.
        if (scaleText) {
            for (size_t x = 0; x < n; ++x) {
                textLine[x] = textScale[textLine[x]];
            }
        }
        if (scaleShade) {
            for (size_t x = 0; x < n; ++x) {
                shadeLine[x] = shadeScale[shadeLine[x]];
            }
        }
        if (scene.outlined) {
            // The same clearing as for the shadow, since ComposeOutlinedRow reads this row for
            // each pixel.
            if (!anyOutline) {
                memset(outlineLine, 0, n);
            }
            if (bpp == 3) {
                ComposeOutlinedRow<3>(textLine, outlineLine, shadeLine, n, text, textStep, outlinePixel, shadePixel, c,
                                      a);
            } else {
                ComposeOutlinedRow<1>(textLine, outlineLine, shadeLine, n, text, textStep, outlinePixel, shadePixel, c,
                                      a);
            }
        } else if (bpp == 3) {
            ComposeRow<3>(textLine, shadeLine, n, text, textStep, shadePixel, c, a);
        } else {
            ComposeRow<1>(textLine, shadeLine, n, text, textStep, shadePixel, c, a);
        }
    }
    return 0;
}

}  // namespace kytext
