// Text styles through RenderText, as a host asks for them: the settings'
// style and option fields travel unchanged through the plug-in to the text
// engine, which gives them their meaning (docs/text-engine-record.md).
#include <gtest/gtest.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "hosttools/support/SettingsRecords.h"
#include "tests/support/StandinChecks.h"
#include "platform/VelAddText.h"
#include "standins/qel/image_api.h"
#include "standins/qel/standin_api.h"

namespace {

// A rendered image read back: its rectangle from the anchor, colour (b, g, r
// or grey) and alpha.
struct Rendered {
    bool ok = false;
    RECT rect = {0, 0, 0, 0};
    int width = 0;
    int height = 0;
    int bpp = 3;
    std::vector<uint8_t> colour;
    std::vector<uint8_t> alpha;

    int Alpha(int x, int y) const { return alpha[size_t(y) * width + x]; }
    const uint8_t* Colour(int x, int y) const { return &colour[(size_t(y) * width + x) * bpp]; }
    // Alpha at a point relative to the anchor (y downward); 0 outside.
    int AlphaAt(int ax, int ay) const {
        int x = ax - rect.left;
        int y = ay - rect.top;
        return (x >= 0 && x < width && y >= 0 && y < height) ? Alpha(x, y) : 0;
    }
};

// Where the ink of an image lies, relative to the anchor (right and bottom
// exclusive), counting pixels of at least `threshold` alpha.
struct Ink {
    int left = INT32_MAX;
    int top = INT32_MAX;
    int right = INT32_MIN;
    int bottom = INT32_MIN;
    long pixels = 0;
};

Ink InkOf(const Rendered& r, int threshold = 1, int rowFrom = INT32_MIN, int rowTo = INT32_MAX) {
    Ink ink;
    for (int y = 0; y < r.height; ++y) {
        int ay = y + r.rect.top;
        if (ay < rowFrom || ay >= rowTo) {
            continue;
        }
        for (int x = 0; x < r.width; ++x) {
            if (r.Alpha(x, y) >= threshold) {
                int ax = x + r.rect.left;
                ink.left = std::min(ink.left, ax);
                ink.right = std::max(ink.right, ax + 1);
                ink.top = std::min(ink.top, ay);
                ink.bottom = std::max(ink.bottom, ay + 1);
                ++ink.pixels;
            }
        }
    }
    return ink;
}

// Mean x of the ink in rows [from, to) relative to the anchor.
double MeanInkX(const Rendered& r, int from, int to) {
    double sum = 0;
    double weight = 0;
    for (int ay = from; ay < to; ++ay) {
        for (int x = 0; x < r.width; ++x) {
            int a = r.AlphaAt(x + r.rect.left, ay);
            sum += double(a) * (x + r.rect.left);
            weight += a;
        }
    }
    return weight > 0 ? sum / weight : 0;
}

// Distinct alpha levels strictly between empty and covered.
size_t PartialLevels(const Rendered& r) {
    std::set<int> levels;
    for (uint8_t a : r.alpha) {
        if (a > 0 && a < 255) {
            levels.insert(a);
        }
    }
    return levels.size();
}

// FNV-1a over a byte run, chained.
uint64_t Fnv(uint64_t h, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ p[i]) * 0x100000001B3ull;
    }
    return h;
}

class Styles : public ::testing::Test {
protected:
    void SetUp() override {
        m_plugin = CVelAddText::Instance();
        ASSERT_NE(m_plugin, nullptr);
        m_liveObjects = QelStandinLiveObjects();
        m_settings = Defaults(m_text);
    }
    void TearDown() override {
        EXPECT_EQ(QelStandinLiveObjects(), m_liveObjects) << "framework objects left behind";
        CVelAddText::DeInstance();
        ExpectNoStandinViolations();
    }

    // The record a panel reports when nothing was changed.
    static TextSettings Defaults(wchar_t* text) { return PlainSettings(text, 72); }

