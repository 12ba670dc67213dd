#include "standins/kytext/FontFallback.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <hb-ot.h>

#include <algorithm>
#include <map>

#include "standins/kytext/ColourBitmap.h"
#include "standins/kytext/FaceCatalogue.h"

namespace kytext {

namespace {

// Glyph bitmaps kept per font before its cache starts over.
const size_t kGlyphCacheBytes = size_t(64) << 20;

// Faces made by Open with `exact` are looked up in the character-map cache
// by name and style: the map is read once per process.
std::map<std::wstring, std::shared_ptr<const CharacterMap>>& MapCache() {
    static std::map<std::wstring, std::shared_ptr<const CharacterMap>> cache;
    return cache;
}

std::wstring MapKey(const std::wstring& name, int style);

// A face's font data for HarfBuzz: each table read with GetFontData by its
// tag (which works for a font of a collection as for a font file of its
// own) when HarfBuzz first asks for it, through a device context and font
// made for that read alone, and kept. Only the tables shaping and colour
// glyphs need are read (outlines are GDI's).
struct FontTables {
    std::wstring face;
    int style = 0;
    std::map<hb_tag_t, hb_blob_t*> tables;  // null: the font has no such table
    ~FontTables() {
        for (auto& t : tables) {
            hb_blob_destroy(t.second);
        }
    }
};

// GetFontData wants a tag's four bytes in their file order.
DWORD GdiTag(hb_tag_t tag) { return (tag >> 24) | ((tag >> 8) & 0xFF00u) | ((tag << 8) & 0xFF0000u) | (tag << 24); }

// The table `tag` of the font CreateFontW makes from `face` and `style`, or
// null.
hb_blob_t* ReadTable(const std::wstring& face, int style, hb_tag_t tag) {
    UniqueMemoryDC dc(CreateCompatibleDC(nullptr));
    // The height is arbitrary, since a font's tables are the same at any size. Weight and slant do
    // matter: they can select a different font file of the family.
    UniqueGdiObject<HFONT> font(CreateFontW(-64, 0, 0, 0, (style & 1) ? FW_BOLD : FW_NORMAL, (style & 2) ? TRUE : FALSE,
                                            FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_ONLY_PRECIS, CLIP_DEFAULT_PRECIS,
                                            ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.c_str()));
    if (!dc || !font) {
        return nullptr;
    }
    HGDIOBJ previous = SelectObject(dc.Get(), font.Get());
    if (!previous) {
        return nullptr;
    }
    hb_blob_t* blob = nullptr;
    // A call without a buffer returns the table's size, or GDI_ERROR when the font has no such
    // table. Both a missing table and a failed read end as null.
    DWORD size = GetFontData(dc.Get(), GdiTag(tag), 0, nullptr, 0);
    if (size != GDI_ERROR && size > 0) {
        if (char* bytes = static_cast<char*>(malloc(size))) {
            if (GetFontData(dc.Get(), GdiTag(tag), 0, bytes, size) == size) {
                // From here the blob owns the bytes and releases them with free, so they must come
                // from malloc.
                blob = hb_blob_create(bytes, size, HB_MEMORY_MODE_READONLY, bytes, free);
            } else {
                free(bytes);
            }
        }
    }
    SelectObject(dc.Get(), previous);  // the font goes before the device context lets it go
    return blob;
}

hb_blob_t* TableOf(hb_face_t*, hb_tag_t tag, void* user) {
    FontTables* data = static_cast<FontTables*>(user);
    if (tag == 0) {
        return nullptr;  // the whole file: not needed
    }
    // A null entry counts as found, so a table the font lacks is looked for once and not at each
    // request.
    auto found = data->tables.find(tag);
    if (found == data->tables.end()) {
        hb_blob_t* blob = ReadTable(data->face, data->style, tag);
        // Called from inside HarfBuzz: nothing may be thrown through it.
        try {
            found = data->tables.emplace(tag, blob).first;
        } catch (...) {
            return blob;  // not kept: HarfBuzz releases it
        }
    }
    // HarfBuzz releases the reference it is handed, so it gets one of its own while the map keeps
    // another until the tables are destroyed.
    return found->second ? hb_blob_reference(found->second) : nullptr;
}

void DestroyFontTables(void* user) { delete static_cast<FontTables*>(user); }

inline void DestroyHbFace(hb_face_t* face) { hb_face_destroy(face); }
using UniqueHbFace = UniqueHandle<hb_face_t*, &DestroyHbFace>;

// Faces kept for the faces made last, beyond what fonts still in use hold
// (HarfBuzz's fonts keep their face).
const size_t kShapingFaces = 64;

// The HarfBuzz face of the font CreateFontW makes from `face` and `style`,
// made once and kept while among the last used; null when it has no glyphs.
// Borrowed: the cache, or a font made from it, keeps it.
hb_face_t* ShapingFace(const std::wstring& face, int style) {
    struct Entry {
        UniqueHbFace face;
        uint64_t used = 0;
    };
    static std::map<std::wstring, Entry> faces;
    static uint64_t clock = 0;
    std::wstring key = MapKey(face, style);
    auto found = faces.find(key);
    if (found != faces.end()) {
        found->second.used = ++clock;
        return found->second.face.Get();
    }
    // Makes room by dropping the entry with the oldest stamp. That gives up the cache's reference
    // alone; a font made from the face still holds it. A borrowed pointer without such a font may
    // die here, so the caller has to make its font before asking for another face.
    while (faces.size() >= kShapingFaces) {
        auto oldest = faces.begin();
        for (auto it = faces.begin(); it != faces.end(); ++it) {
            if (it->second.used < oldest->second.used) {
                oldest = it;
            }
        }
        faces.erase(oldest);
    }
    Entry& entry = faces[key];
    entry.used = ++clock;
    std::unique_ptr<FontTables> tables(new FontTables());
    tables->face = face;
    tables->style = style;
    // The face takes the tables and destroys them with itself.
    entry.face.Reset(hb_face_create_for_tables(TableOf, tables.release(), DestroyFontTables));
    // The entry stays in the cache with a null face, so a font that cannot be shaped is not tried
    // again while the entry lasts.
    if (hb_face_get_glyph_count(entry.face.Get()) == 0) {
        entry.face.Reset();
    }
    return entry.face.Get();
}

// Whether the system has a fallback face (in a style) and the characters it
// maps: found once per process with a small font, so that choosing a face
// makes a font of the text's size only for a face that is then used.
struct FaceProbe {
    bool exists = false;
    // Null when the face does not exist or its character map could not be read; both choosers pass
    // over such a face.
    std::shared_ptr<const CharacterMap> map;
};

// Only the bold and italic bits count, because the other style bits do not change the font. A face
// "X" with style 3 gives "X|bi", and with style 4 the same "X|r" as style 0.
std::wstring MapKey(const std::wstring& name, int style) {
    return name + ((style & 1) ? L"|b" : L"|r") + ((style & 2) ? L"i" : L"");
}

const FaceProbe& Probe(HDC dc, const wchar_t* face, int style) {
    static std::map<std::wstring, FaceProbe> probes;
    std::wstring key = MapKey(face, style);
    auto found = probes.find(key);
    if (found != probes.end()) {
        return found->second;
    }
    // The entry is made before the face is opened, so a face that is not installed is remembered
    // as missing. The returned reference stays good because map entries do not move and none is
    // erased.
    FaceProbe& probe = probes[key];
    FontFace small;
    if (small.Open(dc, face, 16, style, true, false)) {
        probe.exists = true;
        probe.map = small.Map();
    }
    // `small` is about to be destroyed and GDI does not delete a font that is still selected. The
    // device context is left with the system font, so callers that track the selected face must
    // set m_selected to -1 afterwards.
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    return probe;
}

// Both ends are inclusive. The ranges in the table do not overlap, so the first hit is the only
// one.
struct ScriptRange {
    uint32_t first;
    uint32_t last;
    ScriptClass script;
};

// clang-format off
const ScriptRange kScriptRanges[] = {
    {0x0590, 0x05FF, ScriptClass::Hebrew},  {0x0600, 0x06FF, ScriptClass::Arabic},
    {0x0750, 0x077F, ScriptClass::Arabic},  {0x08A0, 0x08FF, ScriptClass::Arabic},
    {0x1100, 0x11FF, ScriptClass::Cjk},     {0x2190, 0x2BFF, ScriptClass::Symbols},
    {0x2E80, 0x9FFF, ScriptClass::Cjk},     {0xA960, 0xA97F, ScriptClass::Cjk},
    {0xAC00, 0xD7FF, ScriptClass::Cjk},     {0xF900, 0xFAFF, ScriptClass::Cjk},
    {0xFB1D, 0xFB4F, ScriptClass::Hebrew},  {0xFB50, 0xFDFF, ScriptClass::Arabic},
    {0xFE30, 0xFE4F, ScriptClass::Cjk},     {0xFE70, 0xFEFF, ScriptClass::Arabic},
    {0xFF00, 0xFFEF, ScriptClass::Cjk},     {0x1F000, 0x1FAFF, ScriptClass::Emoji},
    {0x20000, 0x3FFFF, ScriptClass::Cjk},
};
// clang-format on

const wchar_t* const kCjkFaces[] = {L"Droid Sans Fallback", L"NanumGothic", nullptr};
// In each of these lists the order is the order of preference, and the closing null ends the loops
// that walk it.
const wchar_t* const kHebrewFaces[] = {L"Noto Sans Hebrew", L"DejaVu Sans", nullptr};
const wchar_t* const kArabicFaces[] = {L"Noto Sans Arabic", L"DejaVu Sans", nullptr};
const wchar_t* const kEmojiFaces[] = {L"Noto Color Emoji",   L"Symbola", L"DejaVu Sans", L"Noto Sans Symbols",
                                      L"Noto Sans Symbols2", nullptr};
// Used for a symbol standing alone. The same symbol followed by U+FE0F counts as an emoji sequence
// and goes through kEmojiFaces instead.
const wchar_t* const kSymbolFaces[] = {L"Symbola", L"DejaVu Sans", L"Noto Sans Symbols", L"Noto Sans Symbols2",
                                       nullptr};
// Serves every script without a list of its own, so one search may pass many faces before a
// character map fits. The probes keep that cheap after the first time.
const wchar_t* const kOtherFaces[] = {L"Noto Sans",
                                      L"DejaVu Sans",
                                      L"Noto Sans Devanagari",
                                      L"Noto Sans Bengali",
                                      L"Noto Sans Gurmukhi",
                                      L"Noto Sans Gujarati",
                                      L"Noto Sans Oriya",
                                      L"Noto Sans Tamil",
                                      L"Noto Sans Telugu",
                                      L"Noto Sans Kannada",
                                      L"Noto Sans Malayalam",
                                      L"Noto Sans Sinhala",
                                      L"Noto Sans Thai",
                                      L"Noto Sans Lao",
                                      L"Noto Sans Khmer",
                                      L"Noto Sans Myanmar",
                                      L"Noto Sans Georgian",
                                      L"Noto Sans Armenian",
                                      L"Noto Sans Ethiopic",
                                      L"Noto Sans Thaana",
                                      L"Noto Sans Syriac",
                                      L"Noto Sans Mongolian",
                                      L"Noto Sans Cherokee",
                                      L"Noto Serif Tibetan",
                                      L"Noto Sans Symbols",
                                      L"Noto Sans Symbols2",
                                      L"Droid Sans Fallback",
                                      L"Symbola",
                                      nullptr};

}  // namespace

// CharacterMap ----------------------------------------------------------------

bool CharacterMap::Load(HDC dc) {
    m_ranges = ReadCoverage(dc);
    return !m_ranges.empty();
}

bool CharacterMap::Has(uint32_t codepoint) const { return RangesHave(m_ranges, codepoint); }

// FontFace --------------------------------------------------------------------

FontFace::~FontFace() = default;

// Makes the font and, on success, leaves it selected in `dc`, which the face goes on using and
// does not own. On failure the earlier font is selected again before the new one is deleted. With
// `exact` a substitute is refused; without it the face GDI picked is accepted.
bool FontFace::Open(HDC dc, const wchar_t* face, int size, int style, bool exact, bool shaping) {
    // Outline fonts only: the glyphs are rasterised from their outlines.
    UniqueGdiObject<HFONT> font(CreateFontW(
        -size, 0, 0, 0, (style & 1) ? FW_BOLD : FW_NORMAL, (style & 2) ? TRUE : FALSE, FALSE, FALSE, DEFAULT_CHARSET,
        OUT_TT_ONLY_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face));
    if (!font) {
        return false;
    }
    HGDIOBJ previous = SelectObject(dc, font.Get());
    wchar_t name[LF_FACESIZE] = {};
    // GDI answers an unknown name with some other font instead of failing, so the name of the font
    // really selected has to be compared.
    if (!previous || !GetTextMetricsW(dc, &m_metrics) || !GetTextFaceW(dc, LF_FACESIZE, name) ||
        (exact && _wcsicmp(name, face) != 0)) {
        SelectObject(dc, previous ? previous : GetStockObject(SYSTEM_FONT));
        return false;
    }
    m_font = std::move(font);
    m_name = name;
    std::wstring key = MapKey(m_name, style);
    auto found = MapCache().find(key);
    if (found != MapCache().end()) {
        m_map = found->second;
    } else {
        auto map = std::make_shared<CharacterMap>();
        if (!map->Load(dc)) {
            map.reset();
        }
        // A map that could not be read is cached as null too; Covers then asks GDI about each
        // character.
        m_map = map;
        MapCache()[key] = m_map;
    }
    m_dc = dc;
    // Without a shaping face the font still opens and m_shaping stays empty.
    if (hb_face_t* shapingFace = shaping ? ShapingFace(m_name, style) : nullptr) {
        UniqueHbFont font(hb_font_create(shapingFace));
        // HarfBuzz positions are in 64ths of a pixel: a size of 20 gives a scale of 1280.
        // GdiAdvance multiplies by the same 64 and RasteriseColour divides by it, so the three
        // must change together.
        hb_font_set_scale(font.Get(), size * 64, size * 64);
        hb_font_set_ppem(font.Get(), unsigned(size), unsigned(size));  // picks the bitmap strike
        m_colourBitmaps = hb_ot_color_has_png(shapingFace) != 0;
        if (m_colourBitmaps) {
            m_shaping = std::move(font);  // bitmaps scale to HarfBuzz's own advances
        } else {
            // Outline glyphs are drawn as GDI hints them, so they advance by
            // GDI's widths; everything else comes from the font's tables.
            static hb_font_funcs_t* const gdiAdvances = [] {
                hb_font_funcs_t* funcs = hb_font_funcs_create();
                hb_font_funcs_set_glyph_h_advance_func(funcs, &FontFace::GdiAdvance, nullptr, nullptr);
                hb_font_funcs_make_immutable(funcs);
                return funcs;
            }();
            // The sub-font takes over just the advance and passes other questions to its parent,
            // which it keeps alive after `font` goes. It also stores `this`, so the face must stay
            // at one address; FontFallback holds its faces by pointer for that.
            m_shaping.Reset(hb_font_create_sub_font(font.Get()));
            hb_font_set_funcs(m_shaping.Get(), gdiAdvances, this, nullptr);
        }
    }
    return true;
}

// Answers with the advance of the cached glyph, rasterising it if it is new, so shaping also fills
// the glyph cache. GDI measures the font selected in m_dc, so this face must be the selected one
// while its text is shaped. An advance of 9 pixels returns 576; a failure returns 0.
hb_position_t FontFace::GdiAdvance(hb_font_t*, void* face, hb_codepoint_t glyph, void*) {
    // Called from inside HarfBuzz: nothing may be thrown through it.
    try {
        FontFace* self = static_cast<FontFace*>(face);
        return hb_position_t(self->GlyphAt(self->m_dc, glyph, false)->advance) * 64;
    } catch (...) {
        return 0;
    }
}

bool FontFace::Covers(HDC dc, uint32_t codepoint) const {
    if (m_map) {
        return m_map->Has(codepoint);
    }
    // GetGlyphIndicesW is asked about a single UTF-16 unit here, so characters above U+FFFF count
    // as not covered when there is no map.
    if (codepoint > 0xFFFF) {
        return false;
    }
    wchar_t c = static_cast<wchar_t>(codepoint);
    WORD glyph = 0xFFFF;
    return GetGlyphIndicesW(dc, &c, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) != GDI_ERROR && glyph != 0xFFFF;
}

const Glyph* FontFace::GlyphAt(HDC dc, uint32_t index, bool byCharacter) {
    // Bit 32 separates the two numberings: character 0x41 has the key 0x100000041, glyph index
    // 0x41 the key 0x41.
    uint64_t key = (uint64_t(byCharacter) << 32) | index;
    auto found = m_glyphs.find(key);
    if (found != m_glyphs.end()) {
        return &found->second;
    }
    // The limit is tested before a glyph is added, so the cache can run over by the last one.
    // Emptying it ends every pointer handed out earlier, so callers must not hold a glyph across a
    // later call that may make a new one.
    if (m_glyphBytes > kGlyphCacheBytes) {
        m_glyphs.clear();
        m_glyphBytes = 0;
    }
    Glyph& glyph = m_glyphs[key];
    // A glyph without a usable colour bitmap falls through to its outline. The entry is kept even
    // when nothing could be drawn, so blank glyphs are not tried again.
    if (byCharacter || !m_colourBitmaps || !RasteriseColour(index, &glyph)) {
        Rasterise(dc, index, byCharacter, &glyph);
    }
    m_glyphBytes += glyph.coverage.size() + glyph.colour.size() + sizeof(Glyph);
    return &glyph;
}

bool FontFace::RasteriseColour(uint32_t index, Glyph* glyph) {
    hb_font_t* font = m_shaping.Get();
    hb_glyph_extents_t extents = {};
    if (!hb_font_get_glyph_extents(font, index, &extents)) {
        return false;
    }
    hb_blob_t* png = hb_ot_color_glyph_reference_png(font, index);
    unsigned length = 0;
    const char* bytes = hb_blob_get_data(png, &length);
    // The bitmap's box at this size, in whole pixels (HarfBuzz scales the
    // strike's metrics to the font's size): y downward from the baseline.
    long left = lround(extents.x_bearing / 64.0);
    // Each edge is rounded by itself and the size taken from the edges. A bearing of 1.5 and a
    // width of 10 pixels give 2 and 12.
    long right = lround((extents.x_bearing + extents.width) / 64.0);
    // HarfBuzz counts upward and gives a negative height, so both signs turn: a bearing of 18 and
    // a height of -20 pixels give top -18 and bottom 2.
    long top = lround(-extents.y_bearing / 64.0);
    long bottom = lround(-(extents.y_bearing + extents.height) / 64.0);
    bool made = length > 0 && right > left && bottom > top &&
                ScaleColourBitmap(reinterpret_cast<const uint8_t*>(bytes), length, int(right - left), int(bottom - top),
                                  &glyph->colour, &glyph->coverage);
    hb_blob_destroy(png);
    // GlyphAt hands the same glyph to Rasterise next, which may return without touching the
    // pixels, so a half-made bitmap must not stay behind.
    if (!made) {
        glyph->colour.clear();
        glyph->coverage.clear();
        return false;
    }
    glyph->left = int(left);
    glyph->top = int(top);
    glyph->width = int(right - left);
    glyph->height = int(bottom - top);
    // Faces with colour bitmaps keep HarfBuzz's own advances, so this call does not come back
    // through GdiAdvance into GlyphAt.
    glyph->advance = int(lround(hb_font_get_glyph_h_advance(font, index) / 64.0));
    return true;
}

// Asks GDI first for the size and then for the pixels. The advance is stored before any early
// return, so a space or a glyph whose pixels cannot be read still moves the pen while its width
// and height stay as they were.
void FontFace::Rasterise(HDC dc, uint32_t index, bool byCharacter, Glyph* glyph) {
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    const UINT how = byCharacter ? 0 : GGO_GLYPH_INDEX;
    GLYPHMETRICS gm = {};
    DWORD need = GetGlyphOutlineW(dc, index, GGO_GRAY8_BITMAP | how, &gm, 0, nullptr, &identity);
    if (need == GDI_ERROR) {
        if (GetGlyphOutlineW(dc, index, GGO_METRICS | how, &gm, 0, nullptr, &identity) != GDI_ERROR) {
            glyph->advance = gm.gmCellIncX;
        }
        return;
    }
    glyph->advance = gm.gmCellIncX;
    size_t width = gm.gmBlackBoxX;
    size_t height = gm.gmBlackBoxY;
    // A glyph 5 pixels wide has rows of 8 bytes in GDI's buffer; the copy below packs them to 5.
    size_t pitch = (width + 3) & ~size_t(3);  // GDI's rows are DWORD aligned
    if (need == 0 || width == 0 || height == 0 || need < pitch * height) {
        return;  // no ink (a space)
    }
    std::vector<uint8_t> levels(need);
    if (GetGlyphOutlineW(dc, index, GGO_GRAY8_BITMAP | how, &gm, need, levels.data(), &identity) == GDI_ERROR) {
        return;
    }
    glyph->left = gm.gmptGlyphOrigin.x;
    // GDI measures the origin upward from the baseline and the glyph's top counts downward, so 12
    // becomes -12.
    glyph->top = -gm.gmptGlyphOrigin.y;
    glyph->width = static_cast<int>(width);
    glyph->height = static_cast<int>(height);
    glyph->coverage.resize(width * height);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* src = levels.data() + y * pitch;
        uint8_t* dst = glyph->coverage.data() + y * width;
        for (size_t x = 0; x < width; ++x) {
            // 65 levels, 0..64.
            unsigned v = src[x] > 64 ? 64u : src[x];
            // Rounds to the nearest step: 0 stays 0, 32 becomes 128 and 64 becomes 255.
            dst[x] = static_cast<uint8_t>((v * 255u + 32u) / 64u);
        }
    }
}

