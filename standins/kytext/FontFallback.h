// Fonts of the stand-in text engine: the face a text asks for and the faces
// that draw what it lacks.
//
// The face is found by any of its names: GDI's family name, else the
// typographic family or full name of an installed face (FaceCatalogue.h),
// else the face Wine substitutes for it. A word is drawn by the asked-for
// face (the primary) when that face's character map has all of it;
// otherwise by the first face that has all of it, in this order: the
// faces of the primary's design family (Noto Serif Armenian after Noto
// Serif; not for emoji and CJK), the faces preferred for its script, where
// the choice matters,
//   Han, Kana, Hangul     Droid Sans Fallback, NanumGothic
//   Hebrew                Noto Sans Hebrew, DejaVu Sans
//   Arabic                Noto Sans Arabic, DejaVu Sans
//   emoji                 Noto Color Emoji, Symbola, DejaVu Sans, Noto Sans Symbols, Noto Sans Symbols2
//   symbols               Symbola, DejaVu Sans, Noto Sans Symbols, Noto Sans Symbols2
//   anything else         Noto Sans, DejaVu Sans, the Noto face of the script
// then every other installed face that covers it: the same maker's faces of
// the primary's kind (sans or serif) first, then any of its kind (Noto Sans
// Balinese before Noto Serif Balinese after Arial), then the rest. CJK
// takes its list's faces by script alone: the forms a language wants
// (Japanese, Chinese, Korean) would need the text's language, which a
// record does not carry. Only a word that no face has whole
// is drawn character by character from the first face that has each, and
// when none has it, by the primary (its missing-glyph box). Every face is
// made at the same character height (em size) and style, and all glyphs of
// a line stand on the primary's baseline, so fallback text has the size
// and position the primary's own letters would have. Each face also has a
// HarfBuzz font made from its own font data (GetFontData), which shapes its
// runs and gives its colour bitmaps.
//
// Single-threaded, like the text object that owns it.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <hb.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/unique.h"
#include "standins/kytext/FaceCatalogue.h"

namespace kytext {

// One glyph: its ink bitmap (coverage 0..255, rows top first, `width` bytes
// per row) placed relative to the pen on the baseline, and its advance. A
// colour glyph (an emoji's bitmap) also has its pixels, premultiplied by
// their alpha, which is the coverage: b, g, r, a, 4 bytes a pixel.
struct Glyph {
    int left = 0;  // ink left of the pen
    int top = 0;   // ink top relative to the baseline (negative: above it)
    int width = 0;
    int height = 0;
    int advance = 0;
    std::vector<uint8_t> coverage;
    std::vector<uint8_t> colour;  // empty for a glyph drawn in the text's colour
};

inline void DestroyHbFont(hb_font_t* font) { hb_font_destroy(font); }
using UniqueHbFont = UniqueHandle<hb_font_t*, &DestroyHbFont>;

// The characters a font's character map gives a glyph, as sorted inclusive
// ranges, read from the font's 'cmap' table by HarfBuzz.
class CharacterMap {
public:
    // false when the font has no readable Unicode map.
    bool Load(HDC dc);
    bool Has(uint32_t codepoint) const;
    bool Empty() const { return m_ranges.empty(); }

private:
    CodepointRanges m_ranges;
};

// One font at one size and style.
class FontFace {
public:
    FontFace() = default;
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    // Makes the font and selects it into `dc`. With `exact`, a face that GDI
    // replaces by another one (the system does not have it) is refused.
    // Without `shaping` the face only tells its coverage (no HarfBuzz font).
    bool Open(HDC dc, const wchar_t* face, int size, int style, bool exact, bool shaping = true);

    // Whether the font has a glyph for `codepoint`; `dc` must have this
    // font selected when the map could not be read.
    bool Covers(HDC dc, uint32_t codepoint) const;

    // The glyph with glyph index `index` (or, with `byCharacter`, of that
    // character), rasterised on first use with `dc`, which must have this
    // font selected; a glyph the face has a colour bitmap for is that
    // bitmap, scaled to the size. Valid until the next GlyphAt. Never null.
    const Glyph* GlyphAt(HDC dc, uint32_t index, bool byCharacter);

    HFONT Font() const { return m_font.Get(); }
    // The face's HarfBuzz font at this size (positions in 1/64 pixel, the
    // advances GDI's own, as its glyph bitmaps are hinted to them); null
    // when the font's data could not be read (it is then not shaped). The
    // font must be selected into the device context Open had while it
    // shapes.
    hb_font_t* Shaping() const { return m_shaping.Get(); }
    const TEXTMETRICW& Metrics() const { return m_metrics; }
    const std::wstring& Name() const { return m_name; }
    // The character map, null when it could not be read.
    std::shared_ptr<const CharacterMap> Map() const { return m_map; }

private:
    void Rasterise(HDC dc, uint32_t index, bool byCharacter, Glyph* glyph);
    bool RasteriseColour(uint32_t index, Glyph* glyph);
    static hb_position_t GdiAdvance(hb_font_t* font, void* face, hb_codepoint_t glyph, void* unused);

