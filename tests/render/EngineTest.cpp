// The stand-in text engine and image objects that rendering runs on: real
// GDI glyphs, tiles that stitch, the shadow, and image tile writes that stay
// inside the image.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "standins/qel/image_api.h"
#include "platform/fwcalls.h"
#include "platform/kytext.h"
#include "standins/kytext/kytext_standin.h"
#include "standins/qel/standin_api.h"
#include "tests/support/StandinChecks.h"

namespace {

// A record as the renderer would build it, with its own text.
struct Request {
    std::wstring text;
    // Its pszText points into `text` above, so the two must stay together: a copied Request would
    // still point at the text of the one it was copied from. The tests build each one in place.
    TextRenderRecord record;

    Request(const wchar_t* t, int size, int distance = 11, bool colour24 = true, int x = 0, int y = 0)
        : text(t ? t : L"") {
        memset(&record, 0, sizeof(record));
        record.cbSize = sizeof(record);
        // A null argument stays a null pointer, while L"" gives a pointer to a lone terminator, so
        // that the engine can be tested with both.
        record.pszText = t ? &text[0] : nullptr;
        wcscpy(record.szFaceName, L"Arial");
        record.nFontSize = size;
        record.rgbaText[3] = 255;
        // Selects the colour layout: three bytes a pixel when set, one otherwise. Picture::bpp
        // follows it.
        record.bColor24 = colour24 ? 1 : 0;
        record.nShadowAngle = -45;
        record.nShadowDistance = distance;
        record.nFixed116 = 255;
        record.rgbaShade[0] = record.rgbaShade[1] = record.rgbaShade[2] = 128;
        record.rgbaShade[3] = 255;
        // The anchor is a point, given as a rectangle without width or height.
        record.rcAnchor = RECT{x, y, x, y};
    }
};

// A whole picture drawn for an engine rectangle.
struct Picture {
    // In engine coordinates, where y grows upward and top is at least bottom. The pixel vectors
    // start at the top row and go down, so engine pixel (ex, ey) is found at x = ex - box.left, y
    // = box.top - ey.
    RECT box = {0, 0, 0, 0};
    int width = 0;
    int height = 0;
    int bpp = 3;
    std::vector<uint8_t> colour;
    std::vector<uint8_t> alpha;

    int Alpha(int x, int y) const { return alpha[size_t(y) * width + x]; }
    const uint8_t* Colour(int x, int y) const { return &colour[(size_t(y) * width + x) * bpp]; }
};

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        m_object = NewTextObject();
        ASSERT_NE(m_object, nullptr);
    }
    void TearDown() override {
        DeleteTextObject(m_object);
        ExpectNoStandinViolations();
    }

    RECT Bounds(const Request& r) {
        RECT box = {0, 0, 0, 0};
        EXPECT_EQ(m_object->GetBounds(&r.record, &box), 0);
        return box;
    }

    // Draws `box` in tiles of `tile` pixels (0: in one piece) and stitches
    // them into one picture.
    Picture Draw(const Request& r, const RECT& box, int tile = 0) {
        Picture p;
        p.box = box;
        p.width = box.right - box.left;
        p.height = box.top - box.bottom;
        p.bpp = r.record.bColor24 ? 3 : 1;
        // Pixels start as 0xCD, so a place that no tile covers keeps that value and differs from
        // the picture drawn in one piece.
        p.colour.assign(size_t(p.width) * p.height * p.bpp, 0xCD);
        p.alpha.assign(size_t(p.width) * p.height, 0xCD);
        // The longer side as the step makes one tile cover the whole box. For an empty box the
        // step may be 0, which is harmless because the loops below then don't run.
        int step = tile ? tile : (p.width > p.height ? p.width : p.height);
        // Tiles go down from the top, so the engine's y decreases from one row of tiles to the
        // next.
        for (int top = box.top; top > box.bottom; top -= step) {
            for (int left = box.left; left < box.right; left += step) {
                // The last tile of a row or column is clipped to the box: from -100 to 200 in
                // steps of 256 the tiles are -100 to 156 and 156 to 200, so 256 and 44 wide.
                RECT t = {left, top, left + step < box.right ? left + step : box.right,
                          top - step > box.bottom ? top - step : box.bottom};
                int tw = t.right - t.left;
                int th = t.top - t.bottom;
                std::vector<uint8_t> c(size_t(tw) * th * p.bpp);
                std::vector<uint8_t> a(size_t(tw) * th);
                // The tile's buffers are tightly packed: a colour row takes tw * bpp bytes and an
                // alpha row tw bytes.
                EXPECT_EQ(m_object->DrawTile(&r.record, &t, 0, c.data(), tw * p.bpp, a.data(), tw), 0);
                for (int y = 0; y < th; ++y) {
                    // Index, in pixels, of the picture position where this tile row begins. In a
                    // picture 300 wide, row 2 of a top tile that starts 256 pixels from the left
                    // begins at 2 * 300 + 256 = 856. The colour plane needs this times bpp.
                    size_t row = size_t(box.top - t.top + y) * p.width + size_t(t.left - box.left);
                    memcpy(&p.colour[row * p.bpp], &c[size_t(y) * tw * p.bpp], size_t(tw) * p.bpp);
                    memcpy(&p.alpha[row], &a[size_t(y) * tw], size_t(tw));
                }
            }
        }
        return p;
    }

    CTextObject* m_object = nullptr;
};

