#include "standins/kytext/Shaper.h"

#include <limits.h>

#include "standins/kytext/kytext_standin.h"

namespace kytext {

namespace {

// A stretch of one item drawn with one face: text[begin, end).
struct Run {
    int begin;
    int end;
    int face;
    bool plain = false;  // shaped as plain characters, without the script's rules
};

struct ShapedRun {
    int face = 0;
    bool byCharacter = false;
    std::vector<WORD> glyphs;
    std::vector<int> advances;
    std::vector<GOFFSET> offsets;
    std::vector<bool> hidden;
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

// Whether the character at i goes with the one before it: a combining mark,
// an ignorable, or an emoji skin tone.
bool Attaches(uint32_t cp, WORD ctype3) {
    return (ctype3 & (C3_NONSPACING | C3_VOWELMARK)) != 0 || IsIgnorable(cp) || (cp >= 0x1F3FB && cp <= 0x1F3FF);
}

// Characters that any face may draw: they keep the face of the text around
// them, so that a run of one script is not cut at every space.
bool IsCommon(uint32_t cp, WORD ctype1) {
    return cp < 0x20 || (cp < 0x10000 && (ctype1 & (C1_SPACE | C1_PUNCT | C1_DIGIT | C1_CNTRL)) != 0);
}

// Cuts item [begin, end) into runs of one face.
void CutIntoRuns(const wchar_t* text, int begin, int end, const std::vector<WORD>& ctype1,
                 const std::vector<WORD>& ctype3, FontFallback& fonts, std::vector<Run>* runs) {
    std::vector<uint32_t> cluster;
    int previous = -1;
    int i = begin;
    while (i < end) {
        int units = 1;
        int start = i;
        cluster.clear();
        cluster.push_back(CodepointAt(text, i, end, &units));
        i += units;
        while (i < end) {
            uint32_t next = CodepointAt(text, i, end, &units);
            if (!Attaches(next, ctype3[size_t(i)])) {
                break;
            }
            cluster.push_back(next);
            i += units;
        }
        int face;
        if (previous >= 0 && IsCommon(cluster[0], ctype1[size_t(start)]) &&
            (cluster[0] < 0x20 || fonts.Covers(previous, cluster.data(), cluster.size()))) {
            face = previous;
        } else {
            face = fonts.FaceFor(cluster.data(), cluster.size());
        }
        if (!runs->empty() && runs->back().face == face && runs->back().end == start) {
            runs->back().end = i;
        } else {
            runs->push_back(Run{start, i, face, false});
        }
        previous = face;
    }
}

// Whether the item is Thai or Lao. Wine's Uniscribe shapes these with rules
// that, for every glyph that does not start a cluster, also mark the glyph
// before it as not to be justified; when the first glyph of a call is such a
// glyph (a mark with no base before it in the call, or a lone SARA AM) that
// write lands just before its own glyph-property block and corrupts the
// process heap.
bool MarksNeedABaseInTheCall(const SCRIPT_ANALYSIS& analysis) {
    const SCRIPT_PROPERTIES** properties = nullptr;
    int scripts = 0;
    if (FAILED(ScriptGetProperties(&properties, &scripts)) || !properties || analysis.eScript >= unsigned(scripts)) {
        return false;
    }
    WORD language = PRIMARYLANGID(properties[analysis.eScript]->langid);
    return language == LANG_THAI || language == LANG_LAO;
}

// Characters a Thai or Lao shaping call must not start with: marks (and the
// rest of what Attaches takes along) and SARA AM, which that shaping treats
// as not starting a cluster when it stands alone.
bool CannotStartThaiCall(const wchar_t* text, int i, int end, WORD ctype3) {
    int units = 1;
    uint32_t cp = CodepointAt(text, i, end, &units);
    return cp == 0x0E33 || Attaches(cp, ctype3);
}

// Where a Thai or Lao mark sits on its base (above vowel, below vowel, tone
// mark, other sign above), as a bit; 0 for any other character.
unsigned ThaiMarkPlace(uint32_t cp) {
    if (cp == 0x0E31 || (cp >= 0x0E34 && cp <= 0x0E37) || cp == 0x0EB1 || (cp >= 0x0EB4 && cp <= 0x0EB7) ||
        cp == 0x0EBB) {
        return 1;
    }
    if ((cp >= 0x0E38 && cp <= 0x0E3A) || cp == 0x0EB8 || cp == 0x0EB9 || cp == 0x0EBC) {
        return 2;
    }
    if ((cp >= 0x0E48 && cp <= 0x0E4B) || (cp >= 0x0EC8 && cp <= 0x0ECB)) {
        return 4;
    }
    if (cp == 0x0E47 || (cp >= 0x0E4C && cp <= 0x0E4E) || cp == 0x0ECC || cp == 0x0ECD) {
        return 8;
    }
    return 0;
}

// The most marks a base carries in a Thai or Lao shaping call: a written
// syllable has a vowel and a tone mark at most, and a sign besides.
const int kMaxThaiMarks = 3;

// Cuts the runs of a Thai or Lao item so that no shaping call gets what
// Wine's shaping of these scripts mishandles, writing outside its own heap
// blocks: a call that starts without a base (the item starts with marks or
// SARA AM), and a base whose marks the face rejects (two in the same place,
// as two tone marks, or more than a syllable has: the face then inserts
// placeholder glyphs). Those characters, up to the next base, become runs of
// their own shaped as plain characters of the same face: drawn, without the
// script's positioning, as the face has no valid form for them anyway.
void SplitForThaiShaping(const wchar_t* text, const std::vector<WORD>& ctype3, std::vector<Run>* runs) {
    std::vector<Run> out;
    for (const Run& run : *runs) {
        int pieceBegin = run.begin;
        bool piecePlain = false;
        auto cut = [&](int at, bool plainAfter) {
            if (at > pieceBegin) {
                out.push_back(Run{pieceBegin, at, run.face, piecePlain});
            }
            pieceBegin = at;
            piecePlain = plainAfter;
        };
        // Takes the characters from i that cannot start a call into a plain run.
        auto takeBaseless = [&](int i) {
            int from = i;
            while (i < run.end && CannotStartThaiCall(text, i, run.end, ctype3[size_t(i)])) {
                int units = 1;
                CodepointAt(text, i, run.end, &units);
                i += units;
            }
            if (i > from) {
                cut(from, true);
                cut(i, false);
            }
            return i;
        };
        int i = takeBaseless(run.begin);
        while (i < run.end) {
            int units = 1;
            CodepointAt(text, i, run.end, &units);
            i += units;  // the base
            unsigned places = 0;
            int marks = 0;
            while (i < run.end) {
                uint32_t cp = CodepointAt(text, i, run.end, &units);
                if (!Attaches(cp, ctype3[size_t(i)])) {
                    break;
                }
                unsigned place = ThaiMarkPlace(cp);
                if (++marks > kMaxThaiMarks || (place & places) != 0) {
                    i = takeBaseless(i);
                    break;
                }
                places |= place;
                i += units;
            }
        }
        cut(run.end, false);
    }
    runs->swap(out);
}

// Marks at the start of a shaping call have no base in it. Wine's shapers of
// several scripts (Phags-pa among them) then write before their own glyph
// property block, corrupting the heap; marks that lead a run are therefore
// shaped as plain characters of the run's face, in a run of their own.
void SplitLeadingMarks(const wchar_t* text, const std::vector<WORD>& ctype3, std::vector<Run>* runs) {
    std::vector<Run> out;
    for (const Run& run : *runs) {
        int i = run.begin;
        while (!run.plain && i < run.end) {
            int units = 1;
            uint32_t cp = CodepointAt(text, i, run.end, &units);
            if (!Attaches(cp, ctype3[size_t(i)])) {
                break;
            }
            i += units;
        }
        if (i > run.begin) {
            out.push_back(Run{run.begin, i, run.face, true});
        }
        if (i < run.end) {
            out.push_back(Run{i, run.end, run.face, run.plain});
        }
    }
    runs->swap(out);
}

int ShapeRun(const wchar_t* text, const Run& run, SCRIPT_ANALYSIS analysis, FontFallback& fonts, int64_t tabAdvance,
             ShapedRun* out) {
    if (run.plain) {
        analysis.eScript = SCRIPT_UNDEFINED;
    }
    FontFace& face = fonts.Use(run.face);
    HDC dc = fonts.Dc();
    const wchar_t* chars = text + run.begin;
    int count = run.end - run.begin;
    // Wine's multiple substitution inserts glyphs without looking at the
    // room it was given, and its own glyph properties are sized by that room:
    // ask for far more than any face makes of a run, so an expanding face
    // never writes past either.
    int maxGlyphs = count * 4 + 64;
    std::vector<WORD> logClust(static_cast<size_t>(count));
    std::vector<SCRIPT_VISATTR> attributes;
    int glyphCount = 0;
    HRESULT hr;
    for (;;) {
        out->glyphs.resize(size_t(maxGlyphs));
        attributes.resize(size_t(maxGlyphs));
        hr = ScriptShape(dc, face.Cache(), chars, count, maxGlyphs, &analysis, out->glyphs.data(), logClust.data(),
                         attributes.data(), &glyphCount);
        if (hr == E_OUTOFMEMORY && maxGlyphs < count * 16 + 256) {
            maxGlyphs *= 2;
        } else if (hr == USP_E_SCRIPT_NOT_IN_FONT && analysis.eScript != SCRIPT_UNDEFINED) {
            analysis.eScript = SCRIPT_UNDEFINED;  // shaped as plain characters
        } else {
            break;
        }
    }
    if (FAILED(hr) || glyphCount < 0 || glyphCount > maxGlyphs) {
        return kKyErrorNoMemory;
    }
    out->glyphs.resize(size_t(glyphCount));
    out->advances.assign(size_t(glyphCount), 0);
    out->offsets.assign(size_t(glyphCount), GOFFSET{0, 0});
    out->hidden.assign(size_t(glyphCount), false);
    out->face = run.face;
    out->byCharacter = analysis.fNoGlyphIndex != 0;
    if (glyphCount == 0) {
        return 0;
    }
    ABC abc;
    hr = ScriptPlace(dc, face.Cache(), out->glyphs.data(), glyphCount, attributes.data(), &analysis,
                     out->advances.data(), out->offsets.data(), &abc);
    if (FAILED(hr)) {
        return kKyErrorNoMemory;
    }
    SCRIPT_FONTPROPERTIES properties = {};
    properties.cBytes = sizeof(properties);
    WORD missing = 0;
    if (SUCCEEDED(ScriptGetFontProperties(dc, face.Cache(), &properties))) {
        missing = properties.wgDefault;
    }
    for (int c = 0; c < count; ++c) {
        size_t g = logClust[size_t(c)];
        if (g >= size_t(glyphCount)) {
            continue;
        }
        wchar_t ch = chars[c];
        int units = 1;
        uint32_t cp = CodepointAt(chars, c, count, &units);
        if (ch == L'\t') {
            out->advances[g] = static_cast<int>(tabAdvance);
            out->hidden[g] = true;
        } else if (ch < 0x20) {
            out->advances[g] = 0;
            out->hidden[g] = true;
        } else if (IsIgnorable(cp) && (out->glyphs[g] == missing || out->glyphs[g] == 0)) {
            // A joiner or selector the face has no glyph for: it only
            // steers the shaping.
            out->advances[g] = 0;
            out->hidden[g] = true;
        }
        c += units - 1;
    }
    return 0;
}

}  // namespace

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
    std::vector<WORD> ctype2(length, 0);
    std::vector<WORD> ctype3(length, 0);
    GetStringTypeW(CT_CTYPE1, text, n, ctype1.data());
    GetStringTypeW(CT_CTYPE2, text, n, ctype2.data());
    GetStringTypeW(CT_CTYPE3, text, n, ctype3.data());

