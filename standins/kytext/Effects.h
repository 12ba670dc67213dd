// Text styles of the stand-in text engine that work on whole coverage
// pictures: the outline grown around the glyphs and the soft shadow.
//
// Both are made once per content from the text's coverage picture and kept
// with the text object, like the coverage itself, so every tile is cut from
// the same pixels (no seams) and drawing a tile costs the same per pixel
// whatever the style. See docs/text-engine-record.md for what the record's
// fields ask for.
#pragma once

#include <stdint.h>

#include <vector>

#include "standins/kytext/TextLayout.h"
#include "platform/kytext.h"

namespace kytext {

// Largest outline width and shadow blur radius, in pixels.
const int kMaxOutlineWidth = 100;
const int kMaxBlurRadius = 100;
// Largest picture an outline or a blur is made for, in pixels: the working
// memory of these operations is several bytes a pixel.
const int64_t kMaxStyledArea = int64_t(1) << 24;

// A coverage picture that owns its pixels.
struct Coverage {
    LocalBox box;
    std::vector<uint8_t> pixels;

    CoverageView View() const { return CoverageView{box, pixels.data()}; }
};

// What a record asks for besides colours and the shadow's offset.
struct StyleRequest {
    int outlineWidth = 0;            // pixels, 0: none
    uint8_t outline[3] = {0, 0, 0};  // r, g, b
    int blurRadius = 0;              // pixels, 0: a hard shadow
};
StyleRequest ReadStyle(const TextRenderRecord& record);

// Style flags of nFontStyle. The font is made with the first two; the
// others are bars the layout draws.
enum : int {
    kStyleBold = 1,
    kStyleItalic = 2,
    kStyleUnderline = 4,
    kStyleStrikeout = 8,
    kStyleKnown = 15,
};

// Line alignment of nOption1 (any other value is centred).
enum class LineAlignment { kCentre, kLeft, kRight };
LineAlignment ReadAlignment(const TextRenderRecord& record);

// The x of a line's pen start within a layout box `blockWidth` wide.
int64_t AlignedLineLeft(LineAlignment alignment, int64_t blockWidth, int64_t lineWidth);

// Where the underline and the strikeout of a line go, relative to the
// baseline (local y, downward) and how thick they are: from the font's own
// metrics, at least one pixel thick.
struct LineBars {
    int64_t underlineTop = 0;
    int64_t underlineHeight = 0;
    int64_t strikeoutTop = 0;
    int64_t strikeoutHeight = 0;
};
// `dc` has the text's own face selected; `ascent`, `descent`, `cell` are its
// metrics, used when the font gives no outline metrics.
LineBars ReadLineBars(HDC dc, int ascent, int descent, int cell);

// Adds the bars `style` asks for of one line (pen start `left`, `width`
// long, baseline `baseline`) to `bars`.
void AddLineBars(int style, const LineBars& metrics, int64_t left, int64_t width, int64_t baseline,
                 std::vector<LocalBox>* bars);

// Covers `bars` fully in a coverage picture of `box` (rows of box.Width()).
void DrawBars(const std::vector<LocalBox>& bars, const LocalBox& box, uint8_t* coverage);

// The coverage grown by `width` pixels (1 or more) all round, with round
// corners: each pixel's coverage is how far it lies within `width` of the
// glyphs' edge (a one-pixel ramp at the outer edge), and never less than the
// glyphs' own coverage. The result's box is the source's grown by `width`.
// Takes time in proportion to the result's pixels, whatever the width.
// `work` is working memory kept by the caller between calls. Throws
// std::bad_alloc.
void GrowOutline(const CoverageView& source, int width, Coverage* out, std::vector<uint16_t>* work);

// The coverage blurred by three box-blur passes along each axis whose
// half-widths add up to `radius` (1 or more): close to a Gaussian, and ink
// spreads by exactly `radius` pixels, so the result's box is the source's
// grown by `radius`. Takes time in proportion to the result's pixels,
// whatever the radius. work0, work1: working memory kept by the caller.
// Throws std::bad_alloc.
void BoxBlur(const CoverageView& source, int radius, Coverage* out, std::vector<uint16_t>* work0,
             std::vector<uint16_t>* work1);

// The styled layers of one text object's current picture: what is drawn as
// the outline and what casts the shadow.
class StyleLayers {
public:
    // Brings the layers up to date for `picture` and `style`; `fresh` says the
    // picture was laid out anew since the last call. 0 or one of the
    // kKyError values (too large, no memory).
    int Update(const TextPicture& picture, bool fresh, const StyleRequest& style, bool shadow);

    // The glyphs' own coverage.
    CoverageView Fill() const { return m_fill; }
    // The outline layer (the fill grown), or an empty view without outline.
    bool HasOutline() const { return m_outlineWidth > 0; }
    CoverageView Outline() const { return m_outline.View(); }
    // What casts the shadow: fill and outline together, blurred when asked.
    CoverageView Shade() const;

private:
    // Working memory larger than `keep` values goes back to the system.
    void ReleaseLargeWork(size_t keep);

    // Working memory kept from one text to the next (no fresh pages for
    // every keystroke), up to this many values a buffer.
    static const size_t kKeptWorkValues = size_t(1) << 22;

    CoverageView m_fill;
    bool m_valid = false;
    int m_outlineWidth = 0;
    int m_blurRadius = 0;
    Coverage m_outline;
    Coverage m_blurred;
    std::vector<uint16_t> m_work[2];
};

}  // namespace kytext
