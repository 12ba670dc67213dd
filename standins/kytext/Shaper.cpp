#include "standins/kytext/Shaper.h"

#include <limits.h>
#include <usp10.h>

#include <fribidi.h>

#include <algorithm>

#include "standins/kytext/kytext_standin.h"

namespace kytext {

namespace {

inline void DestroyHbBuffer(hb_buffer_t* buffer) { hb_buffer_destroy(buffer); }
using UniqueHbBuffer = UniqueHandle<hb_buffer_t*, &DestroyHbBuffer>;

// A character with the marks, joiners and selectors that go with it.
struct Cluster {
    int begin;
    int end;
    bool common;  // a space, punctuation, a digit or a control: takes the face around it
    bool emoji;   // an emoji, or a sequence that asks for an emoji picture
    hb_script_t script;
    int face;
};

// A stretch of one direction, script and face: text[begin, end).
struct Run {
    int begin;
    int end;
    int face;
    hb_script_t script;
};

// A shaped run: its glyphs in visual order, positions from the run's start
// in 1/64 pixel.
struct ShapedRun {
    int face = 0;
    bool byCharacter = false;
    struct Item {
        uint32_t index;
        int64_t x;  // pen and offset, 1/64 pixel
        int64_t y;  // offset upward, 1/64 pixel
        bool hidden;
    };
    std::vector<Item> glyphs;
    int64_t advance = 0;  // 1/64 pixel
};

uint32_t CodepointAt(const wchar_t* text, int i, int end, int* units) {
    wchar_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < end) {
        wchar_t d = text[i + 1];
        if (d >= 0xDC00 && d <= 0xDFFF) {
            *units = 2;
            return 0x10000u + ((uint32_t(c) - 0xD800u) << 10) + (uint32_t(d) - 0xDC00u);
        }
    }
    *units = 1;
    return c;
}

// Whether the character at i goes with the one before it: a combining mark
// (enclosing ones too, as a keycap's), an ignorable, or an emoji skin tone.
bool Attaches(uint32_t cp, WORD ctype3) {
    if (cp > 0xFFFF) {
        // GetStringTypeW classes UTF-16 units: beyond the first plane the
        // character's own category says whether it is a mark.
        hb_unicode_general_category_t category = hb_unicode_general_category(hb_unicode_funcs_get_default(), cp);
        if (category == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
            category == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
            category == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK) {
            return true;
        }
    }
    return (ctype3 & (C3_NONSPACING | C3_VOWELMARK)) != 0 || IsIgnorable(cp) || (cp >= 0x20DD && cp <= 0x20E4) ||
           (cp >= 0x1F3FB && cp <= 0x1F3FF);
}

// Characters that any face may draw: they keep the face of the text around
// them, so that a run of one script is not cut at every space.
bool IsCommon(uint32_t cp, WORD ctype1) {
    return cp < 0x20 || (cp < 0x10000 && (ctype1 & (C1_SPACE | C1_PUNCT | C1_DIGIT | C1_CNTRL)) != 0);
}

bool IsRealScript(hb_script_t script) {
    return script != HB_SCRIPT_COMMON && script != HB_SCRIPT_INHERITED && script != HB_SCRIPT_UNKNOWN &&
           script != HB_SCRIPT_INVALID;
}

int64_t PixelsOf(int64_t v64) { return v64 >= 0 ? (v64 + 32) / 64 : -((-v64 + 32) / 64); }

// The language texts are shaped for: the user's locale (some faces draw
// some letters by language).
hb_language_t UserLanguage() {
    static hb_language_t language = [] {
        wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
        char ascii[LOCALE_NAME_MAX_LENGTH] = {};
        if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) > 0) {
            for (int i = 0; i < LOCALE_NAME_MAX_LENGTH - 1 && name[i] && name[i] < 0x80; ++i) {
                ascii[i] = char(name[i]);
            }
        }
        return ascii[0] ? hb_language_from_string(ascii, -1) : HB_LANGUAGE_INVALID;
    }();
    return language;
}

