// Texts of every script rendered as a host renders them (RenderText through
// VelAddText.dll, the stand-in engine and framework images): each character
// drawn with ink and none as a missing-glyph box, right-to-left runs in
// visual order, Arabic letters joined, marks on their bases, fallback faces
// on the text's baseline at its size; each script shaped as HarfBuzz shapes
// it in the face that draws it, a word kept in one face, colour emoji in
// their own colours.
#include <gtest/gtest.h>
#include <hb.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hosttools/support/SettingsRecords.h"
#include "tests/support/StandinChecks.h"
#include "platform/VelAddText.h"
#include "standins/kytext/kytext_standin.h"
#include "standins/qel/image_api.h"
#include "standins/qel/standin_api.h"

namespace {

const int kSize = 64;

// The faces the engine falls back to, and the text's own.
const wchar_t* const kFaces[] = {
    L"Arial",   L"Droid Sans Fallback",  L"Noto Sans Hebrew", L"Noto Sans Arabic", L"DejaVu Sans",
    L"Symbola", L"Noto Sans Devanagari", L"Noto Sans Thai",   L"NanumGothic"};

// An alpha plane (coverage: the renders have no shadow).
struct Alpha {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> a;

    uint8_t At(int x, int y) const { return a[size_t(y) * size_t(width) + size_t(x)]; }
    long Ink() const {
        long n = 0;
        for (uint8_t v : a) {
            n += v >= 128;
        }
        return n;
    }
    // Ink's extent: left, top, right, bottom (exclusive); all 0 without ink.
    RECT InkBox() const {
        RECT r = {width, height, 0, 0};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (At(x, y)) {
                    r.left = std::min<LONG>(r.left, x);
                    r.top = std::min<LONG>(r.top, y);
                    r.right = std::max<LONG>(r.right, x + 1);
                    r.bottom = std::max<LONG>(r.bottom, y + 1);
                }
            }
        }
        return r.right ? r : RECT{0, 0, 0, 0};
    }
    // The ink alone, cropped to its box.
    Alpha Cropped() const {
        RECT r = InkBox();
        Alpha c;
        c.width = r.right - r.left;
        c.height = r.bottom - r.top;
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                c.a.push_back(At(x, y));
            }
        }
        return c;
    }
    // Left edge of the first place where every inked pixel of `part` is
    // found with the same value; -1 when nowhere.
    int Find(const Alpha& part) const {
        if (part.a.empty() || part.width > width || part.height > height) {
            return -1;
        }
        size_t first = 0;
        while (first < part.a.size() && part.a[first] == 0) {
            ++first;
        }
        if (first == part.a.size()) {
            return -1;
        }
        int fx = int(first % size_t(part.width));
        int fy = int(first / size_t(part.width));
        for (int y = 0; y + part.height <= height; ++y) {
            for (int x = 0; x + part.width <= width; ++x) {
                if (At(x + fx, y + fy) != part.a[first]) {
                    continue;
                }
                bool same = true;
                for (size_t i = first; same && i < part.a.size(); ++i) {
                    uint8_t v = part.a[i];
                    same = v == 0 || At(x + int(i % size_t(part.width)), y + int(i / size_t(part.width))) == v;
                }
                if (same) {
                    return x;
                }
            }
        }
        return -1;
    }
};