    Rendered Render(const TextSettings& s, int bits = 24) {
        Rendered r;
        FwHandle image = m_plugin->RenderText(const_cast<TextSettings*>(&s), 0, 0, 0, bits);
        if (!image) {
            return r;
        }
        QelStandinImageInfo info;
        if (QelStandinImageGetInfo(image, &info)) {
            r.ok = true;
            r.rect = info.rect;
            r.width = info.width;
            r.height = info.height;
            r.bpp = bits / 8;
            size_t n = size_t(info.width) * info.height;
            const uint8_t* c = QelStandinImagePixels(image);
            const uint8_t* a = QelStandinImageAlphaPixels(image);
            if (n) {
                r.colour.assign(c, c + n * r.bpp);
                r.alpha.assign(a, a + n);
            }
        }
        Qel0Release(image);
        return r;
    }

    CVelAddText* m_plugin = nullptr;
    long m_liveObjects = 0;
    wchar_t m_text[64] = L"Enter text here";
    TextSettings m_settings;
};

// Records made before the styles existed hold 0 in every style field and
// must keep rendering exactly as they did: these digests were taken from the
// engine before the styles were added.
TEST_F(Styles, TheDefaultRecordRendersByteForByteAsBefore) {
    wchar_t twoLines[] = L"Centred lines\nof two widths";
    const struct {
        wchar_t* text;
        int bits;
        uint64_t digest;
    } cases[] = {
        {m_text, 24, 0x9be196172b3e123eull},
        {m_text, 8, 0x3b108dbe81d15baeull},
        {twoLines, 24, 0x3cc210c55fd0031aull},
    };
    for (const auto& c : cases) {
        m_settings.pszText = c.text;
        Rendered r = Render(m_settings, c.bits);
        ASSERT_TRUE(r.ok);
        uint64_t h = 0xCBF29CE484222325ull;
        h = Fnv(h, &r.rect, sizeof(r.rect));
        h = Fnv(h, r.colour.data(), r.colour.size());
        h = Fnv(h, r.alpha.data(), r.alpha.size());
        EXPECT_EQ(h, c.digest) << c.bits << "-bit: 0x" << std::hex << h << std::dec << ", " << r.width << "x"
                               << r.height << " at (" << r.rect.left << "," << r.rect.top << ")";
    }
}

const COLORREF kRed = RGB(255, 0, 0);
const int32_t kBold = 1;
const int32_t kItalic = 2;
const int32_t kUnderline = 4;
const int32_t kStrikeout = 8;
const int32_t kAlignLeft = 1;
const int32_t kAlignRight = 2;

// The rows (relative to the anchor) in which fully covered ink runs
// unbroken from x `from` to `to`.
std::vector<int> RowsCoveredAcross(const Rendered& r, int from, int to) {
    std::vector<int> rows;
    for (int y = 0; y < r.height; ++y) {
        int ay = y + r.rect.top;
        bool all = true;
        for (int ax = from; ax < to && all; ++ax) {
            all = r.AlphaAt(ax, ay) == 255;
        }
        if (all) {
            rows.push_back(ay);
        }
    }
    return rows;
}

// The ink of the second of two lines lies below the reference point, the
// first line's above it.
void ExpectSecondLineAt(const Rendered& plain, const Rendered& styled, bool left) {
    Ink first = InkOf(styled, 128, INT32_MIN, 0);
    Ink second = InkOf(styled, 128, 0, INT32_MAX);
    ASSERT_GT(first.pixels, 0);
    ASSERT_GT(second.pixels, 0);
    ASSERT_LT(second.right - second.left, (first.right - first.left) / 2);
    if (left) {
        EXPECT_NEAR(second.left, first.left, 3) << "the short line starts where the long one does";
    } else {
        EXPECT_NEAR(second.right, first.right, 3) << "the short line ends where the long one does";
    }
    // Centred, it lay half the difference in.
    Ink centred = InkOf(plain, 128, 0, INT32_MAX);
    EXPECT_NEAR(centred.left - second.left,
                left ? (first.right - first.left - (second.right - second.left)) / 2
                     : -(first.right - first.left - (second.right - second.left)) / 2,
                4);
    // The box and the reference point do not move.
    EXPECT_EQ(memcmp(&plain.rect, &styled.rect, sizeof(RECT)), 0);
}