// The clusters of text[begin, end), with their scripts resolved: a common
// or inherited character takes the script before it, or, at the start, the
// first one after it.
void MakeClusters(const wchar_t* text, int begin, int end, const std::vector<WORD>& ctype1,
                  const std::vector<WORD>& ctype3, std::vector<Cluster>* clusters, std::vector<uint32_t>* codepoints,
                  std::vector<size_t>* firstCodepoint) {
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
    clusters->clear();
    codepoints->clear();
    firstCodepoint->clear();
    int i = begin;
    while (i < end) {
        int units = 1;
        int start = i;
        size_t first = codepoints->size();
        uint32_t base = CodepointAt(text, i, end, &units);
        codepoints->push_back(base);
        i += units;
        while (i < end) {
            uint32_t next = CodepointAt(text, i, end, &units);
            if (!Attaches(next, ctype3[size_t(i)])) {
                break;
            }
            codepoints->push_back(next);
            i += units;
        }
        const uint32_t* cps = codepoints->data() + first;
        size_t count = codepoints->size() - first;
        bool emoji = IsEmojiSequence(cps, count) || ClassOf(base) == ScriptClass::Emoji;
        bool common = !emoji && IsCommon(base, ctype1[size_t(start)]);
        clusters->push_back(Cluster{start, i, common, emoji, hb_unicode_script(unicode, base), 0});
        firstCodepoint->push_back(first);
    }
    firstCodepoint->push_back(codepoints->size());
    hb_script_t last = HB_SCRIPT_INVALID;
    for (Cluster& c : *clusters) {
        if (IsRealScript(c.script)) {
            last = c.script;
        } else {
            c.script = last;
        }
    }
    hb_script_t next = HB_SCRIPT_COMMON;
    for (size_t k = clusters->size(); k-- > 0;) {
        Cluster& c = (*clusters)[k];
        if (c.script == HB_SCRIPT_INVALID) {
            c.script = next;
        } else {
            next = c.script;
        }
    }
}

// Gives every cluster its face: each word (letters of one script, or emoji,
// between spaces and punctuation) the first face that has all of it, a word
// no face has whole the first face for each character; then spaces,
// punctuation and digits the face before them, or after them, when that
// face has them.
void ChooseFaces(const std::vector<uint32_t>& codepoints, const std::vector<size_t>& firstCodepoint,
                 FontFallback& fonts, std::vector<Cluster>* clusters) {
    std::vector<Cluster>& cs = *clusters;
    const size_t n = cs.size();
    auto cpsOf = [&](size_t k) { return codepoints.data() + firstCodepoint[k]; };
    auto countOf = [&](size_t k, size_t to) { return firstCodepoint[to] - firstCodepoint[k]; };
    for (size_t k = 0; k < n;) {
        if (cs[k].common) {
            ++k;
            continue;
        }
        size_t to = k + 1;
        bool sequence = IsEmojiSequence(cpsOf(k), countOf(k, k + 1));
        while (to < n && !cs[to].common && cs[to].script == cs[k].script && cs[to].emoji == cs[k].emoji) {
            sequence = sequence || IsEmojiSequence(cpsOf(to), countOf(to, to + 1));
            ++to;
        }
        ScriptClass script = cs[k].emoji ? ScriptClass::Emoji : ClassOf(cpsOf(k), countOf(k, k + 1));
        int face = fonts.FaceForWord(cpsOf(k), countOf(k, to), script, sequence);
        for (size_t j = k; j < to; ++j) {
            cs[j].face = face >= 0 ? face : fonts.FaceFor(cpsOf(j), countOf(j, j + 1));
        }
        k = to;
    }
    // An emoji face's spaces are as wide as its pictures: spaces and
    // punctuation next to emoji take the face of the text around them.
    int nextFace = -1;
    std::vector<int> after(n, -1);  // the face of the next word that is not emoji
    for (size_t k = n; k-- > 0;) {
        after[k] = nextFace;
        if (!cs[k].common && !cs[k].emoji) {
            nextFace = cs[k].face;
        }
    }
    int beforeFace = -1;  // the face of the last cluster that is not emoji
    for (size_t k = 0; k < n; ++k) {
        if (!cs[k].common) {
            if (!cs[k].emoji) {
                beforeFace = cs[k].face;
            }
            continue;
        }
        const uint32_t* cps = cpsOf(k);
        size_t count = countOf(k, k + 1);
        if (beforeFace >= 0 && (cps[0] < 0x20 || fonts.Covers(beforeFace, cps, count))) {
            cs[k].face = beforeFace;
        } else if (after[k] >= 0 && (cps[0] < 0x20 || fonts.Covers(after[k], cps, count))) {
            cs[k].face = after[k];
        } else {
            cs[k].face = fonts.FaceFor(cps, count);
        }
        beforeFace = cs[k].face;
    }
}