// Scripts ---------------------------------------------------------------------

ScriptClass ClassOf(uint32_t codepoint) {
    for (const ScriptRange& r : kScriptRanges) {
        if (codepoint >= r.first && codepoint <= r.last) {
            return r.script;
        }
    }
    return ScriptClass::Other;
}

const wchar_t* const* FallbackFaces(ScriptClass script) {
    switch (script) {
        case ScriptClass::Cjk:
            return kCjkFaces;
        case ScriptClass::Hebrew:
            return kHebrewFaces;
        case ScriptClass::Arabic:
            return kArabicFaces;
        case ScriptClass::Emoji:
            return kEmojiFaces;
        case ScriptClass::Symbols:
            return kSymbolFaces;
        default:
            return kOtherFaces;
    }
}

// Looks for marks that ask for emoji drawing: a regional indicator in front, or behind the first
// character U+FE0F, the keycap, a skin tone or a tag character. The digit 1 alone is plain text,
// but 1, U+FE0F, U+20E3 is a sequence.
bool IsEmojiSequence(const uint32_t* codepoints, size_t count) {
    if (count > 0 && codepoints[0] >= 0x1F1E6 && codepoints[0] <= 0x1F1FF) {
        return true;  // a regional indicator: half a flag
    }
    for (size_t i = 1; i < count; ++i) {
        uint32_t c = codepoints[i];
        if (c == 0xFE0F || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F)) {
            return true;
        }
    }
    return false;
}