    HDC m_dc = nullptr;  // borrowed: the device context the face is used with
    UniqueGdiObject<HFONT> m_font;
    UniqueHbFont m_shaping;
    bool m_colourBitmaps = false;  // the face has PNG glyphs (CBDT, sbix)
    TEXTMETRICW m_metrics = {};
    std::wstring m_name;
    std::shared_ptr<const CharacterMap> m_map;
    std::unordered_map<uint64_t, Glyph> m_glyphs;
    size_t m_glyphBytes = 0;
};

// Which fallback list a character takes.
enum class ScriptClass { Cjk, Hebrew, Arabic, Emoji, Symbols, Other };
ScriptClass ClassOf(uint32_t codepoint);
// Which list a character with its marks takes: an emoji sequence (an
// emoji presentation selector, a keycap, a skin tone, tags) takes the emoji
// list whatever its base.
ScriptClass ClassOf(const uint32_t* codepoints, size_t count);
// Whether the character and its marks ask for an emoji picture whatever the
// text's face: an emoji presentation selector, a keycap, a skin tone, tags
// or a regional indicator (flags).
bool IsEmojiSequence(const uint32_t* codepoints, size_t count);
// The list's faces, in order of preference; ends with a null.
const wchar_t* const* FallbackFaces(ScriptClass script);

// Characters that draw nothing and need no glyph of their own (joiners,
// direction marks, variation selectors): they go with the character before.
bool IsIgnorable(uint32_t codepoint);

// The primary face of a text and the fallback faces it needed so far.
class FontFallback {
public:
    FontFallback() = default;
    ~FontFallback();
    FontFallback(const FontFallback&) = delete;
    FontFallback& operator=(const FontFallback&) = delete;

    // Makes `face` at `size` pixels (bit 0 of `style` bold, bit 1 italic)
    // the primary, unless it already is. Fallback faces are made on first
    // need with the same size and style. false when GDI gives no font.
    bool Select(const wchar_t* face, int size, int style);

    // The face that draws a character and the marks that go with it (the
    // first code point is the base): 0, the primary, or a fallback.
    int FaceFor(const uint32_t* codepoints, size_t count);

    // The face that has all the code points of a word (its characters and
    // their marks, `script` its list): the primary, else the first face of
    // the list that has all of them; -1 when none has. With `skipPrimary`
    // the primary is not asked (an emoji sequence wants a picture).
    int FaceForWord(const uint32_t* codepoints, size_t count, ScriptClass script, bool skipPrimary);

    // Whether face `index` has glyphs for all of the code points (ignorable
    // ones need none).
    bool Covers(int index, const uint32_t* codepoints, size_t count);

    // Face `index` (0 the primary), selected into Dc().
    FontFace& Use(int index);
    HDC Dc() const { return m_dc.Get(); }

    int Ascent() const { return m_faces.empty() ? 0 : m_faces[0]->Metrics().tmAscent; }
    int CellHeight() const { return m_faces.empty() ? 0 : m_faces[0]->Metrics().tmHeight; }
    int ExternalLeading() const { return m_faces.empty() ? 0 : m_faces[0]->Metrics().tmExternalLeading; }

private:
    // Index of the fallback face `name`, made on first use; -1 when the
    // system does not have it.
    int Fallback(const std::wstring& name);
    // The first face that has the first `wanted` code points: of the
    // primary's design family (before the list with `designFirst`, else
    // after it), of the script's list `list`, then the other installed
    // faces in Order(); -1 when none has.
    int FirstCovering(const wchar_t* const* list, const uint32_t* codepoints, size_t wanted, bool designFirst);
    int Choose(const uint32_t* codepoints, size_t count);
    // The installed faces in the order fallback tries them for the primary,
    // each with its rank: 0 of the primary's design family, 1 the same
    // maker's of its kind (sans or serif), 2 of its kind, 3 the rest.
    const std::vector<std::pair<int, int>>& Order();
    void Clear();

    UniqueMemoryDC m_dc;
    std::vector<std::unique_ptr<FontFace>> m_faces;
    std::unordered_map<std::wstring, int> m_byName;  // fallback faces by the name they were asked by
    std::shared_ptr<const FaceCatalogue> m_catalogue;  // what Order() was made from
    std::vector<std::pair<int, int>> m_order;  // rank, catalogue index
    std::unordered_map<uint32_t, int> m_faceOf;        // FaceFor of lone characters
    int m_selected = -1;
    std::wstring m_face;
    int m_size = 0;
    int m_style = 0;       // the primary's style: the one asked for, and bold or italic a full name asks for
    int m_askedStyle = 0;  // the style Select was asked for
};

}  // namespace kytext