int32_t Outline(int width, COLORREF colour) { return int32_t((uint32_t(width) << 24) | colour); }

struct StyleCase {
    const char* name;
    const wchar_t* text;
    bool shadow;                     // both renders with the default shadow (else none)
    void (*style)(TextSettings* s);  // turns the plain record into the styled one
    void (*check)(const Rendered& plain, const Rendered& styled);
    const wchar_t* face = L"Arial";
};

void ExpectBolder(const Rendered& plain, const Rendered& styled) {
    Ink p = InkOf(plain, 128);
    Ink b = InkOf(styled, 128);
    EXPECT_GT(b.right - b.left, (p.right - p.left) * 105 / 100);
    EXPECT_GT(b.pixels, p.pixels * 125 / 100) << "strokes are not heavier";
    EXPECT_NEAR(b.bottom, p.bottom, 1) << "the baseline moved";
}

void ExpectLeaning(const Rendered& plain, const Rendered& styled) {
    for (const Rendered* r : {&plain, &styled}) {
        Ink ink = InkOf(*r, 128);
        int quarter = (ink.bottom - ink.top) / 4;
        double lean = MeanInkX(*r, ink.top, ink.top + quarter) - MeanInkX(*r, ink.bottom - quarter, ink.bottom);
        if (r == &plain) {
            EXPECT_NEAR(lean, 0.0, 1.0) << "upright strokes";
        } else {
            // A slant of about 12 degrees over three quarters of the height.
            EXPECT_GT(lean, (ink.bottom - ink.top) * 0.75 * 0.12) << "italic does not lean";
        }
    }
}