// Draws a run of a face HarfBuzz cannot read by character, with GDI's
// advances, in visual order.
void PlaceByCharacter(const wchar_t* text, const Run& run, bool rightToLeft, FontFallback& fonts, int64_t tabAdvance,
                      ShapedRun* out) {
    FontFace& face = fonts.Use(run.face);
    std::vector<ShapedRun::Item> items;
    for (int i = run.begin; i < run.end; ++i) {
        wchar_t ch = text[i];
        bool hidden = ch < 0x20 || IsIgnorable(ch) || (ch >= 0xD800 && ch <= 0xDFFF);
        int64_t advance = ch == L'\t' ? tabAdvance * 64
                          : hidden    ? 0
                                      : int64_t(face.GlyphAt(fonts.Dc(), ch, true)->advance) * 64;
        items.push_back(ShapedRun::Item{ch, advance, 0, hidden});
    }
    if (rightToLeft) {
        std::reverse(items.begin(), items.end());
    }
    int64_t pen = 0;
    for (ShapedRun::Item& item : items) {
        int64_t advance = item.x;
        item.x = pen;
        pen += advance;
        out->glyphs.push_back(item);
    }
    out->advance = pen;
    out->byCharacter = true;
}

int ShapeRun(const wchar_t* text, int length, const Run& run, bool rightToLeft, FontFallback& fonts, int64_t tabAdvance,
             hb_buffer_t* buffer, ShapedRun* out) {
    out->face = run.face;
    out->glyphs.clear();
    out->advance = 0;
    out->byCharacter = false;
    hb_font_t* font = fonts.Use(run.face).Shaping();
    if (!font) {
        PlaceByCharacter(text, run, rightToLeft, fonts, tabAdvance, out);
        return 0;
    }
    hb_buffer_clear_contents(buffer);
    // The whole line goes in as context: joining and reordering see the
    // letters next to the run.
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text), length, unsigned(run.begin),
                        run.end - run.begin);
    hb_buffer_set_direction(buffer, rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, run.script);
    hb_buffer_set_language(buffer, UserLanguage());
    unsigned flags = HB_BUFFER_FLAG_DEFAULT;
    if (run.begin == 0) {
        flags |= HB_BUFFER_FLAG_BOT;
    }
    if (run.end == length) {
        flags |= HB_BUFFER_FLAG_EOT;
    }
    hb_buffer_set_flags(buffer, hb_buffer_flags_t(flags));
    hb_shape(font, buffer, nullptr, 0);
    if (!hb_buffer_allocation_successful(buffer)) {
        return kKyErrorNoMemory;
    }
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    out->glyphs.reserve(count);
    int64_t pen = 0;
    for (unsigned g = 0; g < count; ++g) {
        unsigned at = infos[g].cluster;
        wchar_t ch = at < unsigned(length) ? text[at] : L' ';
        int64_t advance = positions[g].x_advance;
        bool hidden = false;
        if (ch == L'\t') {
            advance = tabAdvance * 64;
            hidden = true;
        } else if (ch < 0x20) {
            advance = 0;
            hidden = true;
        }
        out->glyphs.push_back(
            ShapedRun::Item{infos[g].codepoint, pen + positions[g].x_offset, positions[g].y_offset, hidden});
        pen += advance;
    }
    out->advance = pen;
    return 0;
}

}  // namespace