ScriptClass ClassOf(const uint32_t* codepoints, size_t count) {
    if (count == 0) {
        return ScriptClass::Other;
    }
    return IsEmojiSequence(codepoints, count) ? ScriptClass::Emoji : ClassOf(codepoints[0]);
}

// These characters have no picture of their own, such as joiners, direction marks and variation
// selectors. A face that lacks them still counts as covering the text, which avoids a needless
// change of font.
bool IsIgnorable(uint32_t c) {
    return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
           (c >= 0xE0000 && c <= 0xE0FFF);
}

// FontFallback ----------------------------------------------------------------

FontFallback::~FontFallback() {
    Clear();  // the faces go before the device context (a member)
}

void FontFallback::Clear() {
    if (m_dc) {
        SelectObject(m_dc.Get(), GetStockObject(SYSTEM_FONT));
    }
    m_selected = -1;
    m_faces.clear();
    m_byName.clear();
    m_faceOf.clear();
    m_catalogue.reset();
    m_order.clear();
}

bool FontFallback::Select(const wchar_t* face, int size, int style) {
    if (!m_faces.empty() && m_size == size && m_askedStyle == style && m_face == face) {
        return true;
    }
    if (!m_dc) {
        m_dc.Reset(CreateCompatibleDC(nullptr));
        if (!m_dc) {
            return false;
        }
    }
    Clear();
    std::unique_ptr<FontFace> primary(new FontFace());
    // The name as GDI knows it, else as a font list shows it (typographic
    // family, full name), else the face GDI puts in its place.
    bool opened = primary->Open(m_dc.Get(), face, size, style, true);
    int asked = 0;  // the style a full name asks for
    if (!opened) {
        std::wstring family;
        try {
            std::shared_ptr<const FaceCatalogue> catalogue = FaceCatalogue::Current();
            int found = catalogue->Find(face, &asked);
            if (found >= 0) {
                family = catalogue->Faces()[size_t(found)].family;
            }
        } catch (...) {
            family.clear();
        }
        opened = !family.empty() && primary->Open(m_dc.Get(), family.c_str(), size, style | asked, true);
        if (!opened) {
            asked = 0;
        }
    }
    if (!opened && !primary->Open(m_dc.Get(), face, size, style, false)) {
        return false;
    }
    m_faces.push_back(std::move(primary));
    m_selected = 0;
    m_face = face;
    m_size = size;
    m_askedStyle = style;
    m_style = style | asked;  // fallback faces take the primary's style
    return true;
}