// clang-format off
const StyleCase kStyleCases[] = {
    {"bold gives wider ink", L"Bold text", false, [](TextSettings* s) { s->nFontStyle = kBold; }, ExpectBolder},
    {"italic leans the ink right at the top", L"llll", false, [](TextSettings* s) { s->nFontStyle = kItalic; },
     ExpectLeaning},
    // Faces installed here without a bold or an italic file: the style is
    // made from the regular outlines.
    {"bold made up for a face without one", L"Bold text", false, [](TextSettings* s) { s->nFontStyle = kBold; },
     ExpectBolder, L"Droid Sans Fallback"},
    {"italic made up for a face without one", L"llll", false, [](TextSettings* s) { s->nFontStyle = kItalic; },
     ExpectLeaning, L"Tahoma"},
    {"underline: ink below the baseline across the text", L"nnnn", false,
     [](TextSettings* s) { s->nFontStyle = kUnderline; },
     [](const Rendered& plain, const Rendered& styled) {
         Ink p = InkOf(plain, 128);  // "n" stands on the baseline
         EXPECT_TRUE(RowsCoveredAcross(plain, p.left, p.right).empty());
         std::vector<int> rows = RowsCoveredAcross(styled, p.left, p.right);
         ASSERT_FALSE(rows.empty()) << "no bar across the text";
         for (int row : rows) {
             EXPECT_GE(row, p.bottom) << "a bar above the baseline";
             EXPECT_LT(row, p.bottom + 12);
         }
         EXPECT_LE(rows.size(), 6u) << "a bar, not a block";
     }},
    {"strikeout: a bar through the middle of the letters", L"nnnn", false,
     [](TextSettings* s) { s->nFontStyle = kStrikeout; },
     [](const Rendered& plain, const Rendered& styled) {
         Ink p = InkOf(plain, 128);
         std::vector<int> rows = RowsCoveredAcross(styled, p.left, p.right);
         ASSERT_FALSE(rows.empty()) << "no bar across the text";
         int middle = (p.top + p.bottom) / 2;
         for (int row : rows) {
             EXPECT_NEAR(row, middle, (p.bottom - p.top) / 4) << "the bar is not through the middle";
         }
         EXPECT_EQ(memcmp(&plain.rect, &styled.rect, sizeof(RECT)), 0);
     }},
    {"left alignment", L"A much longer line\nshort", false, [](TextSettings* s) { s->nOption1 = kAlignLeft; },
     [](const Rendered& plain, const Rendered& styled) { ExpectSecondLineAt(plain, styled, true); }},
    {"right alignment", L"A much longer line\nshort", false, [](TextSettings* s) { s->nOption1 = kAlignRight; },
     [](const Rendered& plain, const Rendered& styled) { ExpectSecondLineAt(plain, styled, false); }},
    {"outline: its colour outside the fill, W wide, nowhere inside", L"Ring", false,
     [](TextSettings* s) { s->nOption2 = Outline(3, kRed); },
     [](const Rendered& plain, const Rendered& styled) {
         // Pixels of the plain text at least half covered: the glyphs' inside.
         std::vector<POINT> inside;
         for (int y = 0; y < plain.height; ++y) {
             for (int x = 0; x < plain.width; ++x) {
                 if (plain.Alpha(x, y) >= 128) {
                     inside.push_back(POINT{x + plain.rect.left, y + plain.rect.top});
                 }
             }
         }
         ASSERT_GT(inside.size(), 500u);
         long full = 0, outlineColoured = 0, wrong = 0;
         for (int y = 0; y < styled.height; ++y) {
             for (int x = 0; x < styled.width; ++x) {
                 int ax = x + styled.rect.left;
                 int ay = y + styled.rect.top;
                 long d2 = LONG_MAX;
                 for (const POINT& p : inside) {
                     long dx = ax - p.x, dy = ay - p.y;
                     d2 = std::min(d2, dx * dx + dy * dy);
                 }
                 int a = styled.Alpha(x, y);
                 const uint8_t* c = styled.Colour(x, y);  // b, g, r
                 int fill = plain.AlphaAt(ax, ay);
                 if (fill == 255) {
                     wrong += a != 255 || c[0] != 0 || c[1] != 0 || c[2] != 0;  // the text's black only
                 } else if (d2 <= 3 * 3) {
                     ++full;
                     wrong += a != 255;  // joined: no gap within W of the glyphs
                     if (fill == 0) {
                         ++outlineColoured;
                         wrong += c[0] != 0 || c[1] != 0 || c[2] != 255;
                     }
                 } else if (d2 >= 4 * 4) {
                     wrong += a != fill;  // even: nothing beyond W + 1
                 }
             }
         }
         EXPECT_EQ(wrong, 0);
         EXPECT_GT(outlineColoured, 1000);
         Ink p = InkOf(plain, 128);
         Ink o = InkOf(styled, 1);
         EXPECT_EQ(o.left, p.left - 3);
         EXPECT_EQ(o.right, p.right + 3);
         EXPECT_EQ(o.top, p.top - 3);
         EXPECT_EQ(o.bottom, p.bottom + 3);
     }},
    {"soft shadow: many more levels, spread by the radius", L"Soft", true,
     [](TextSettings* s) { s->nOption3 = 6; },
     [](const Rendered& plain, const Rendered& styled) {
         EXPECT_GT(PartialLevels(styled), PartialLevels(plain) * 2) << PartialLevels(plain) << " hard";
         // The box reaches 6 further right and down (where the shadow lies),
         // and its ink spreads beyond the hard shadow's.
         EXPECT_EQ(styled.rect.left, plain.rect.left);
         EXPECT_EQ(styled.rect.top, plain.rect.top);
         EXPECT_EQ(styled.width, plain.width + 6);
         EXPECT_EQ(styled.height, plain.height + 6);
         Ink p = InkOf(plain);
         Ink b = InkOf(styled);
         EXPECT_GT(b.right, p.right + 3);
         EXPECT_GT(b.bottom, p.bottom + 3);
         // The text itself stays sharp on top.
         long sharp = 0;
         for (int y = 0; y < plain.height; ++y) {
             for (int x = 0; x < plain.width; ++x) {
                 const uint8_t* c = plain.Colour(x, y);
                 if (plain.Alpha(x, y) == 255 && c[0] == 0) {
                     int ax = x + plain.rect.left, ay = y + plain.rect.top;
                     const uint8_t* d = styled.Colour(ax - styled.rect.left, ay - styled.rect.top);
                     sharp += styled.AlphaAt(ax, ay) == 255 && d[0] == 0;
                     sharp -= 1;
                 }
             }
         }
         EXPECT_EQ(sharp, 0) << "text pixels changed";
     }},
};
// clang-format on