TEST_F(Engine, WholeAndTiledDrawingsAreIdentical) {
    // Styles drawn from whole-picture operations (an outline, a blurred
    // shadow) must cut into tiles as cleanly as the plain glyphs.
    const struct {
        const char* name;
        int32_t style;
        int32_t outline;
        int32_t blur;
    } styles[] = {
        {"plain", 0, 0, 0},
        {"outline", 0, int32_t(7u << 24 | 0x3060F0u), 0},
        {"soft shadow", 0, 0, 12},
        {"every style, lines right aligned", 15, int32_t(4u << 24 | 0xFFFFFFu), 5},
    };
    for (const auto& style : styles) {
        for (bool colour24 : {true, false}) {
            SCOPED_TRACE(style.name);
            Request r(L"Tiles stitch\r\nwithout seams", 180, 11, colour24);
            r.record.rgbaText[0] = 200;  // a colour, so that colour and shadow differ
            r.record.rgbaText[2] = 40;
            r.record.nFontStyle = style.style;
            r.record.nOption2 = style.outline;
            r.record.nOption3 = style.blur;
            r.record.nOption1 = style.style == 15 ? 2 : 0;
            RECT box = Bounds(r);
            // The size guarantees real seams: more than 1024 by 300 pixels means at least 5
            // columns and 2 rows of 256-pixel tiles, or 11 columns and 4 rows of 97-pixel ones.
            ASSERT_GT(box.right - box.left, 1024);
            ASSERT_GT(box.top - box.bottom, 300);
            Picture whole = Draw(r, box);
            // 97 shares no factor with 256, so the two sizes cut the glyphs, outline and shadow at
            // different places.
            for (int tile : {256, 97}) {
                Picture tiled = Draw(r, box, tile);
                EXPECT_TRUE(whole.colour == tiled.colour) << tile << "-pixel tiles, colour24 " << colour24;
                EXPECT_TRUE(whole.alpha == tiled.alpha) << tile << "-pixel tiles, colour24 " << colour24;
            }
        }
    }
}

// Shaped texts from fallback faces stitch as well: ideographs and joined
// Arabic letters across tile edges.
TEST_F(Engine, ShapedFallbackTextsStitchWithoutSeams) {
    for (const wchar_t* text : {L"日本語のテキスト\r\n한국어 漢字", L"مرحبا بالعالم\r\nשלום"}) {
        Request r(text, 150);
        r.record.rgbaText[1] = 120;
        RECT box = Bounds(r);
        ASSERT_GT(box.right - box.left, 600);
        Picture whole = Draw(r, box);
        // Counts fully opaque pixels. Without this check an engine that drew nothing would pass,
        // since an empty whole picture equals empty tiles.
        long ink = 0;
        for (uint8_t a : whole.alpha) {
            ink += a == 255;
        }
        EXPECT_GT(ink, 20000) << "the text is not drawn";
        for (int tile : {256, 97}) {
            Picture tiled = Draw(r, box, tile);
            EXPECT_TRUE(whole.colour == tiled.colour) << tile << "-pixel tiles";
            EXPECT_TRUE(whole.alpha == tiled.alpha) << tile << "-pixel tiles";
        }
    }
}