bool BidiLevels(const wchar_t* text, int n, std::vector<unsigned char>* unitLevels) {
    std::vector<FriBidiChar> codepoints;
    std::vector<int> firstUnit;
    codepoints.reserve(size_t(n));
    firstUnit.reserve(size_t(n));
    for (int i = 0; i < n;) {
        int units = 1;
        codepoints.push_back(CodepointAt(text, i, n, &units));
        firstUnit.push_back(i);
        i += units;
    }
    const FriBidiStrIndex count = FriBidiStrIndex(codepoints.size());
    std::vector<FriBidiCharType> types(codepoints.size());
    std::vector<FriBidiBracketType> brackets(codepoints.size());
    std::vector<FriBidiLevel> levels(codepoints.size());
    fribidi_get_bidi_types(codepoints.data(), count, types.data());
    fribidi_get_bracket_types(codepoints.data(), count, types.data(), brackets.data());
    FriBidiParType direction = FRIBIDI_PAR_ON;  // found from the text
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), count, &direction, levels.data()) == 0) {
        return false;
    }
    for (size_t k = 0; k < codepoints.size(); ++k) {
        int end = k + 1 < codepoints.size() ? firstUnit[k + 1] : n;
        for (int u = firstUnit[k]; u < end; ++u) {
            (*unitLevels)[size_t(u)] = static_cast<unsigned char>(levels[k]);
        }
    }
    return true;
}