    // The paragraph's direction: that of its first strong character.
    bool rightToLeft = false;
    for (WORD type : ctype2) {
        if (type == C2_LEFTTORIGHT || type == C2_RIGHTTOLEFT) {
            rightToLeft = type == C2_RIGHTTOLEFT;
            break;
        }
    }
    SCRIPT_CONTROL control = {};
    SCRIPT_STATE state = {};
    state.uBidiLevel = rightToLeft ? 1 : 0;
    std::vector<SCRIPT_ITEM> items(size_t(n) + 2);
    int itemCount = 0;
    HRESULT hr;
    while ((hr = ScriptItemize(text, n, static_cast<int>(items.size()) - 1, &control, &state, items.data(),
                               &itemCount)) == E_OUTOFMEMORY &&
           items.size() < size_t(n) * 4 + 16) {
        items.resize(items.size() * 2);
    }
    if (FAILED(hr) || itemCount <= 0) {
        return kKyErrorNoMemory;
    }

    // Each item's runs, shaped, in logical order.
    std::vector<std::vector<ShapedRun>> shaped(static_cast<size_t>(itemCount));
    std::vector<BYTE> levels(static_cast<size_t>(itemCount));
    std::vector<Run> runs;
    for (int k = 0; k < itemCount; ++k) {
        int begin = items[size_t(k)].iCharPos;
        int end = items[size_t(k) + 1].iCharPos;
        levels[size_t(k)] = static_cast<BYTE>(items[size_t(k)].a.s.uBidiLevel);
        runs.clear();
        CutIntoRuns(text, begin, end, ctype1, ctype3, fonts, &runs);
        if (MarksNeedABaseInTheCall(items[size_t(k)].a)) {
            SplitForThaiShaping(text, ctype3, &runs);
        } else {
            SplitLeadingMarks(text, ctype3, &runs);
        }
        shaped[size_t(k)].resize(runs.size());
        for (size_t r = 0; r < runs.size(); ++r) {
            int result = ShapeRun(text, runs[r], items[size_t(k)].a, fonts, tabAdvance, &shaped[size_t(k)][r]);
            if (result != 0) {
                return result;
            }
        }
    }