TEST_F(Engine, AntialiasedGlyphsWithTheShadowDownAndRight) {
    Request shadowed(L"Enter text here", 72);
    // Distance 0 draws no shadow, so this picture holds the text's coverage alone and serves as
    // the reference for the shadowed one.
    Request plain(L"Enter text here", 72, 0);
    RECT sbox = Bounds(shadowed);
    RECT pbox = Bounds(plain);
    Picture s = Draw(shadowed, sbox);
    Picture t = Draw(plain, pbox);

    // Antialiased edges: many levels strictly between empty and covered.
    std::set<int> levels(t.alpha.begin(), t.alpha.end());
    long partial = 0;
    for (uint8_t a : t.alpha) {
        partial += (a > 0 && a < 255) ? 1 : 0;
    }
    // Coverage in 16 or 17 steps would not be enough to pass: more than 32 different alpha values
    // must appear.
    EXPECT_GT(levels.size(), 32u);
    EXPECT_GT(partial, 500);
    EXPECT_TRUE(levels.count(255));

    // The shadow box reaches 8 pixels further right and down (y upward).
    EXPECT_EQ(sbox.left, pbox.left);
    EXPECT_EQ(sbox.top, pbox.top);
    // The record's distance is 11 at an angle of -45 degrees: 11 * cos 45 is about 7.78, rounded
    // to 8 pixels on both axes. The left and top edges stay with the text.
    EXPECT_EQ(sbox.right, pbox.right + 8);
    EXPECT_EQ(sbox.bottom, pbox.bottom - 8);

    // Where the text does not cover a pixel, the shadow shows: the text's
    // coverage 8 pixels left and 8 up, in the grey 128. Where the text fully
    // covers it, the text's black.
    auto textAt = [&](int ex, int ey) {
        // Takes engine coordinates and turns them into picture ones. Outside the plain box the
        // coverage is 0, which matters because the shadowed box is larger and the shadow lookup
        // also steps outside.
        int x = ex - t.box.left;
        int y = t.box.top - ey;
        return (x >= 0 && x < t.width && y >= 0 && y < t.height) ? t.Alpha(x, y) : 0;
    };
    long shadowOnly = 0;
    long wrong = 0;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            int ex = s.box.left + x;
            int ey = s.box.top - y;
            int text = textAt(ex, ey);
            // The shadow lies 8 right and 8 down, so what falls on this pixel comes from the text
            // 8 to the left and 8 up. With y upward, up is +8.
            int shade = textAt(ex - 8, ey + 8);
            const uint8_t* c = s.Colour(x, y);
            if (text == 0) {
                wrong += s.Alpha(x, y) != shade;
                // Where neither text nor shadow covers the pixel its alpha must be 0, and its
                // colour is not checked.
                if (shade > 0) {
                    ++shadowOnly;
                    wrong += c[0] != 128 || c[1] != 128 || c[2] != 128;
                }
            } else if (text == 255) {
                wrong += s.Alpha(x, y) != 255 || c[0] != 0 || c[1] != 0 || c[2] != 0;
            } else {
                // Text over shadow: the shadow shows through what the text
                // leaves uncovered.
                int over = text + (shade * (255 - text) + 127) / 255;
                wrong += abs(s.Alpha(x, y) - over) > 1;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    // Makes sure that the shadow branch was really exercised and not passed for want of shadow
    // pixels.
    EXPECT_GT(shadowOnly, 1000);
}

// Where GDI puts the glyph's ink for a line whose layout box (its advance
// wide, its character cell high) is centred on the anchor.
TEST_F(Engine, GlyphInkWhereGdiPutsItAroundTheReferencePoint) {
    const int size = 90;
    // An anchor off the origin, with different values and signs for x and y, shows up a swapped
    // axis or a wrong sign.
    const int anchorX = 33;
    const int anchorY = -21;
    HDC dc = CreateCompatibleDC(nullptr);
    // A negative height asks GDI for the character height, not the cell height. The cell height is
    // read from the text metrics below.
    HFONT font = CreateFontW(-size, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_ONLY_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Arial");
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm;
    ASSERT_TRUE(GetTextMetricsW(dc, &tm));
    for (wchar_t ch : {L'I', L'g', L'T'}) {
        SCOPED_TRACE(static_cast<char>(ch));
        GLYPHMETRICS gm;
        // Each entry is a fixed-point number with the fraction first, so {0, 1} is 1.0 and the
        // matrix leaves the glyph as it is.
        const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
        // A call without a buffer returns the number of bytes needed, and the second call fills
        // them.
        DWORD need = GetGlyphOutlineW(dc, ch, GGO_GRAY8_BITMAP, &gm, 0, nullptr, &identity);
        ASSERT_NE(need, GDI_ERROR);
        std::vector<uint8_t> bits(need);
        GetGlyphOutlineW(dc, ch, GGO_GRAY8_BITMAP, &gm, need, bits.data(), &identity);
        // The ink's rows and columns in the glyph's own bitmap.
        int pitch = (int(gm.gmBlackBoxX) + 3) & ~3;
        // The ink is searched for, since the glyph's black box may have blank edge rows or
        // columns. A top of -1 means that no ink has been met yet, and left starts beyond any real
        // column.
        int top = -1, bottom = -1, left = 1 << 20, right = -1;
        for (int y = 0; y < int(gm.gmBlackBoxY); ++y) {
            for (int x = 0; x < int(gm.gmBlackBoxX); ++x) {
                // Rows of the glyph bitmap are padded to 4 bytes, so the row step is pitch and not
                // the box width: 61 columns take 64 bytes.
                if (bits[size_t(y) * pitch + x]) {
                    top = top < 0 ? y : top;
                    bottom = y;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        // Engine coordinates (y up) of the ink: the pen starts at the left
        // of the layout box, the baseline lies tmAscent below its top.
        int penX = anchorX - gm.gmCellIncX / 2;
        // The layout box is centred on the anchor, so its top is half the cell height above it.
        // With a height of 100 and an ascent of 80 the baseline would be -21 + 50 - 80 = -51.
        int baseline = anchorY + tm.tmHeight / 2 - tm.tmAscent;
        int inkLeft = penX + gm.gmptGlyphOrigin.x + left;
        // Right and bottom are edges, not pixels, hence the extra 1: ink whose last column is 40
        // ends at 41.
        int inkRight = penX + gm.gmptGlyphOrigin.x + right + 1;
        int inkTop = baseline + gm.gmptGlyphOrigin.y - top;
        // Row 0 hangs below gmptGlyphOrigin.y, the height of the black box's top above the
        // baseline. With 65 there and the last inked row 64, the lower edge is 65 - 64 - 1 = 0,
        // exactly on the baseline.
        int inkBottom = baseline + gm.gmptGlyphOrigin.y - bottom - 1;

        wchar_t text[2] = {ch, 0};
        // No shadow here, so a pixel with alpha above 0 belongs to the glyph.
        Request r(text, size, 0, true, anchorX, anchorY);
        RECT box = Bounds(r);
        Picture p = Draw(r, box);
        // Starting at the opposite extremes, an empty drawing would leave these values in place
        // and fail the comparisons. They are long to match RECT's fields, as std::max and std::min
        // need both arguments of one type.
        long seenTop = INT32_MIN, seenBottom = INT32_MAX, seenLeft = INT32_MAX, seenRight = INT32_MIN;
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                if (p.Alpha(x, y)) {
                    seenTop = std::max(seenTop, box.top - y);
                    // Picture row y spans the engine heights box.top - y down to box.top - y - 1,
                    // the same edge convention as for the expected ink.
                    seenBottom = std::min(seenBottom, box.top - y - 1);
                    seenLeft = std::min(seenLeft, box.left + x);
                    seenRight = std::max(seenRight, box.left + x + 1);
                }
            }
        }
        EXPECT_EQ(seenLeft, inkLeft);
        EXPECT_EQ(seenRight, inkRight);
        EXPECT_EQ(seenTop, inkTop);
        EXPECT_EQ(seenBottom, inkBottom);
    }
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
}

TEST_F(Engine, NullOrEmptyTextIsAnEmptyBoxAtTheAnchor) {
    for (const wchar_t* text : {static_cast<const wchar_t*>(nullptr), L""}) {
        Request r(text, 72, 11, true, 40, -9);
        // Filled with other values beforehand, so that a GetBounds that returned 0 without writing
        // the box would be noticed.
        RECT box = {1, 2, 3, 4};
        EXPECT_EQ(m_object->GetBounds(&r.record, &box), 0);
        EXPECT_EQ(box.left, 40);
        EXPECT_EQ(box.right, 40);
        EXPECT_EQ(box.top, -9);
        EXPECT_EQ(box.bottom, -9);
        TextLayoutBlock layout = {};
        // The reference point is still the anchor when there is nothing to draw.
        m_object->GetLayout(&r.record, &layout);
        EXPECT_EQ(layout.originX, 40.0);
        EXPECT_EQ(layout.originY, -9.0);
    }
}

TEST_F(Engine, FontSizesOutsideTheRange) {
    for (int size : {0, -5}) {
        Request r(L"size", size);
        RECT box = {0, 0, 0, 0};
        EXPECT_EQ(m_object->GetBounds(&r.record, &box), kKyErrorFontSize) << size;
    }
    // Absurd sizes are drawn at the largest one.
    Request huge(L"W", 100000, 0);
    // 2000 is the largest size the engine draws, so size 100000 must give a box of the same
    // height.
    Request largest(L"W", 2000, 0);
    RECT a = Bounds(huge);
    RECT b = Bounds(largest);
    EXPECT_EQ(a.top - a.bottom, b.top - b.bottom);
    // A line's box is higher than its font size but less than 1.3 times as high, which shows that
    // the size was applied and not reduced.
    EXPECT_GT(b.top - b.bottom, 2000);
    EXPECT_LT(b.top - b.bottom, 2600);
}

// An outline or a blur needs working memory of several bytes a pixel: a
// text whose styled picture would pass 2^24 pixels is refused as too large,
// while the same text plain is drawn.
TEST_F(Engine, StylesRefusePicturesTooLargeForThem) {
    Request r(L"WWWWWW", 2000, 11);
    RECT plain = Bounds(r);
    // Widened before multiplying, so the area is computed in 64 bits.
    int64_t area = int64_t(plain.right - plain.left) * (plain.top - plain.bottom);
    // The premise of the test: the plain box already exceeds 16777216 pixels, and Bounds has just
    // shown that it is accepted without a style.
    ASSERT_GT(area, int64_t(1) << 24);
    for (int32_t outline : {int32_t(1u << 24), 0}) {
        for (int32_t blur : {1, 0}) {
            // Neither outline nor blur is the plain case measured above. That leaves three
            // combinations: both, outline alone and blur alone.
            if (outline == 0 && blur == 0) {
                continue;
            }
            r.record.nOption2 = outline;
            r.record.nOption3 = blur;
            RECT box = {0, 0, 0, 0};
            EXPECT_EQ(m_object->GetBounds(&r.record, &box), kKyErrorTooLarge) << outline << " " << blur;
        }
    }
    // A shadow that is not drawn is not blurred.
    r.record.nOption2 = 0;
    // nOption3 is still 1 here: the last pass of the loop, with both values 0, continues before it
    // assigns anything. The record thus still asks for a blur, and it is the zero shadow distance
    // that makes the text acceptable again. Clearing nOption3 as well would empty this check of
    // its meaning.
    r.record.nShadowDistance = 0;
    RECT box = {0, 0, 0, 0};
    EXPECT_EQ(m_object->GetBounds(&r.record, &box), 0);
}

TEST_F(Engine, LineBreaksAndTheReferencePoint) {
    Request one(L"Line", 60, 0);
    RECT single = Bounds(one);
    RECT boxes[3];
    const wchar_t* texts[] = {L"Line\nLine", L"Line\r\nLine", L"Line\rLine"};
    for (int i = 0; i < 3; ++i) {
        Request r(texts[i], 60, 0);
        boxes[i] = Bounds(r);
        // Both lines hold the same word, so two lines are exactly as wide as one. A break
        // character drawn as a glyph, or a "\r\n" counted as two breaks, would change this box or
        // its height.
        EXPECT_EQ(boxes[i].left, single.left);
        EXPECT_EQ(boxes[i].right, single.right);
    }
    EXPECT_EQ(memcmp(&boxes[0], &boxes[1], sizeof(RECT)), 0);
    EXPECT_EQ(memcmp(&boxes[0], &boxes[2], sizeof(RECT)), 0);
    // Integer arithmetic for 1.9 times the single height: for a line of 68 the two lines must
    // exceed 68 * 19 / 10 = 129.
    EXPECT_GT(boxes[0].top - boxes[0].bottom, (single.top - single.bottom) * 19 / 10);

    // The box moves with the anchor, and the reference point is the anchor,
    // inside the text's box.
    Request moved(L"Line\nLine", 60, 0, true, 1000, -500);
    RECT m = Bounds(moved);
    // Only the anchor differs between the two requests, so the box must shift by exactly that much
    // and keep its distance from the anchor.
    EXPECT_EQ(m.left - boxes[0].left, 1000);
    EXPECT_EQ(m.top - boxes[0].top, -500);
    TextLayoutBlock layout = {};
    m_object->GetLayout(&moved.record, &layout);
    EXPECT_EQ(layout.originX, 1000.0);
    EXPECT_EQ(layout.originY, -500.0);
    EXPECT_GT(layout.originX, m.left);
    EXPECT_LT(layout.originX, m.right);
    EXPECT_LT(layout.originY, m.top);
    EXPECT_GT(layout.originY, m.bottom);
}

// Stand-in image objects ---------------------------------------------------------

struct TileWriteCase {
    const char* name;
    int imageBits;
    // In image coordinates, with y downward from 0 at the top, unlike the engine's rectangles.
    // Right and bottom are exclusive, so {99, 49, 100, 50} is the last pixel of a 100 by 50 image.
    RECT rc;
    int bits;
    // Bytes from one source row to the next. It must be at least the tile's width times its bytes
    // a pixel: 10 pixels of 24 bits need 30, so 29 is refused and 64 is accepted.
    int stride;
    bool nullBits;
    bool accepted;
};

TEST(StandinImage, TileWritesInsideAcceptedOthersRefused) {
    const TileWriteCase cases[] = {
        {"inside", 24, {10, 5, 40, 25}, 24, 90, false, true},
        {"whole image", 24, {0, 0, 100, 50}, 24, 300, false, true},
        {"rows further apart", 24, {0, 0, 10, 10}, 24, 64, false, true},
        {"empty at the right edge", 24, {100, 0, 100, 50}, 24, 0, false, true},
        {"8-bit inside", 8, {99, 49, 100, 50}, 8, 1, false, true},
        {"right beyond", 24, {90, 0, 101, 10}, 24, 33, false, false},
        {"bottom beyond", 24, {0, 45, 10, 51}, 24, 30, false, false},
        {"left before", 24, {-1, 0, 10, 10}, 24, 33, false, false},
        {"top before", 8, {0, -1, 10, 10}, 8, 10, false, false},
        {"turned over", 24, {20, 10, 10, 20}, 24, 30, false, false},
        {"stride short", 24, {0, 0, 10, 10}, 24, 29, false, false},
        {"stride negative", 8, {0, 0, 10, 10}, 8, -10, false, false},
        {"depth of the other kind", 24, {0, 0, 10, 10}, 8, 30, false, false},
        {"no buffer", 24, {0, 0, 10, 10}, 24, 30, true, false},
    };
    long baseline = QelStandinLiveObjects();
    std::vector<uint8_t> source(64 * 1024);
    for (size_t i = 0; i < source.size(); ++i) {
        // The step 7 is odd, so 256 neighbouring bytes all differ and a copy shifted by a few
        // bytes does not match.
        source[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    for (const TileWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        FwHandle image = Qel0CreateObj(kQelKindImage);
        RECT size = {0, 0, 100, 50};
        // The image gets its size first and its depth second. Both calls must succeed, or the
        // pixel comparison below would have nothing valid to read.
        ASSERT_EQ(FwInter(image, kFwImageAllocate, 0, &size), 1);
        ASSERT_EQ(FwInter(image, kFwImageSetBitCount, c.imageBits, nullptr), 1);
        TileBlock block = {};
        block.nOne = 1;
        block.pBits = c.nullBits ? nullptr : source.data();
        block.rcTile = c.rc;
        block.nBitCount = c.bits;
        block.nStride = c.stride;
        EXPECT_EQ(FwInter(image, kFwImageWriteTile, 0, &block), c.accepted ? 1 : 0);

        const uint8_t* pixels = QelStandinImagePixels(image);
        int bpp = c.imageBits == 24 ? 3 : 1;
        long wrong = 0;
        for (int y = 0; y < 50; ++y) {
            for (int x = 0; x < 100; ++x) {
                // For a refused write no pixel counts as inside, so the whole image must still be
                // zero: a refusal may not leave part of the tile behind.
                bool in = c.accepted && x >= c.rc.left && x < c.rc.right && y >= c.rc.top && y < c.rc.bottom;
                for (int k = 0; k < bpp; ++k) {
                    // In the case "inside", pixel (12, 6) lies 2 columns and 1 row into the tile,
                    // so its first byte is source[1 * 90 + 2 * 3], which is source[96]. The
                    // image's own rows are packed without padding, 100 pixels each.
                    uint8_t want = in ? source[size_t(y - c.rc.top) * c.stride + size_t(x - c.rc.left) * bpp + k] : 0;
                    wrong += pixels[(size_t(y) * 100 + x) * bpp + k] != want;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        Qel0Release(image);
    }
    EXPECT_EQ(QelStandinLiveObjects(), baseline);
}

TEST(StandinImage, AlphaPlaneBelongsToTheImage) {
    long baseline = QelStandinLiveObjects();
    RECT size = {0, 0, 20, 10};
    // Builds an image of the given size and depth. The caller has to release it unless another
    // image takes it over.
    auto make = [&](int bits, RECT rc) {
        FwHandle h = Qel0CreateObj(kQelKindImage);
        FwInter(h, kFwImageAllocate, 0, &rc);
        FwInter(h, kFwImageSetBitCount, bits, nullptr);
        return h;
    };
    FwHandle image = make(24, size);
    FwHandle plane = make(8, size);
    EXPECT_EQ(FwInter(plane, kFwImageMakeMask, 0, nullptr), 1);
    // On success the plane passes to the image, so the test must not release it itself.
    EXPECT_EQ(FwInter(image, kFwImageAttachAlpha, reinterpret_cast<intptr_t>(plane), nullptr), 1);
    EXPECT_EQ(FwInter(image, kFwImageAlphaPlane, 0, nullptr), reinterpret_cast<intptr_t>(plane));
    Qel0Release(image);  // takes the plane with it
    EXPECT_EQ(QelStandinLiveObjects(), baseline);

    // Planes of another size or depth stay the caller's.
    image = make(24, size);
    // One pixel too wide, while the next plane has the right size but 24 bits, so each fails for
    // one reason alone.
    FwHandle wider = make(8, RECT{0, 0, 21, 10});
    FwHandle coloured = make(24, size);
    EXPECT_EQ(FwInter(image, kFwImageAttachAlpha, reinterpret_cast<intptr_t>(wider), nullptr), 0);
    EXPECT_EQ(FwInter(image, kFwImageAttachAlpha, reinterpret_cast<intptr_t>(coloured), nullptr), 0);
    // Neither refused plane may have stayed attached, or the image would release a plane that the
    // test releases too.
    EXPECT_EQ(FwInter(image, kFwImageAlphaPlane, 0, nullptr), 0);

    // The rectangle moves but keeps its size.
    RECT moved = {-5, 7, 15, 17};
    RECT resized = {0, 0, 30, 10};
    EXPECT_EQ(FwInter(image, kFwImageSetRect, 0, &moved), 1);
    EXPECT_EQ(FwInter(image, kFwImageSetRect, 0, &resized), 0);
    // Read after the refused change, so it also shows that the refusal left the moved rectangle in
    // place.
    RECT read = {};
    EXPECT_EQ(FwInter(image, kFwImageReadRect, 0, &read), 1);
    EXPECT_EQ(memcmp(&read, &moved, sizeof(RECT)), 0);
    EXPECT_EQ(FwInter(image, kFwImageSetBitCount, 32, nullptr), 0);

    // The refused planes still belong to the test. If these two releases were missing, the live
    // count would not return to the baseline.
    Qel0Release(wider);
    Qel0Release(coloured);
    Qel0Release(image);
    EXPECT_EQ(QelStandinLiveObjects(), baseline);
}

}  // namespace