int ShapeLine(const wchar_t* text, size_t length, FontFallback& fonts, int64_t tabAdvance, ShapedLine* out) {
    out->glyphs.clear();
    out->width = 0;
    if (length == 0) {
        return 0;
    }
    if (length > size_t(INT_MAX / 4)) {
        return kKyErrorTooLarge;
    }
    const int n = static_cast<int>(length);

    std::vector<WORD> ctype1(length, 0);
    std::vector<WORD> ctype3(length, 0);
    GetStringTypeW(CT_CTYPE1, text, n, ctype1.data());
    GetStringTypeW(CT_CTYPE3, text, n, ctype3.data());

    std::vector<BYTE> charLevels(length, 0);
    if (!BidiLevels(text, n, &charLevels)) {
        return kKyErrorNoMemory;
    }
    // A mark, joiner or selector takes its base's level, so that a cluster
    // (an emoji sequence, a keycap) is never cut between two level runs.
    for (int i = 0; i < n;) {
        int units = 1;
        CodepointAt(text, i, n, &units);
        int next = i + units;
        while (next < n) {
            int more = 1;
            uint32_t cp = CodepointAt(text, next, n, &more);
            if (!Attaches(cp, ctype3[size_t(next)])) {
                break;
            }
            for (int u = 0; u < more; ++u) {
                charLevels[size_t(next + u)] = charLevels[size_t(i)];
            }
            next += more;
        }
        i = next;
    }
    struct LevelRun {
        int begin;
        int end;
        BYTE level;
    };
    std::vector<LevelRun> levelRuns;
    for (int i = 0; i < n; ++i) {
        if (!levelRuns.empty() && levelRuns.back().level == charLevels[size_t(i)]) {
            levelRuns.back().end = i + 1;
        } else {
            levelRuns.push_back(LevelRun{i, i + 1, charLevels[size_t(i)]});
        }
    }
    if (levelRuns.empty()) {
        return 0;
    }

    UniqueHbBuffer buffer(hb_buffer_create());
    if (!hb_buffer_allocation_successful(buffer.Get())) {
        return kKyErrorNoMemory;
    }
    // Each level run's runs, shaped, in logical order.
    std::vector<std::vector<ShapedRun>> shaped(levelRuns.size());
    std::vector<BYTE> levels(levelRuns.size());
    std::vector<Cluster> clusters;
    std::vector<uint32_t> codepoints;
    std::vector<size_t> firstCodepoint;
    std::vector<Run> runs;
    for (size_t k = 0; k < levelRuns.size(); ++k) {
        const LevelRun& lr = levelRuns[k];
        levels[k] = lr.level;
        MakeClusters(text, lr.begin, lr.end, ctype1, ctype3, &clusters, &codepoints, &firstCodepoint);
        ChooseFaces(codepoints, firstCodepoint, fonts, &clusters);
        runs.clear();
        auto add = [&runs](int begin, int end, int face, hb_script_t script) {
            if (!runs.empty() && runs.back().face == face && runs.back().script == script) {
                runs.back().end = end;
            } else {
                runs.push_back(Run{begin, end, face, script});
            }
        };
        // A mark the cluster's face lacks is drawn by a face that has it,
        // in a run of its own, rather than as a missing glyph.
        for (const Cluster& c : clusters) {
            int pieceBegin = c.begin;
            int pieceFace = c.face;
            int units = 1;
            CodepointAt(text, c.begin, c.end, &units);  // the base
            for (int i = c.begin + units; i < c.end; i += units) {
                uint32_t mark = CodepointAt(text, i, c.end, &units);
                int face = c.face;
                if (!IsIgnorable(mark) && !fonts.Covers(c.face, &mark, 1)) {
                    int other = fonts.FaceFor(&mark, 1);
                    if (fonts.Covers(other, &mark, 1)) {
                        face = other;
                    }
                }
                if (face != pieceFace) {
                    add(pieceBegin, i, pieceFace, c.script);
                    pieceBegin = i;
                    pieceFace = face;
                }
            }
            add(pieceBegin, c.end, pieceFace, c.script);
        }
        shaped[k].resize(runs.size());
        for (size_t r = 0; r < runs.size(); ++r) {
            int result =
                ShapeRun(text, n, runs[r], (lr.level & 1) != 0, fonts, tabAdvance, buffer.Get(), &shaped[k][r]);
            if (result != 0) {
                return result;
            }
        }
    }

    std::vector<int> visualToLogical(levelRuns.size());
    if (FAILED(ScriptLayout(int(levelRuns.size()), levels.data(), visualToLogical.data(), nullptr))) {
        return kKyErrorNoMemory;
    }
    int64_t pen = 0;  // 1/64 pixel
    for (size_t v = 0; v < levelRuns.size(); ++v) {
        int k = visualToLogical[v];
        if (k < 0 || size_t(k) >= levelRuns.size()) {
            continue;
        }
        std::vector<ShapedRun>& levelRunsShaped = shaped[size_t(k)];
        bool reversed = (levels[size_t(k)] & 1) != 0;  // a right-to-left run's pieces go right to left
        for (size_t r = 0; r < levelRunsShaped.size(); ++r) {
            const ShapedRun& run = levelRunsShaped[reversed ? levelRunsShaped.size() - 1 - r : r];
            for (const ShapedRun::Item& item : run.glyphs) {
                if (!item.hidden) {
                    ShapedGlyph glyph;
                    glyph.face = run.face;
                    glyph.index = item.index;
                    glyph.byCharacter = run.byCharacter;
                    glyph.x = PixelsOf(pen + item.x);
                    glyph.dy = -PixelsOf(item.y);
                    out->glyphs.push_back(glyph);
                }
            }
            pen += run.advance;
        }
    }
    out->width = PixelsOf(pen);
    return 0;
}

}  // namespace kytext