TEST_F(Styles, EachStyleDrawsWhatItSays) {
    for (const StyleCase& c : kStyleCases) {
        SCOPED_TRACE(c.name);
        std::wstring text = c.text;
        TextSettings plain = Defaults(&text[0]);
        plain.nFontSize = 60;
        wcscpy(plain.szFaceName, c.face);
        if (!c.shadow) {
            plain.nShadowX = plain.nShadowY = 0;
        }
        TextSettings styled = plain;
        c.style(&styled);
        Rendered p = Render(plain);
        Rendered s = Render(styled);
        ASSERT_TRUE(p.ok && s.ok);
        c.check(p, s);
    }
}

// The soft shadow's box-blur passes share the radius out among them, the
// remainder of a third included: its ink reaches exactly the radius beyond
// the hard shadow's, right and down where the shadow lies, and nowhere
// further than the radius from the hard image's ink. The underline's bar
// gives the shadow straight, fully covered edges, so even the faint last
// pixel of each pass's reach keeps some ink.
TEST_F(Styles, SoftShadowReachesExactlyItsRadiusBeyondTheHardShadow) {
    wchar_t text[] = L"nnnn";
    TextSettings hard = Defaults(text);
    hard.nFontSize = 150;
    hard.nFontStyle = kUnderline;
    Rendered h = Render(hard);
    ASSERT_TRUE(h.ok);
    const Ink hi = InkOf(h);
    for (int radius : {1, 2, 4, 5}) {
        SCOPED_TRACE("radius " + std::to_string(radius));
        TextSettings soft = hard;
        soft.nOption3 = radius;
        Rendered r = Render(soft);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.rect.left, h.rect.left);
        EXPECT_EQ(r.rect.top, h.rect.top);
        EXPECT_EQ(r.width, h.width + radius);
        EXPECT_EQ(r.height, h.height + radius);
        const Ink si = InkOf(r);
        EXPECT_EQ(si.right, hi.right + radius);
        EXPECT_EQ(si.bottom, hi.bottom + radius);
        // Within the radius (a square: the passes run along each axis) of
        // the hard image's ink.
        long beyond = 0;
        for (int y = 0; y < r.height; ++y) {
            for (int x = 0; x < r.width; ++x) {
                if (r.Alpha(x, y) == 0) {
                    continue;
                }
                const int ax = x + r.rect.left;
                const int ay = y + r.rect.top;
                bool within = false;
                for (int dy = -radius; dy <= radius && !within; ++dy) {
                    for (int dx = -radius; dx <= radius && !within; ++dx) {
                        within = h.AlphaAt(ax + dx, ay + dy) > 0;
                    }
                }
                beyond += !within;
            }
        }
        EXPECT_EQ(beyond, 0) << "ink further than the radius from the hard image's";
    }
}

// The outline's colour in an 8-bit image is its grey, as the text's is.
TEST_F(Styles, OutlineInAGreyImageIsItsColoursGrey) {
    m_settings.nShadowX = m_settings.nShadowY = 0;
    m_settings.nOption2 = Outline(4, RGB(0, 255, 0));
    Rendered r = Render(m_settings, 8);
    ASSERT_TRUE(r.ok);
    std::set<int> greys;
    for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
            if (r.Alpha(x, y) == 255) {
                greys.insert(r.Colour(x, y)[0]);
            }
        }
    }
    EXPECT_TRUE(greys.count(0)) << "the black text";
    EXPECT_TRUE(greys.count(150)) << "the green outline's grey (299, 587, 114 luma)";
}

}  // namespace