FontFace& FontFallback::Use(int index) {
    // An index out of range, including the -1 of FaceForWord, means the primary face. At least one
    // face must exist, so Select has to succeed before this is called.
    if (index < 0 || size_t(index) >= m_faces.size()) {
        index = 0;
    }
    if (index != m_selected) {
        SelectObject(m_dc.Get(), m_faces[size_t(index)]->Font());
        m_selected = index;
    }
    return *m_faces[size_t(index)];
}

bool FontFallback::Covers(int index, const uint32_t* codepoints, size_t count) {
    FontFace& face = Use(index);
    for (size_t i = 0; i < count; ++i) {
        if (!IsIgnorable(codepoints[i]) && !face.Covers(m_dc.Get(), codepoints[i])) {
            return false;
        }
    }
    return true;
}

int FontFallback::Fallback(const std::wstring& name) {
    auto found = m_byName.find(name);
    if (found != m_byName.end()) {
        return found->second;
    }
    int index = -1;
    std::unique_ptr<FontFace> face(new FontFace());
    if (face->Open(m_dc.Get(), name.c_str(), m_size, m_style, true)) {
        m_faces.push_back(std::move(face));
        index = static_cast<int>(m_faces.size() - 1);
    }
    m_selected = -1;  // Open selected its own font
    m_byName[name] = index;
    return index;
}

