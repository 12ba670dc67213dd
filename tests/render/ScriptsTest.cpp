// Texts of every script rendered as a host renders them (RenderText through
// VelAddText.dll, the stand-in engine and framework images): each character
// drawn with ink and none as a missing-glyph box, right-to-left runs in
// visual order, Arabic letters joined, marks on their bases, fallback faces
// on the text's baseline at its size.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/StandinChecks.h"
#include "platform/VelAddText.h"
#include "standins/qel/image_api.h"
#include "standins/qel/standin_api.h"

namespace {

const int kSize = 64;

// The faces the engine falls back to, and the text's own.
const wchar_t* const kFaces[] = {L"Arial",           L"Droid Sans Fallback", L"Noto Sans Hebrew",
                                 L"Noto Sans Arabic", L"DejaVu Sans",         L"Symbola",
                                 L"Noto Sans Devanagari", L"Noto Sans Thai", L"NanumGothic"};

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

    Alpha Render(const std::wstring& text, const wchar_t* face = L"Arial") {
        std::wstring copy = text;
        TextSettings s = {};
        s.cbSize = sizeof(s);
        s.pszText = &copy[0];
        wcsncpy(s.szFaceName, face, 31);
        s.nFontSize = kSize;
        s.nShadowPercent = 50;  // no offset: no shadow, so alpha is the glyphs' coverage
        Alpha out;
        FwHandle image = m_plugin->RenderText(&s, 0, 0, 0, 24);
        EXPECT_NE(image, nullptr);
        if (!image) {
            return out;
        }
        QelStandinImageInfo info;
        EXPECT_TRUE(QelStandinImageGetInfo(image, &info));
        out.width = info.width;
        out.height = info.height;
        const uint8_t* alpha = QelStandinImageAlphaPixels(image);
        out.a.assign(alpha, alpha + size_t(info.width) * info.height);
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
// place, more than a syllable has. Shaping these in one call with the
// script's rules corrupts the process heap under Wine (seen in the
// heap-checked run of this program); each must draw its letters and marks,
// none as a missing-glyph box.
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
// or cut from a base of another face) must not reach a script's shaper
// without a base: several of them write outside their own buffers then. The
// heap-checked run of this program sees such a write; here each line must
// at least draw.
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

}  // namespace