    std::vector<int> visualToLogical(static_cast<size_t>(itemCount));
    if (FAILED(ScriptLayout(itemCount, levels.data(), visualToLogical.data(), nullptr))) {
        return kKyErrorNoMemory;
    }
    int64_t pen = 0;
    for (int v = 0; v < itemCount; ++v) {
        int k = visualToLogical[size_t(v)];
        if (k < 0 || k >= itemCount) {
            continue;
        }
        std::vector<ShapedRun>& itemRuns = shaped[size_t(k)];
        bool reversed = (levels[size_t(k)] & 1) != 0;  // a right-to-left item's runs go right to left
        for (size_t r = 0; r < itemRuns.size(); ++r) {
            const ShapedRun& run = itemRuns[reversed ? itemRuns.size() - 1 - r : r];
            for (size_t g = 0; g < run.glyphs.size(); ++g) {
                if (!run.hidden[g]) {
                    ShapedGlyph glyph;
                    glyph.face = run.face;
                    glyph.index = run.glyphs[g];
                    glyph.byCharacter = run.byCharacter;
                    glyph.x = pen + run.offsets[g].du;
                    glyph.dy = -int64_t(run.offsets[g].dv);
                    out->glyphs.push_back(glyph);
                }
                pen += run.advances[g];
            }
        }
    }
    out->width = pen;
    return 0;
}

}  // namespace kytext