namespace {

// Whether the faces of the primary's design family come before the
// script's own list: not for emoji (a colour face first) and CJK (the
// list's faces have the forms of the languages they are for).
bool DesignFirst(ScriptClass script) { return script != ScriptClass::Emoji && script != ScriptClass::Cjk; }

// The first word of a name ("Noto" of "Noto Sans Adlam").
std::wstring FirstWord(const std::wstring& name) { return name.substr(0, name.find(L' ')); }

const std::wstring& DesignName(const CatalogueFace& face) {
    return face.typographic.empty() ? face.family : face.typographic;
}

bool HasAll(const CodepointRanges& coverage, const uint32_t* codepoints, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!IsIgnorable(codepoints[i]) && !RangesHave(coverage, codepoints[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

const std::vector<std::pair<int, int>>& FontFallback::Order() {
    if (m_catalogue || m_faces.empty()) {
        return m_order;
    }
    m_catalogue = FaceCatalogue::Current();
    const std::vector<CatalogueFace>& faces = m_catalogue->Faces();
    int primary = m_catalogue->FindFamily(m_faces[0]->Name());
    std::wstring design = primary >= 0 ? DesignName(faces[size_t(primary)]) : m_faces[0]->Name();
    bool serif = primary >= 0 ? faces[size_t(primary)].serif : false;
    std::wstring maker = FirstWord(design);
    std::wstring family = design + L" ";
    // 0: of the primary's design family (its name and more), 1: the same
    // maker's faces of its kind, 2: faces of its kind, 3: the rest.
    std::vector<std::pair<int, int>> ranked;
    for (size_t i = 0; i < faces.size(); ++i) {
        if (int(i) == primary) {
            continue;
        }
        const std::wstring& name = DesignName(faces[i]);
        int rank = 3;
        if (name.compare(0, family.size(), family) == 0) {
            rank = 0;
        } else if (faces[i].serif == serif) {
            rank = FirstWord(name) == maker ? 1 : 2;
        }
        ranked.push_back({rank, int(i)});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [&faces](const std::pair<int, int>& a, const std::pair<int, int>& b) {
        if (a.first != b.first) {
            return a.first < b.first;
        }
        return faces[size_t(a.second)].family < faces[size_t(b.second)].family;
    });
    m_order = std::move(ranked);
    return m_order;
}

int FontFallback::FirstCovering(const wchar_t* const* list, const uint32_t* codepoints, size_t wanted,
                                bool designFirst) {
    // The catalogue is made on first need: a word one of the list's faces
    // has (emoji, CJK) never asks for it.
    auto fromCatalogue = [&](bool designFamily) {
        for (const auto& ranked : Order()) {
            if ((ranked.first == 0) != designFamily) {
                continue;
            }
            const CatalogueFace& face = m_catalogue->Faces()[size_t(ranked.second)];
            if (HasAll(*face.coverage, codepoints, wanted)) {
                int index = Fallback(face.family);
                if (index > 0) {
                    return index;
                }
            }
        }
        return -1;
    };
    if (designFirst) {
        int index = fromCatalogue(true);
        if (index > 0) {
            return index;
        }
    }
    for (const wchar_t* const* name = list; *name; ++name) {
        const FaceProbe& probe = Probe(m_dc.Get(), *name, m_style);
        m_selected = -1;  // the probe used the DC
        if (!probe.exists || !probe.map) {
            continue;
        }
        bool all = true;
        for (size_t i = 0; i < wanted && all; ++i) {
            all = IsIgnorable(codepoints[i]) || probe.map->Has(codepoints[i]);
        }
        if (all) {
            int index = Fallback(*name);
            if (index > 0) {
                return index;
            }
        }
    }
    if (!designFirst) {
        int index = fromCatalogue(true);
        if (index > 0) {
            return index;
        }
    }
    return fromCatalogue(false);
}

// Remembers answers for single characters, including 0 when no face was found; Clear forgets them.
// Longer clusters are worked out each time, though the probes and opened faces they use are kept.
int FontFallback::FaceFor(const uint32_t* codepoints, size_t count) {
    if (count == 1) {
        auto known = m_faceOf.find(codepoints[0]);
        if (known != m_faceOf.end()) {
            return known->second;
        }
        int face = Choose(codepoints, count);
        m_faceOf[codepoints[0]] = face;
        return face;
    }
    return Choose(codepoints, count);
}

int FontFallback::FaceForWord(const uint32_t* codepoints, size_t count, ScriptClass script, bool skipPrimary) {
    if (m_faces.empty() || count == 0) {
        return 0;
    }
    if (!skipPrimary && Covers(0, codepoints, count)) {
        return 0;
    }
    return FirstCovering(FallbackFaces(script), codepoints, count, DesignFirst(script));
}

int FontFallback::Choose(const uint32_t* codepoints, size_t count) {
    if (m_faces.empty() || count == 0) {
        return 0;
    }
    bool emoji = IsEmojiSequence(codepoints, count);
    if (!emoji && Covers(0, codepoints, count)) {
        return 0;
    }
    ScriptClass script = ClassOf(codepoints, count);
    // A face with every mark of the cluster first, else one with its base.
    for (size_t wanted : {count, size_t(1)}) {
        int index = FirstCovering(FallbackFaces(script), codepoints, wanted, DesignFirst(script));
        if (index > 0) {
            return index;
        }
    }
    return 0;
}

}  // namespace kytext
