#include "hosttools/addtext-render/StyleOptions.h"

#include <windows.h>

#include "imaging/photo/PhotoImage.h"

namespace {

// Values of the engine's record format.
const int32_t kBold = 1;
// Each flag is a bit of its own, so one fontStyle can hold any mix of them.
const int32_t kItalic = 2;
const int32_t kUnderline = 4;
const int32_t kStrikeout = 8;
// Zero is also the default of StyleOptions::alignment, which is why a text without --align is
// centred.
const int32_t kAlignCentre = 0;
const int32_t kAlignLeft = 1;
const int32_t kAlignRight = 2;
// The width goes into the top byte of a signed 32-bit value. Up to 127 the sign bit stays clear,
// so keep this limit below 128.
const int kMaxOutline = 100;
const int kMaxBlur = 100;

// Takes bare digits, so a sign, space or dot is refused. `out` is written only on success.
bool ParseCount(const std::wstring& s, int high, int* out) {
    // Four digits give at most 9999, so the sum below cannot overflow. Leading zeros count: "0005"
    // is 5, "00005" is refused.
    if (s.empty() || s.size() > 4) {
        return false;
    }
    int v = 0;
    for (wchar_t c : s) {
        if (c < L'0' || c > L'9') {
            return false;
        }
        v = v * 10 + (c - L'0');
    }
    if (v > high) {
        return false;
    }
    *out = v;
    return true;
}

// Wants # and exactly six hex digits in either case.
bool ParseHexColour(const std::wstring& s, uint32_t* colorref) {
    if (s.size() != 7 || s[0] != L'#') {
        return false;
    }
    uint32_t v = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        wchar_t c = s[i];
        uint32_t d;
        if (c >= L'0' && c <= L'9') {
            d = uint32_t(c - L'0');
        } else if (c >= L'a' && c <= L'f') {
            d = uint32_t(c - L'a' + 10);
        } else if (c >= L'A' && c <= L'F') {
            d = uint32_t(c - L'A' + 10);
        } else {
            return false;
        }
        // The first digit ends up highest: "#FF8000" gives 0xFF8000. RGB then puts red in the low
        // byte, making 0x000080FF, and the top byte stays zero.
        v = v * 16 + d;
    }
    *colorref = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return true;
}

}  // namespace

const char kStyleUsage[] =
    "\n"
    "Styles:\n"
    "  --bold               bold face (the font's own, or emboldened)\n"
    "  --italic             italic face (the font's own, or slanted)\n"
    "  --underline          underline each line\n"
    "  --strikeout          strike each line through\n"
    "  --align left|centre|right\n"
    "                       alignment of the lines of a multi-line text;\n"
    "                       default centre\n"
    "  --outline W[,#RRGGBB]\n"
    "                       an outline W pixels wide (0 to 100) around the\n"
    "                       glyphs, in the given colour; default colour #000000\n"
    "  --shadow-blur R      soften the shadow with a blur of radius R pixels\n"
    "                       (0 to 100); default 0, a hard shadow\n";

// These names must match the branches of ApplyStyleOption, which answers a name it lacks with
// "unknown option".
StyleOptionKind StyleOptionKindOf(const std::wstring& name) {
    if (name == L"--bold" || name == L"--italic" || name == L"--underline" || name == L"--strikeout") {
        return StyleOptionKind::kSwitch;
    }
    if (name == L"--align" || name == L"--outline" || name == L"--shadow-blur") {
        return StyleOptionKind::kWithValue;
    }
    return StyleOptionKind::kNone;
}

Status ApplyStyleOption(const std::wstring& name, const std::wstring& value, StyleOptions* o) {
    if (name == L"--bold") {
        o->fontStyle |= kBold;
    } else if (name == L"--italic") {
        o->fontStyle |= kItalic;
    } else if (name == L"--underline") {
        o->fontStyle |= kUnderline;
    } else if (name == L"--strikeout") {
        o->fontStyle |= kStrikeout;
    } else if (name == L"--align") {
        if (value == L"left") {
            o->alignment = kAlignLeft;
        } else if (value == L"centre" || value == L"center") {
            o->alignment = kAlignCentre;
        } else if (value == L"right") {
            o->alignment = kAlignRight;
        } else {
            return Status::Usage("--align: expected left, centre or right, got '" + ToUtf8(value) + "'");
        }
    } else if (name == L"--outline") {
        size_t comma = value.find(L',');
        int width = 0;
        uint32_t colour = 0;
        bool ok = ParseCount(value.substr(0, comma), kMaxOutline, &width) &&
                  (comma == std::wstring::npos || ParseHexColour(value.substr(comma + 1), &colour));
        if (!ok) {
            return Status::Usage("--outline: expected W[,#RRGGBB] with a width W from 0 to 100, got '" + ToUtf8(value) +
                                 "'");
        }
        o->outline = static_cast<int32_t>((uint32_t(width) << 24) | colour);
    } else if (name == L"--shadow-blur") {
        int radius = 0;
        if (!ParseCount(value, kMaxBlur, &radius)) {
            return Status::Usage("--shadow-blur: expected a radius from 0 to 100 pixels, got '" + ToUtf8(value) + "'");
        }
        o->shadowBlur = radius;
    } else {
        return Status::Usage("unknown option '" + ToUtf8(name) + "' (see --help)");
    }
    return Status();
}

// Must run after the record is zeroed, as in RenderOverlay, or the style would be wiped.
void StoreStyle(const StyleOptions& o, TextSettings* s) {
    s->nFontStyle = o.fontStyle;
    s->nOption1 = o.alignment;
    s->nOption2 = o.outline;
    s->nOption3 = o.shadowBlur;
}