// GDI's rendering of a face's missing-glyph box (glyph 0) at the size the
// engine uses, as coverage 0..255; empty when the box has no ink.
Alpha MissingGlyphBox(const wchar_t* face) {
    Alpha box;
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontW(-kSize, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_ONLY_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
    HGDIOBJ old = SelectObject(dc, font);
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GLYPHMETRICS gm = {};
    DWORD need = GetGlyphOutlineW(dc, 0, GGO_GRAY8_BITMAP | GGO_GLYPH_INDEX, &gm, 0, nullptr, &identity);
    if (need != GDI_ERROR && need > 0) {
        std::vector<uint8_t> levels(need);
        GetGlyphOutlineW(dc, 0, GGO_GRAY8_BITMAP | GGO_GLYPH_INDEX, &gm, need, levels.data(), &identity);
        int pitch = (int(gm.gmBlackBoxX) + 3) & ~3;
        box.width = int(gm.gmBlackBoxX);
        box.height = int(gm.gmBlackBoxY);
        for (int y = 0; y < box.height; ++y) {
            for (int x = 0; x < box.width; ++x) {
                unsigned v = std::min<unsigned>(levels[size_t(y) * pitch + x], 64);
                box.a.push_back(uint8_t((v * 255 + 32) / 64));
            }
        }
    }
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    return box;
}

// GDI's glyph metrics of one character in a face at the engine's size.
GLYPHMETRICS MetricsOf(const wchar_t* face, const wchar_t* ch) {
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontW(-kSize, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_ONLY_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
    HGDIOBJ old = SelectObject(dc, font);
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GLYPHMETRICS gm = {};
    GetGlyphOutlineW(dc, ch[0], GGO_METRICS, &gm, 0, nullptr, &identity);
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    return gm;
}

class Scripts : public ::testing::Test {
protected:
    void SetUp() override {
        m_plugin = CVelAddText::Instance();
        ASSERT_NE(m_plugin, nullptr);
        m_liveObjects = QelStandinLiveObjects();
    }
    void TearDown() override {
        EXPECT_EQ(QelStandinLiveObjects(), m_liveObjects) << "framework objects left behind";
        CVelAddText::DeInstance();
        ExpectNoStandinViolations();
    }

public:
    Alpha Render(const std::wstring& text, const wchar_t* face = L"Arial") { return RenderColour(text, face).alpha; }

    // A rendering with its colour plane (b, g, r) and its rectangle; `tweak`
    // changes the settings (colour, shadow, outline) before the call.
    struct Picture {
        Alpha alpha;
        std::vector<uint8_t> bgr;
        RECT rect = {0, 0, 0, 0};
        const uint8_t* At(int x, int y) const { return &bgr[(size_t(y) * size_t(alpha.width) + size_t(x)) * 3]; }
    };
    Picture RenderColour(const std::wstring& text, const wchar_t* face = L"Arial",
                         const std::function<void(TextSettings*)>& tweak = nullptr, int x = 0, int y = 0) {
        std::wstring copy = text;
        // No shadow offset: no shadow, so alpha is the glyphs' coverage.
        TextSettings s = PlainSettings(&copy[0], kSize, 0);
        wcsncpy(s.szFaceName, face, 31);
        if (tweak) {
            tweak(&s);
        }
        Picture out;
        FwHandle image = m_plugin->RenderText(&s, x, y, 0, 24);
        EXPECT_NE(image, nullptr);
        if (!image) {
            return out;
        }
        QelStandinImageInfo info;
        EXPECT_TRUE(QelStandinImageGetInfo(image, &info));
        out.alpha.width = info.width;
        out.alpha.height = info.height;
        out.rect = info.rect;
        const uint8_t* alpha = QelStandinImageAlphaPixels(image);
        const uint8_t* pixels = QelStandinImagePixels(image);
        if (alpha && pixels) {
            out.alpha.a.assign(alpha, alpha + size_t(info.width) * info.height);
            for (int r = 0; r < info.height; ++r) {
                const uint8_t* row = pixels + size_t(r) * size_t(info.stride);
                out.bgr.insert(out.bgr.end(), row, row + size_t(info.width) * 3);
            }
        }
        Qel0Release(image);
        return out;
    }

    // Which face's box, if any, the rendering holds.
    std::string BoxIn(const Alpha& rendered, const wchar_t* face) {
        std::vector<const wchar_t*> faces(std::begin(kFaces), std::end(kFaces));
        faces.push_back(face);
        for (const wchar_t* f : faces) {
            Alpha box = MissingGlyphBox(f);
            if (box.Ink() > 0 && rendered.Find(box) >= 0) {
                char name[64];
                snprintf(name, sizeof(name), "%ls", f);
                return name;
            }
        }
        return "";
    }

protected:
    CVelAddText* m_plugin = nullptr;
    long m_liveObjects = 0;
};

bool IsMark(wchar_t c) {
    WORD type = 0;
    GetStringTypeW(CT_CTYPE3, &c, 1, &type);
    return (type & (C3_NONSPACING | C3_VOWELMARK)) != 0;
}

// Every fallback face is on this system (scripts/setup installs them and the
// bench makes them visible to Wine): a missing one would draw boxes.
TEST(FallbackFaces, AllPresent) {
    HDC dc = CreateCompatibleDC(nullptr);
    for (const wchar_t* face : kFaces) {
        HFONT font = CreateFontW(-kSize, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_ONLY_PRECIS,
                                 CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, face);
        HGDIOBJ old = SelectObject(dc, font);
        wchar_t got[LF_FACESIZE] = {};
        GetTextFaceW(dc, LF_FACESIZE, got);
        if (wcscmp(face, L"Arial") != 0) {
            EXPECT_STREQ(got, face);
        }
        SelectObject(dc, old);
        DeleteObject(font);
    }
    DeleteDC(dc);
}

// Each text shows ink for each of its characters and no missing-glyph box;
// where letters do not join or combine, the line holds all the ink its
// characters have alone.
TEST_F(Scripts, EveryCharacterHasInkAndNoneIsABox) {
    const struct {
        const char* what;
        const wchar_t* text;
        const wchar_t* face;
        bool shapesChange;  // joining or conjuncts: letters alone look otherwise
    } cases[] = {
        {"Han", L"日本語中文", L"Arial", false},
        {"Kana", L"ひらがなカタカナ", L"Arial", false},
        {"Hangul", L"한국어", L"Arial", false},
        {"Hebrew", L"שלום עולם", L"Arial", false},
        {"Arabic", L"مرحبا بالعالم", L"Arial", true},
        {"Greek and Cyrillic", L"Ελληνικά Русский", L"Arial", false},
        {"Devanagari", L"हिन्दी", L"Arial", true},
        {"Thai", L"ภาษาไทย", L"Arial", true},
        {"symbols", L"★♥✓→∑", L"Arial", false},
        {"emoji, surrogate pairs", L"😀🎉👍", L"Arial", false},
        {"mixed left-to-right and right-to-left", L"Grüße 日本 שלום مرحبا 😀", L"Arial", true},
        {"combining marks", L"e\u0301a\u0308o\u0323", L"Arial", true},
        {"a face the system does not have", L"Hello 日本 שלום", L"No Such Face 4711", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Alpha line = Render(c.text, c.face);
        ASSERT_GT(line.Ink(), 0);
        EXPECT_EQ(BoxIn(line, c.face), "") << "a missing-glyph box in the line";
        long alone = 0;
        std::wstring text = c.text;
        for (size_t i = 0; i < text.size(); ++i) {
            size_t units = IS_HIGH_SURROGATE(text[i]) ? 2 : 1;
            std::wstring ch = text.substr(i, units);
            i += units - 1;
            if (ch == L" " || IsMark(ch[0])) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "character at " << i);
            Alpha one = Render(ch, c.face);
            EXPECT_GT(one.Ink(), kSize / 2) << "no ink";
            EXPECT_EQ(BoxIn(one, c.face), "") << "drawn as a missing-glyph box";
            alone += one.Ink();
        }
        if (!c.shapesChange) {
            EXPECT_GE(line.Ink(), alone * 98 / 100) << "characters missing from the line";
        }
    }
}

// Right-to-left runs in visual order: in a left-to-right line the Hebrew
// word reads from the right; a line whose first strong character is Hebrew
// reads right to left as a whole.
TEST_F(Scripts, RightToLeftRunsInVisualOrder) {
    Alpha shin = Render(L"ש").Cropped();
    Alpha finalMem = Render(L"ם").Cropped();
    Alpha a = Render(L"a").Cropped();
    Alpha z = Render(L"z").Cropped();
    const struct {
        const char* what;
        const wchar_t* text;
        std::vector<const Alpha*> leftToRight;
    } cases[] = {
        {"Hebrew alone", L"שלום", {&finalMem, &shin}},
        {"Hebrew inside a left-to-right line", L"abc שלום xyz", {&a, &finalMem, &shin, &z}},
        {"a line that starts right-to-left", L"שלום abc xyz", {&a, &z, &finalMem, &shin}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Alpha line = Render(c.text);
        int previous = -1;
        for (size_t i = 0; i < c.leftToRight.size(); ++i) {
            int x = line.Find(*c.leftToRight[i]);
            ASSERT_GE(x, 0) << "letter " << i << " not found";
            EXPECT_GT(x, previous) << "letter " << i << " out of visual order";
            previous = x;
        }
    }
}

// Arabic letters join: four behs in a row take their initial, medial and
// final forms, narrower than four isolated ones, and their ink runs on
// without a gap.
TEST_F(Scripts, ArabicLettersJoin) {
    const struct {
        const wchar_t* word;
        const wchar_t* letters;
    } cases[] = {{L"بببب", L"بببب"}, {L"مرحبا", L"مرحبا"}};
    for (const auto& c : cases) {
        Alpha word = Render(c.word);
        RECT w = word.InkBox();
        long isolated = 0;
        for (const wchar_t* p = c.letters; *p; ++p) {
            RECT r = Render(std::wstring(1, *p)).InkBox();
            isolated += r.right - r.left;
        }
        EXPECT_LT((w.right - w.left) * 100, isolated * 85) << "letters not in their joined forms";
    }
    Alpha behs = Render(L"بببب");
    RECT r = behs.InkBox();
    for (int x = r.left; x < r.right; ++x) {
        bool ink = false;
        for (int y = r.top; y < r.bottom && !ink; ++y) {
            ink = behs.At(x, y) > 0;
        }
        ASSERT_TRUE(ink) << "a gap at column " << x << ": letters do not connect";
    }
}

// A combining mark sits on its base: the pair is no wider than the base
// letter's ink plus the mark's overhang, and reaches above (acute) or below
// (dot) the letter.
TEST_F(Scripts, MarksSitOnTheirBases) {
    RECT e = Render(L"e").InkBox();
    RECT acute = Render(L"e\u0301").InkBox();
    RECT dot = Render(L"e\u0323").InkBox();
    int ew = e.right - e.left;
    EXPECT_LE(acute.right - acute.left, ew + kSize / 16);
    EXPECT_LE(dot.right - dot.left, ew + kSize / 16);
    int eh = e.bottom - e.top;
    EXPECT_GT(acute.bottom - acute.top, eh + kSize / 10) << "no accent above";
    EXPECT_GT(dot.bottom - dot.top, eh + kSize / 16) << "no dot below";
}

// Thai and Lao texts whose item starts without a base: a mark first (at the
// start of the text or after a letter of another script), marks alone, SARA
// AM first; and bases with marks the face has no form for: two in the same
// place, more than a syllable has. Shapers have been seen to write outside
// their buffers on these (the heap-checked run of this program would crash);
// each must draw its letters and marks, none as a missing-glyph box.
TEST_F(Scripts, ThaiAndLaoWithoutABaseFirst) {
    const std::wstring manyMarks = L"\u0E01" + std::wstring(25, L'\u0E48') + L"\u0E32";
    const struct {
        const char* what;
        std::wstring text;
    } cases[] = {
        {"a Thai mark first", L"\u0E34\u0E48\u0E01\u0E32"},
        {"Thai marks alone", L"\u0E34\u0E48\u0E39"},
        {"SARA AM first", L"\u0E33\u0E01\u0E32"},
        {"a Thai mark after a Latin letter", L"a\u0E34\u0E01"},
        {"a Thai mark after a Hebrew letter", L"\u05E9\u0E48\u0E01"},
        {"a Lao mark first", L"\u0EB4\u0E81\u0EB2"},
        {"two Thai tone marks on one base", L"\u0E01\u0E48\u0E49\u0E32"},
        {"two Lao vowels above one base", L"\u0E81\u0EB4\u0EB5\u0EB2"},
        {"a Thai base with 25 marks", manyMarks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Alpha line = Render(c.text);
        EXPECT_EQ(BoxIn(line, L"Arial"), "") << "a missing-glyph box in the line";
        ASSERT_GT(line.Ink(), 0);
        // The marks are drawn: the line has more ink than its other letters.
        std::wstring others;
        for (wchar_t ch : c.text) {
            if (!IsMark(ch)) {
                others += ch;
            }
        }
        if (!others.empty() && others != c.text) {
            EXPECT_GT(line.Ink(), Render(others).Ink()) << "marks not drawn";
        }
    }
}

// Marks that start a shaping call without their base (at the start of a line,
// or cut from a base of another face): a shaper that writes outside its
// buffers on them crashes the heap-checked run of this program; here each
// line must at least draw.
TEST_F(Scripts, MarksWithoutABaseInOtherScripts) {
    const struct {
        const char* what;
        std::wstring text;
    } cases[] = {
        {"a Phags-pa letter, a Latin letter, then a combining acute", L"\uA841j\u0301"},
        {"the same inside a line", L"qOniBI4\uA841j\u0301\uF57E8Xh\u9571\u869Fh"},
        {"a Phags-pa letter then a combining acute", L"\uA841\u0301"},
        {"a combining acute alone", L"\u0301"},
        {"a Devanagari vowel sign first", L"\u093F\u0915"},
        {"a Khmer vowel sign first", L"\u17B6\u1780"},
        {"a Tibetan vowel sign first", L"\u0F71\u0F40"},
        {"an Arabic mark first", L"\u064E\u0628"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_GT(Render(c.text).Ink(), 0);
    }
}

// Fallback faces stand on the text's baseline at the text's size: between
// two H, the ideograph's ink lies exactly where GDI puts it for Droid Sans
// Fallback at the same character height on the same baseline.
TEST_F(Scripts, FallbackSharesTheBaselineAtTheSameSize) {
    Alpha h = Render(L"H").Cropped();
    Alpha line = Render(L"H日H");
    RECT ink = line.InkBox();
    GLYPHMETRICS gh = MetricsOf(L"Arial", L"H");
    GLYPHMETRICS gj = MetricsOf(L"Droid Sans Fallback", L"日");
    // H's ink bottom row is the baseline less its origin's height above it.
    int hLeft = line.Find(h);
    ASSERT_GE(hLeft, 0);
    int hBottom = -1;
    for (int y = 0; y < line.height; ++y) {
        for (int x = hLeft; x < hLeft + h.width; ++x) {
            if (line.At(x, y)) {
                hBottom = y;
            }
        }
    }
    int baseline = hBottom + 1 + (gh.gmptGlyphOrigin.y - int(gh.gmBlackBoxY));
    // The ideograph's columns: between the two H.
    int from = hLeft + h.width + 2;
    int to = ink.right - h.width - 2;
    int top = line.height;
    int bottom = -1;
    for (int y = 0; y < line.height; ++y) {
        for (int x = from; x < to; ++x) {
            if (line.At(x, y)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    EXPECT_EQ(bottom + 1, baseline - (gj.gmptGlyphOrigin.y - int(gj.gmBlackBoxY))) << "not on the baseline";
    EXPECT_EQ(bottom + 1 - top, int(gj.gmBlackBoxY)) << "not at the text's size";
}

// The known-good form of a text in one face: the glyphs HarfBuzz gives for
// it from the face's own font file (as GetFontData reads it), in visual
// order, drawn by glyph index with GDI's antialiased bitmaps at GDI's
// advances, as the engine's coverage would be. `ids` are the glyph ids, for
// checking against hb-shape.
struct KnownGood {
    std::vector<uint32_t> ids;
    Alpha ink;  // cropped to the ink
};

struct GdiFont {
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font;
    HGDIOBJ old;
    explicit GdiFont(const wchar_t* face)
        : font(CreateFontW(-kSize, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_ONLY_PRECIS,
                           CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face)),
          old(SelectObject(dc, font)) {}
    ~GdiFont() {
        SelectObject(dc, old);
        DeleteObject(font);
        DeleteDC(dc);
    }
};

hb_position_t GdiAdvanceOf(hb_font_t*, void* dc, hb_codepoint_t glyph, void*) {
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GLYPHMETRICS gm = {};
    GetGlyphOutlineW(static_cast<HDC>(dc), glyph, GGO_METRICS | GGO_GLYPH_INDEX, &gm, 0, nullptr, &identity);
    return gm.gmCellIncX * 64;
}

int64_t Pixels(int64_t v64) { return v64 >= 0 ? (v64 + 32) / 64 : -((-v64 + 32) / 64); }

KnownGood ShapeInFace(const std::wstring& text, const wchar_t* face) {
    KnownGood out;
    GdiFont gdi(face);
    DWORD size = GetFontData(gdi.dc, 0, 0, nullptr, 0);
    if (size == GDI_ERROR || size == 0) {
        ADD_FAILURE() << "no font data";
        return out;
    }
    std::vector<char> data(size);
    GetFontData(gdi.dc, 0, 0, data.data(), size);
    hb_blob_t* blob = hb_blob_create(data.data(), size, HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* hbFace = hb_face_create(blob, 0);
    hb_font_t* parent = hb_font_create(hbFace);
    hb_font_set_scale(parent, kSize * 64, kSize * 64);
    hb_font_t* font = hb_font_create_sub_font(parent);
    hb_font_funcs_t* funcs = hb_font_funcs_create();
    hb_font_funcs_set_glyph_h_advance_func(funcs, GdiAdvanceOf, nullptr, nullptr);
    hb_font_set_funcs(font, funcs, gdi.dc, nullptr);
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()), 0, -1);
    hb_buffer_guess_segment_properties(buffer);
    hb_buffer_set_flags(buffer, hb_buffer_flags_t(HB_BUFFER_FLAG_BOT | HB_BUFFER_FLAG_EOT));
    hb_shape(font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);

    Alpha canvas;
    int64_t total = 0;
    for (unsigned g = 0; g < count; ++g) {
        total += positions[g].x_advance;
    }
    canvas.width = int(Pixels(total)) + 4 * kSize;
    canvas.height = 4 * kSize;
    canvas.a.assign(size_t(canvas.width) * size_t(canvas.height), 0);
    const int left = 2 * kSize;
    const int baseline = 2 * kSize;
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    int64_t pen = 0;
    for (unsigned g = 0; g < count; ++g) {
        out.ids.push_back(infos[g].codepoint);
        GLYPHMETRICS gm = {};
        DWORD need = GetGlyphOutlineW(gdi.dc, infos[g].codepoint, GGO_GRAY8_BITMAP | GGO_GLYPH_INDEX, &gm, 0, nullptr,
                                      &identity);
        if (need != GDI_ERROR && need > 0 && gm.gmBlackBoxX > 0) {
            std::vector<uint8_t> levels(need);
            GetGlyphOutlineW(gdi.dc, infos[g].codepoint, GGO_GRAY8_BITMAP | GGO_GLYPH_INDEX, &gm, need, levels.data(),
                             &identity);
            int pitch = (int(gm.gmBlackBoxX) + 3) & ~3;
            int x0 = left + int(Pixels(pen + positions[g].x_offset)) + gm.gmptGlyphOrigin.x;
            int y0 = baseline - int(Pixels(positions[g].y_offset)) - gm.gmptGlyphOrigin.y;
            for (int y = 0; y < int(gm.gmBlackBoxY); ++y) {
                for (int x = 0; x < int(gm.gmBlackBoxX); ++x) {
                    unsigned v = std::min<unsigned>(levels[size_t(y) * pitch + x], 64);
                    unsigned c = (v * 255 + 32) / 64;
                    uint8_t& d = canvas.a[size_t(y0 + y) * size_t(canvas.width) + size_t(x0 + x)];
                    if (c) {
                        d = uint8_t(d ? d + c - (d * c + 127) / 255 : c);
                    }
                }
            }
        }
        pen += positions[g].x_advance;
    }
    out.ink = canvas.Cropped();
    hb_buffer_destroy(buffer);
    hb_font_funcs_destroy(funcs);
    hb_font_destroy(font);
    hb_font_destroy(parent);
    hb_face_destroy(hbFace);
    hb_blob_destroy(blob);
    return out;
}

// Pixels of two coverage pictures that differ by more than a rounding step;
// all of them when the sizes differ.
long Differing(const Alpha& a, const Alpha& b) {
    if (a.width != b.width || a.height != b.height) {
        return long(std::max(a.a.size(), b.a.size()));
    }
    long n = 0;
    for (size_t i = 0; i < a.a.size(); ++i) {
        n += std::abs(int(a.a[i]) - int(b.a[i])) > 2;
    }
    return n;
}

// Texts of many scripts, each in the face the engine takes for it (with no
// face named, and with that face named): drawn exactly as HarfBuzz's glyphs
// for that face (pinned here as `hb-shape --no-glyph-names --no-positions
// FONT TEXT` prints them, in visual order, for the Debian 12 font files;
// scripts/setup installs hb-shape of the same HarfBuzz version), with no
// missing-glyph box, and a property that shows the fault without comparing
// pixels.
TEST_F(Scripts, EachScriptDrawsTheGlyphsHarfBuzzGivesForItsFace) {
    const struct {
        const char* what;
        std::wstring text;
        const wchar_t* face;  // the face the engine draws the text in
        std::vector<uint32_t> ids;
        std::function<void(Scripts* self, const Alpha& line)> property;
    } cases[] = {
        {"Khmer: a coeng with a subscript consonant, a pre-base vowel",
         L"\u1780\u17D2\u1780\u17C1",
         L"Noto Sans Khmer",
         {107, 25, 159},
         [](Scripts* self, const Alpha& line) {
             // The subscript reaches well below the base consonant's own
             // ink, and the vowel sign stands left of the base.
             Alpha ka = self->Render(L"\u1780");
             RECT base = ka.InkBox();
             Alpha kaInk = ka.Cropped();
             int at = line.Find(kaInk);
             ASSERT_GE(at, 0) << "the base consonant is not drawn whole";
             RECT all = line.InkBox();
             EXPECT_GT(all.bottom - base.bottom, kSize / 6) << "no subscript below the base";
             EXPECT_GT(at - all.left, kSize / 6) << "the vowel sign is not before the base";
         }},
        {"Myanmar: a medial ra",
         L"\u1000\u103C",
         L"Noto Sans Myanmar",
         {198, 4},
         [](Scripts* self, const Alpha& line) {
             // The medial wraps its own consonant, from the left: followed by
             // another consonant, that one stays whole at the line's end.
             EXPECT_GT(line.Ink(), 0);
             Alpha ka = self->Render(L"\u1000").Cropped();
             Alpha two = self->Render(L"\u1000\u103C\u1000");
             int at = two.Find(ka);
             ASSERT_GE(at, 0) << "no consonant drawn whole";
             EXPECT_GE(at + ka.width, two.InkBox().right - 1) << "the medial is drawn over the next letter";
         }},
        {"Sinhala: a conjunct with ZWJ",
         L"\u0DC1\u0DCA\u200D\u0DBB\u0DD3",
         L"Noto Sans Sinhala",
         {350, 167},
         [](Scripts* self, const Alpha& line) {
             EXPECT_GE(line.Ink(), self->Render(L"\u0DC1").Ink()) << "the conjunct's glyphs are dropped";
         }},
        {"Devanagari: a half form with ZWJ",
         L"\u0915\u094D\u200D\u0937",
         L"Noto Sans Devanagari",
         {183, 3, 59},
         [](Scripts* self, const Alpha& line) {
             EXPECT_GT(line.Ink(), self->Render(L"\u0937").Ink()) << "the conjunct's glyphs are dropped";
         }},
        {"Arabic: lam, a vowel mark, alef, and the next word",
         L"\u0644\u064E\u0627 \u0628\u0628\u0628\u0628",
         L"Noto Sans Arabic",
         {101, 104, 104, 102, 3, 291, 704},
         [](Scripts* self, const Alpha& line) {
             // The next word's letters keep their joined forms.
             EXPECT_GE(line.Find(self->Render(L"\u0628\u0628\u0628\u0628").Cropped()), 0)
                 << "the next word does not join";
         }},
        {"several combining marks on one base",
         L"e\u0301\u0308",
         L"Noto Sans",
         {171, 2992},
         [](Scripts* self, const Alpha& line) {
             // The diaeresis stands above the acute, not over it.
             RECT acute = self->Render(L"e\u0301", L"Noto Sans").InkBox();
             RECT both = line.InkBox();
             EXPECT_LT(both.top, acute.top - kSize / 12) << "the marks are drawn over each other";
         }},
        {"Tibetan",
         L"\u0F56\u0F7C\u0F51",
         L"Noto Serif Tibetan",
         {27, 1341, 22},
         [](Scripts* self, const Alpha& line) { EXPECT_EQ(self->BoxIn(line, L"Arial"), ""); }},
        {"Vietnamese", L"Vi\u1EC7t", L"Noto Sans", {57, 76, 800, 87}, nullptr},
        // Right-to-left scripts beyond the first plane.
        {"Adlam", L"\U0001E900\U0001E923\U0001E924\U0001E922\U0001E925", L"Noto Sans Adlam",
         {259, 143, 255, 180, 3}, nullptr},
        {"Phoenician",
         L"\U00010903\U00010901\U00010913\U00010909\U0001090C",
         L"Noto Sans Phoenician",
         {18, 15, 25, 7, 9},
         [](Scripts* self, const Alpha& line) {
             // Letters that do not join: the first one read is the rightmost.
             int first = line.Find(self->Render(L"\U00010903").Cropped());
             int last = line.Find(self->Render(L"\U0001090C").Cropped());
             ASSERT_GE(first, 0);
             ASSERT_GE(last, 0);
             EXPECT_GT(first, last) << "drawn left to right";
         }},
        {"Hanifi Rohingya", L"\U00010D00\U00010D01\U00010D02\U00010D03", L"Noto Sans Hanifi Rohingya",
         {25, 30, 34, 39}, nullptr},
        // Scripts no face of the fallback lists has: with no face named,
        // the installed face that covers them.
        {"Mandaic", L"\u084C\u0840\u084D\u0843\u0840\u0849\u0840", L"Noto Sans Mandaic", {9, 60, 7, 24, 78, 7, 73},
         nullptr},
        {"Samaritan", L"\u0814\u080C\u0813\u0809", L"Noto Sans Samaritan", {13, 23, 16, 24}, nullptr},
        {"Yi", L"\uA188\uA320\uA071\uA0B7", L"Noto Sans Yi", {418, 826, 139, 209}, nullptr},
        {"Vai", L"\uA559\uA524", L"Noto Sans Vai", {93, 40}, nullptr},
        {"Javanese", L"\uA997\uA9AE", L"Noto Sans Javanese", {32, 57}, nullptr},
        {"Balinese", L"\u1B29\u1B2E\u1B36", L"Noto Sans Balinese", {47, 52, 60}, nullptr},
        {"Tai Tham", L"\u1A32\u1A3E", L"Noto Sans Tai Tham", {530, 541}, nullptr},
        {"Ol Chiki", L"\u1C5A\u1C5E \u1C6A\u1C64\u1C60\u1C64", L"Noto Sans Ol Chiki", {16, 20, 1, 32, 26, 22, 26},
         nullptr},
        {"Meetei Mayek", L"\uABC3\uABE4\uABC7\uABE9", L"Noto Sans MeeteiMayek", {35, 68, 39, 73}, nullptr},
        {"Runic", L"\u16B1\u16A2\u16BE\u16C5", L"Noto Sans Runic", {22, 7, 35, 42}, nullptr},
        {"Gothic", L"\U00010332\U0001033F\U00010344\U00010339\U00010343\U0001033A", L"Noto Sans Gothic",
         {6, 20, 25, 13, 24, 15}, nullptr},
        {"Egyptian hieroglyphs", L"\U00013000\U00013050\U00013080", L"Noto Sans EgyptHiero", {10, 90, 138}, nullptr},
        {"polytonic Greek",
         L"\u1F00\u03BB\u03AE\u03B8\u03B5\u03B9\u03B1",
         L"Noto Sans",
         {1584, 391, 378, 388, 385, 389, 381},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KnownGood good = ShapeInFace(c.text, c.face);
        EXPECT_EQ(good.ids, c.ids) << "HarfBuzz's glyphs for the face are not the pinned ones";
        // With no face named (the face that has the script draws it) and
        // with its face named.
        for (const wchar_t* named : {L"Arial", c.face}) {
            SCOPED_TRACE(testing::Message() << "face named: " << named);
            Alpha line = Render(c.text, named);
            ASSERT_GT(line.Ink(), 0);
            EXPECT_EQ(BoxIn(line, c.face), "") << "a missing-glyph box in the line";
            Alpha ink = line.Cropped();
            EXPECT_EQ(Differing(ink, good.ink), 0) << "drawn " << ink.width << "x" << ink.height << ", known good "
                                                   << good.ink.width << "x" << good.ink.height;
            if (c.property) {
                c.property(this, line);
            }
        }
    }
}

// Fallback takes the faces of the text's own design family first: after
// Noto Serif a Balinese word and an Armenian one are Noto Serif's, after a
// sans face Noto Sans's.
TEST_F(Scripts, FallbackPrefersTheTextFacesDesignFamily) {
    const struct {
        const char* what;
        const wchar_t* text;
        const wchar_t* named;
        const wchar_t* drawnIn;
    } cases[] = {
        {"Balinese after a serif face", L"\u1B29\u1B2E\u1B36", L"Noto Serif", L"Noto Serif Balinese"},
        {"Balinese after a sans face", L"\u1B29\u1B2E\u1B36", L"Arial", L"Noto Sans Balinese"},
        {"Armenian after a serif face", L"\u0540\u0561\u0575", L"Noto Serif", L"Noto Serif Armenian"},
        {"Armenian after a sans face: the list's DejaVu Sans", L"\u0540\u0561\u0575", L"Arial", L"DejaVu Sans"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Alpha line = Render(c.text, c.named).Cropped();
        ASSERT_GT(line.Ink(), 0);
        EXPECT_EQ(Differing(line, Render(c.text, c.drawnIn).Cropped()), 0);
    }
}

// A face asked for by the name a font list shows (its typographic family,
// its full name, in any case) is the face GDI knows by its family name: the
// text is drawn as with that name, not in the face put in place of one the
// system does not have.
TEST_F(Scripts, FacesAreFoundByEachOfTheirNames) {
    const struct {
        const wchar_t* asked;
        const wchar_t* family;  // GDI's name of the face
        std::wstring text;
    } cases[] = {
        {L"Noto Sans Canadian Aboriginal", L"Noto Sans CanAborig", L"\u1403\u14C4\u1483\u144E\u1450\u1466 Inuktitut"},
        {L"Noto Sans Meetei Mayek", L"Noto Sans MeeteiMayek", L"\uABC3\uABE4\uABC7\uABE9 Meetei"},
        {L"Noto Sans Egyptian Hieroglyphs", L"Noto Sans EgyptHiero", L"\U00013000\U00013050 Egypt"},
        {L"Noto Sans Meetei Mayek Regular", L"Noto Sans MeeteiMayek", L"\uABC3\uABE4 Meetei"},
        {L"noto sans canadian aboriginal", L"Noto Sans CanAborig", L"\u1403\u14C4 Inuktitut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "asked for " << std::string(c.asked, c.asked + wcslen(c.asked)));
        Alpha asked = Render(c.text, c.asked).Cropped();
        ASSERT_GT(asked.Ink(), 0);
        EXPECT_EQ(Differing(asked, Render(c.text, c.family).Cropped()), 0) << "not the face of that name";
        EXPECT_GT(Differing(asked, Render(c.text, L"No Such Face 4711").Cropped()), 0)
            << "drawn as for a face the system does not have";
    }
    // The full name of another style gives that style of the face.
    Alpha bold = RenderColour(L"\uABC3\uABE4 Meetei", L"Noto Sans Meetei Mayek Bold").alpha.Cropped();
    Alpha asBold = RenderColour(L"\uABC3\uABE4 Meetei", L"Noto Sans MeeteiMayek", [](TextSettings* s) {
                       s->nFontStyle |= 1;
                   }).alpha.Cropped();
    EXPECT_EQ(Differing(bold, asBold), 0) << "not the bold face";
}

// The bidirectional levels of a line, per UTF-16 unit, for texts mixing
// right-to-left letters beyond the first plane with Arabic, Latin and
// digits: as GNU FriBidi's own program gives them per character
// (`fribidi --levels --novisual`), both units of a surrogate pair at their
// character's level. The paragraph direction is the first strong
// character's, also when that character is beyond the first plane.
TEST(BidiLevels, AsTheAlgorithmGivesThemPerCharacter) {
    const struct {
        const char* what;
        std::wstring text;
        std::vector<int> levels;  // one per character
    } cases[] = {
        {"Adlam, Arabic and digits in a left-to-right line",
         L"abc \U0001E900\U0001E923\U0001E924\U0001E922\U0001E925 \u0639\u0631\u0628\u064A 123",
         {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2}},
        {"a line that starts with Adlam, then Arabic, digits and Adlam digits",
         L"\U0001E900\U0001E923\U0001E924 \u0639\u0631\u0628 123 \U0001E951\U0001E952",
         {1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1}},
        {"Adlam first, then Latin", L"\U0001E900\U0001E923 abc", {1, 1, 1, 2, 2, 2}},
        {"Phoenician first, Latin and digits", L"\U00010903\U00010901 ab 12", {1, 1, 1, 2, 2, 2, 2, 2}},
        {"digits before the first strong letter, an Adlam one", L"12 \U0001E900", {2, 2, 1, 1}},
        {"an isolate's Adlam letter does not set the paragraph", L"\u2067\U0001E900\u2069 abc", {0, 1, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> expected;
        size_t character = 0;
        for (size_t i = 0; i < c.text.size(); ++i, ++character) {
            ASSERT_LT(character, c.levels.size());
            expected.push_back(c.levels[character]);
            if (IS_HIGH_SURROGATE(c.text[i])) {
                expected.push_back(c.levels[character]);
                ++i;
            }
        }
        ASSERT_EQ(character, c.levels.size());
        std::vector<unsigned char> got(c.text.size(), 0xFF);
        ASSERT_EQ(KyStandinBidiLevels(c.text.data(), int(c.text.size()), got.data()), 1);
        EXPECT_EQ(std::vector<int>(got.begin(), got.end()), expected);
    }
    unsigned char level = 0;
    EXPECT_EQ(KyStandinBidiLevels(nullptr, 1, &level), 0);
    EXPECT_EQ(KyStandinBidiLevels(L"a", -1, &level), 0);
    EXPECT_EQ(KyStandinBidiLevels(L"a", 1, nullptr), 0);
}

// An Adlam word after an Arabic letter stays right to left: its first
// letter is drawn right of its last (Noto Sans Adlam Unjoined keeps each
// letter's own form).
TEST_F(Scripts, AnAdlamWordAfterArabicReadsRightToLeft) {
    const wchar_t* face = L"Noto Sans Adlam Unjoined";
    Alpha first = Render(L"\U0001E900", face).Cropped();
    Alpha last = Render(L"\U0001E925", face).Cropped();
    for (const wchar_t* text : {L"\u0628 \U0001E900\U0001E923\U0001E925", L"ab \U0001E900\U0001E923\U0001E925 12"}) {
        Alpha line = Render(text, face);
        int a = line.Find(first);
        int z = line.Find(last);
        ASSERT_GE(a, 0);
        ASSERT_GE(z, 0);
        EXPECT_GT(a, z) << "the Adlam word is drawn left to right";
    }
}

// A word the text's face lacks a letter of is drawn whole by one fallback
// face (the first of its script's list that has all of it), not patched
// letter by letter; the spaces and the words the face has stay in it.
TEST_F(Scripts, AWordTheFaceLacksALetterOfIsDrawnInOneFace) {
    const struct {
        const char* what;
        const wchar_t* word;
        const wchar_t* fallback;
    } cases[] = {
        {"Vietnamese", L"Vi\u1EC7t", L"Noto Sans"},
        {"Vietnamese with decomposed marks", L"Tie\u0302\u0301ng", L"Noto Sans"},
        {"polytonic Greek", L"\u1F00\u03BB\u03AE\u03B8\u03B5\u03B9\u03B1", L"Noto Sans"},
        {"a Latin word with a rare letter", L"Dra\u0292a", L"Noto Sans"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Alpha word = Render(c.word).Cropped();
        EXPECT_EQ(Differing(word, Render(c.word, c.fallback).Cropped()), 0) << "the word is not in one face";
        // Between two words the face has, the word is the same, and those
        // words are the text's own face's.
        Alpha line = Render(std::wstring(L"ab ") + c.word + L" ab");
        EXPECT_GE(line.Find(word), 0) << "the word changes inside a line";
        EXPECT_GE(line.Find(Render(L"ab").Cropped()), 0) << "the text's own words left its face";
    }
}

// Marks without a base, a lone joiner, a text of marks only: each gives an
// image, and marks are drawn.
TEST_F(Scripts, TextsWithoutABaseGiveAnImage) {
    const struct {
        const char* what;
        const wchar_t* text;
        bool ink;
    } cases[] = {
        {"a lone ZWJ", L"\u200D", false},
        {"a lone ZWNJ", L"\u200C", false},
        {"marks only", L"\u0301\u0308\u0323", true},
        {"a Sinhala conjunct alone", L"\u0DC1\u0DCA\u200D\u0DBB", true},
        {"a Khmer coeng alone", L"\u17D2\u1780", true},
        {"a Myanmar medial alone", L"\u103C", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Picture p = RenderColour(c.text);
        EXPECT_GT(p.alpha.width, 0);
        EXPECT_GT(p.alpha.height, 0);
        if (c.ink) {
            EXPECT_GT(p.alpha.Ink(), 0);
        }
    }
}

// The distinct colours of a picture's fully covered pixels, 4 bits a
// channel, that at least 1/200 of them have.
int ColoursOf(const Scripts::Picture& p) {
    std::map<int, int> counts;
    int covered = 0;
    for (int y = 0; y < p.alpha.height; ++y) {
        for (int x = 0; x < p.alpha.width; ++x) {
            if (p.alpha.At(x, y) == 255) {
                const uint8_t* c = p.At(x, y);
                ++counts[(c[0] >> 4) | ((c[1] >> 4) << 4) | ((c[2] >> 4) << 8)];
                ++covered;
            }
        }
    }
    int n = 0;
    for (const auto& kv : counts) {
        n += kv.second * 200 >= covered;
    }
    return n;
}

// Emoji sequences are one colour picture each (a ZWJ family, a flag, a skin
// tone, a keycap), as wide as one emoji, in more than two colours.
TEST_F(Scripts, EmojiSequencesAreOneColourPicture) {
    const struct {
        const char* what;
        std::wstring text;
    } cases[] = {
        {"a ZWJ family", L"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"},
        {"a flag", L"\U0001F1EF\U0001F1F5"},
        {"a skin tone", L"\U0001F44D\U0001F3FD"},
        {"a keycap", L"1\uFE0F\u20E3"},
        {"an emoji after a word", L"ab \U0001F600"},
    };
    RECT one = Render(L"\U0001F600").InkBox();
    int emojiWidth = one.right - one.left;
    ASSERT_GT(emojiWidth, kSize / 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Picture p = RenderColour(c.text);
        RECT ink = p.alpha.InkBox();
        if (c.text[0] != L'a') {
            EXPECT_LE(ink.right - ink.left, emojiWidth * 5 / 4) << "drawn as several glyphs";
        }
        EXPECT_GT(ColoursOf(p), 2) << "not in colour";
    }
}

// An emoji is drawn in its own colours whatever the text's colour; its
// outline and shadow follow its alpha; it is the same wherever the tiles
// cut it.
TEST_F(Scripts, ColourEmojiKeepTheirColoursAndCastTheirShape) {
    const std::wstring smile = L"\U0001F600";
    Picture red = RenderColour(smile, L"Arial", [](TextSettings* s) { s->crTextColor = RGB(255, 0, 0); });
    Picture blue = RenderColour(smile, L"Arial", [](TextSettings* s) { s->crTextColor = RGB(0, 0, 255); });
    ASSERT_EQ(red.bgr.size(), blue.bgr.size());
    long tinted = 0;
    for (size_t i = 0; i < red.alpha.a.size(); ++i) {
        if (red.alpha.a[i] == 255) {
            tinted += memcmp(&red.bgr[i * 3], &blue.bgr[i * 3], 3) != 0;
        }
    }
    EXPECT_EQ(tinted, 0) << "the text colour tints the emoji";
    EXPECT_GT(ColoursOf(red), 2);

    // The shadow: the emoji's alpha moved by the offset, where the emoji
    // itself is not.
    Picture plain = RenderColour(smile);
    Picture shadowed = RenderColour(smile, L"Arial", [](TextSettings* s) {
        s->nShadowX = 12;
        s->nShadowY = -12;
    });
    RECT e = plain.alpha.InkBox();
    int dx = shadowed.rect.left - plain.rect.left;  // where the plain picture's origin lies in the shadowed one
    int dy = plain.rect.top - shadowed.rect.top;
    long shade = 0;
    long outside = 0;
    for (int y = e.top; y < e.bottom; ++y) {
        for (int x = e.left; x < e.right; ++x) {
            if (plain.alpha.At(x, y) == 255) {
                int sx = x - dx + 12;
                int sy = y + dy + 12;
                bool underEmoji = x + 12 < e.right && y + 12 < e.bottom && plain.alpha.At(x + 12, y + 12) > 0;
                if (!underEmoji && sx >= 0 && sy >= 0 && sx < shadowed.alpha.width && sy < shadowed.alpha.height) {
                    ++outside;
                    shade += shadowed.alpha.At(sx, sy) > 0;
                }
            }
        }
    }
    ASSERT_GT(outside, 50);
    EXPECT_EQ(shade, outside) << "the shadow does not follow the emoji's shape";

    // The outline grows the emoji's alpha by its width on every side.
    Picture outlined =
        RenderColour(smile, L"Arial", [](TextSettings* s) { s->nOption2 = int32_t((4u << 24) | 0xFFFFFF); });
    RECT o = outlined.alpha.InkBox();
    EXPECT_NEAR((o.right - o.left) - (e.right - e.left), 8, 2) << "the outline does not follow the emoji";
    EXPECT_NEAR((o.bottom - o.top) - (e.bottom - e.top), 8, 2);

    // Larger than a tile, and moved across the tile edges by a letter
    // before it: the same pixels.
    auto big = [](TextSettings* s) { s->nFontSize = 400; };
    Picture a = RenderColour(smile, L"Arial", big);
    Picture b = RenderColour(L"i" + smile, L"Arial", big);
    ASSERT_GT(a.alpha.width, 256);
    RECT ea = a.alpha.InkBox();
    RECT eb = b.alpha.InkBox();
    int mx = eb.right - ea.right;
    int my = eb.bottom - ea.bottom;
    ASSERT_NE(mx % 256, 0);
    long seams = 0;
    for (int y = ea.top; y < ea.bottom; ++y) {
        for (int x = ea.left; x < ea.right; ++x) {
            seams += a.alpha.At(x, y) != b.alpha.At(x + mx, y + my) || memcmp(a.At(x, y), b.At(x + mx, y + my), 3) != 0;
        }
    }
    EXPECT_EQ(seams, 0) << "the emoji changes where the tiles cut it";
}

}  // namespace
