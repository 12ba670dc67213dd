#include "hosttools/addtext-render/Options.h"

#include <stdint.h>

#include "hosttools/addtext-render/OutputNames.h"
#include "imaging/photo/PhotoImage.h"

const char kUsage[] =
    "usage: addtext-render [options]\n"
    "\n"
    "Renders a text with the VelAddText plug-in and composes it onto a photo, or\n"
    "onto a batch of photos.\n"
    "\n"
    "  --text TEXT          the text (\\n starts a new line, \\\\ is a backslash);\n"
    "                       default \"Enter text here\"\n"
    "  --font FACE          font face, at most 31 characters; default Arial\n"
    "  --size N|P%          character height in pixels, 1 to 2000, or a percentage\n"
    "                       of each photo's shorter side (--size 4%); default 72\n"
    "  --opacity P          opacity of the text and its shadow, 0 to 100 (percent);\n"
    "                       default 100\n"
    "  --color #RRGGBB      text colour; default #000000\n"
    "  --color-space srgb|photo\n"
    "                       what the text's colours are: srgb (the default)\n"
    "                       takes them as sRGB and converts them into the colour\n"
    "                       space of a photo whose profile is another RGB space\n"
    "                       (Adobe RGB, Display P3, ProPhoto, a camera's), so a\n"
    "                       colour-managed viewer shows the colour picked; photo\n"
    "                       takes the numbers as they are, in the photo's space\n"
    "  --shadow P           shadow percentage 0 to 100 (0 white, 100 black); default 50\n"
    "  --shadow-offset X,Y  shadow offset, each -2000 to 2000, y upward; default\n"
    "                       8,-8 (down and right)\n"
    "  --depth 24|8         colour depth of the rendered image; default 24\n"
    "  --at X,Y             anchor on the photo, where the text's centre goes, each\n"
    "                       -1000000000 to 1000000000;\n"
    "                       default the centre of each (upright) photo\n"
    "  --gravity PLACE      place the text box on each photo as a watermark:\n"
    "                       north-west, north, north-east, west, centre, east,\n"
    "                       south-west, south or south-east (not with --at)\n"
    "  --margin N|P%        with --gravity: the distance from the photo's edges in\n"
    "                       pixels or as a percentage of its shorter side; default 0\n"
    "  --photo FILE|FOLDER  PNG or JPEG photo, or a folder of them (its .jpg, .jpeg\n"
    "                       and .png files); may be given more than once. Default\n"
    "                       the generated sample photo (an evening landscape,\n"
    "                       1280x800). A photo's EXIF orientation is applied first,\n"
    "                       and its colour profile and EXIF go to the output.\n"
    "  --out FILE           the file to write for one photo: JPEG when it ends in\n"
    "                       .jpg or .jpeg, PNG for .png or no extension (any\n"
    "                       other is refused); default addtext.png\n"
    "  --out-dir FOLDER     for a batch: write each photo here under its own name\n"
    "                       (made if missing; inputs are never overwritten)\n"
    "  --format png|jpg     for a batch: the type of the outputs; default each\n"
    "                       photo's own type\n"
    "  --keep-folders       for a batch: write each photo into its own folder's\n"
    "                       path under --out-dir (photos of the same name from\n"
    "                       different folders are refused without it)\n"
    "  --quality N          JPEG quality 1 to 100; default 92\n"
    "  --keep-blocks        a JPEG photo written as JPEG keeps every 8x8 block the\n"
    "                       text does not touch as it was (its own quality,\n"
    "                       sampling and markers) instead of being encoded anew;\n"
    "                       not with --quality. Without --quality and\n"
    "                       --subsampling a baseline JPEG photo does so anyway\n"
    "                       where only the MCUs under the text are coded again\n"
    "  --reencode           a JPEG photo written as JPEG is decoded and encoded\n"
    "                       anew even without --quality\n"
    "  --background #RRGGBB the colour under a transparent photo written as JPEG\n"
    "                       (PNG keeps the transparency); default #FFFFFF\n"
    "  --subsampling 444|422|420|keep\n"
    "                       JPEG colour resolution: full (444), half across\n"
    "                       (422), half both ways (420), or keep each JPEG\n"
    "                       photo's own; default 420 up to quality 90, else 444\n"
    "  --image-out FILE     also write the rendered text image itself (with its\n"
    "                       alpha) as PNG\n"
    "  --threads N          worker threads, 1 to 64; default one per processor\n"
    "  --timings            print the time of each step on stderr\n"
    "  --help               this text\n";

namespace {

// Takes the whole string as one decimal number with an optional sign; spaces, a percent sign or a
// fraction make it fail. `out` is left as it was on failure, so a default stored there survives.
// `low` and `high` must fit an int, because the result is narrowed to one.
bool ParseInt(const std::wstring& s, long long low, long long high, int* out) {
    // Twelve characters hold at most 999999999999, far inside a long long, so the loop below needs
    // no overflow check. Leading zeros count towards the twelve.
    if (s.empty() || s.size() > 12) {
        return false;
    }
    size_t i = 0;
    bool negative = false;
    if (s[0] == L'-' || s[0] == L'+') {
        negative = s[0] == L'-';
        i = 1;
    }
    // A sign with no digit after it is not a number.
    if (i == s.size()) {
        return false;
    }
    long long v = 0;
    // For "-8" the loop starts at index 1, v becomes 8, and the sign is applied afterwards.
    for (; i < s.size(); ++i) {
        if (s[i] < L'0' || s[i] > L'9') {
            return false;
        }
        v = v * 10 + (s[i] - L'0');
    }
    v = negative ? -v : v;
    // The range is tested on the wide value, before the cast, so a number too large for an int is
    // refused and not wrapped.
    if (v < low || v > high) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

// "X,Y", each from -limit to limit.
bool ParsePair(const std::wstring& s, int limit, int* x, int* y) {
    // Splits at the first comma. A second comma ends up in the part for y, where ParseInt refuses
    // it: "8,-8,3" fails on "-8,3".
    size_t comma = s.find(L',');
    if (comma == std::wstring::npos) {
        return false;
    }
    // x is stored before y is looked at, so a pair with a bad second half can still have changed
    // *x.
    return ParseInt(s.substr(0, comma), -limit, limit, x) && ParseInt(s.substr(comma + 1), -limit, limit, y);
}

// The shadow may lie as far from the text as the largest text is high; the
// anchor anywhere a photo's text box can go while the engine's coordinates
// (the anchor plus the text's box) stay within 32 bits.
const int kMaxShadowOffset = 2000;
// An int reaches 2147483647, so an anchor at this limit leaves 1147483647 for the text's box on
// top of it.
const int kMaxAnchor = 1000000000;

// Reads RRGGBB with or without the leading #. "#FF8000" gives v = 0xFF8000 and so RGB(255, 128,
// 0). A COLORREF keeps red in its lowest byte, which makes the stored value 0x0080FF; v itself
// cannot be used as the colour.
bool ParseColour(const std::wstring& s, COLORREF* out) {
    std::wstring hex = !s.empty() && s[0] == L'#' ? s.substr(1) : s;
    // Exactly six digits are needed, so the short form "#FFF" is refused.
    if (hex.size() != 6) {
        return false;
    }
    unsigned v = 0;
    for (wchar_t c : hex) {
        int d;
        if (c >= L'0' && c <= L'9') {
            d = c - L'0';
        } else if (c >= L'a' && c <= L'f') {
            d = c - L'a' + 10;
        } else if (c >= L'A' && c <= L'F') {
            d = c - L'A' + 10;
        } else {
            return false;
        }
        // Each digit moves the earlier ones up by four bits; six digits fill 24 bits, so v cannot
        // overflow.
        v = v * 16 + unsigned(d);
    }
    *out = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return true;
}

// Knows two escapes, \n and \\. A backslash before another character, or at the end of the text,
// stays as it is, so a path such as C:\Temp comes through unchanged.
std::wstring Unescape(const std::wstring& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == L'\\' && i + 1 < s.size() && (s[i + 1] == L'n' || s[i + 1] == L'\\')) {
            out += s[i + 1] == L'n' ? L'\n' : L'\\';
            // Skips the second character of the escape. Without this, the second backslash of \\n
            // would pair with the n and give a line break, where a backslash and an n are meant.
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

// One row of the option table: the name, whether it takes a value, and
// what it does with it (a Usage failure naming the option when the value
// is bad).
struct OptionSpec {
    const wchar_t* name;
    bool takesValue;
    Status (*apply)(Options* o, const std::wstring& value);
};

std::string Quoted(const std::wstring& value) { return "'" + ToUtf8(value) + "'"; }

// clang-format off
const OptionSpec kOptions[] = {
    {L"--help", false, [](Options* o, const std::wstring&) { o->help = true; return Status(); }},
    {L"-h", false, [](Options* o, const std::wstring&) { o->help = true; return Status(); }},
    {L"--text", true, [](Options* o, const std::wstring& v) { o->text = Unescape(v); return Status(); }},
    {L"--font", true,
     [](Options* o, const std::wstring& v) {
         if (v.empty() || v.size() > 31) {
             return Status::Usage("--font: a face name of 1 to 31 characters is needed");
         }
         o->face = v;
         return Status();
     }},
    {L"--size", true,
     [](Options* o, const std::wstring& v) {
         RelativeLength size;
         if (ParseInt(v, 1, 2000, &o->size)) {
             o->sizePercent = 0;
         } else if (ParseRelativeLength(v, 0, 100, &size) && size.percent && size.value > 0) {
             o->sizePercent = size.value;
         } else {
             return Status::Usage(
                 "--size: expected pixels from 1 to 2000 or a percentage of the photo's shorter side up to "
                 "100%, got " + Quoted(v));
         }
         return Status();
     }},
    {L"--color", true,
     [](Options* o, const std::wstring& v) {
         return ParseColour(v, &o->colour) ? Status() : Status::Usage("--color: expected #RRGGBB, got " + Quoted(v));
     }},
    {L"--color-space", true,
     [](Options* o, const std::wstring& v) {
         if (v == L"srgb" || v == L"photo") {
             o->textColoursAsGiven = v == L"photo";
             return Status();
         }
         return Status::Usage("--color-space: expected srgb or photo, got " + Quoted(v));
     }},
    {L"--shadow", true,
     [](Options* o, const std::wstring& v) {
         return ParseInt(v, 0, 100, &o->shadow)
                    ? Status()
                    : Status::Usage("--shadow: expected a percentage from 0 to 100, got " + Quoted(v));
     }},
    {L"--shadow-offset", true,
     [](Options* o, const std::wstring& v) {
         return ParsePair(v, kMaxShadowOffset, &o->shadowX, &o->shadowY)
                    ? Status()
                    : Status::Usage("--shadow-offset: expected X,Y, each from -2000 to 2000, got " + Quoted(v));
     }},
    {L"--depth", true,
     [](Options* o, const std::wstring& v) {
         if (v != L"24" && v != L"8") {
             return Status::Usage("--depth: expected 24 or 8, got " + Quoted(v));
         }
         o->depth = v == L"24" ? 24 : 8;
         return Status();
     }},
    {L"--at", true,
     [](Options* o, const std::wstring& v) {
         if (!ParsePair(v, kMaxAnchor, &o->anchorX, &o->anchorY)) {
             return Status::Usage("--at: expected X,Y, each from -1000000000 to 1000000000, got " + Quoted(v));
         }
         o->haveAnchor = true;
         return Status();
     }},
    {L"--gravity", true,
     [](Options* o, const std::wstring& v) {
         return ParseGravity(v, &o->gravity)
                    ? Status()
                    : Status::Usage("--gravity: expected north-west, north, north-east, west, centre, east, "
                                    "south-west, south or south-east, got " + Quoted(v));
     }},
    {L"--margin", true,
     [](Options* o, const std::wstring& v) {
         return ParseRelativeLength(v, 100000, 50, &o->margin)
                    ? Status()
                    : Status::Usage("--margin: expected pixels from 0 to 100000 or a percentage of the photo's "
                                    "shorter side up to 50%, got " + Quoted(v));
     }},
    {L"--opacity", true,
     [](Options* o, const std::wstring& v) {
         std::wstring n = !v.empty() && v.back() == L'%' ? v.substr(0, v.size() - 1) : v;
         return ParseInt(n, 0, 100, &o->opacity)
                    ? Status()
                    : Status::Usage("--opacity: expected a percentage from 0 to 100, got " + Quoted(v));
     }},
    {L"--photo", true,
     [](Options* o, const std::wstring& v) {
         if (v.empty()) {
             return Status::Usage("--photo: a file or folder name is needed");
         }
         o->photos.push_back(v);
         return Status();
     }},
    {L"--out", true,
     [](Options* o, const std::wstring& v) {
         if (v.empty()) {
             return Status::Usage("--out: a file name is needed");
         }
         // PNG or JPEG data is never written under another type's name.
         std::wstring ext = ExtensionOf(v);
         OutType type;
         if (!ext.empty() && !TypeForExtension(v, &type)) {
             return Status::Usage("--out: " + Quoted(v) + " ends in ." + ToUtf8(ext) +
                    ": only PNG (.png) and JPEG (.jpg, .jpeg) files are written");
         }
         o->out = v;
         return Status();
     }},
    {L"--out-dir", true,
     [](Options* o, const std::wstring& v) {
         if (v.empty()) {
             return Status::Usage("--out-dir: a folder name is needed");
         }
         o->outDir = v;
         return Status();
     }},
    {L"--format", true,
     [](Options* o, const std::wstring& v) {
         OutType type;
         if (v.find_first_of(L"./\\") != std::wstring::npos || !TypeForExtension(L"." + v, &type)) {
             return Status::Usage("--format: expected png or jpg, got " + Quoted(v));
         }
         o->format = type == OutType::Jpeg ? L"jpg" : L"png";
         return Status();
     }},
    {L"--background", true,
     [](Options* o, const std::wstring& v) {
         return ParseColour(v, &o->background)
                    ? Status()
                    : Status::Usage("--background: expected #RRGGBB, got " + Quoted(v));
     }},
    {L"--keep-folders", false, [](Options* o, const std::wstring&) { o->keepFolders = true; return Status(); }},
    {L"--quality", true,
     [](Options* o, const std::wstring& v) {
         o->qualityGiven = true;
         return ParseInt(v, 1, 100, &o->quality)
                    ? Status()
                    : Status::Usage("--quality: expected a whole number from 1 to 100, got " + Quoted(v));
     }},
    {L"--subsampling", true,
     [](Options* o, const std::wstring& v) {
         if (v == L"444" || v == L"422" || v == L"420") {
             o->subsampling = std::stoi(v);
         } else if (v == L"keep") {
             o->subsampling = kKeepSubsampling;
         } else {
             return Status::Usage("--subsampling: expected 444, 422, 420 or keep, got " + Quoted(v));
         }
         return Status();
     }},
    {L"--image-out", true,
     [](Options* o, const std::wstring& v) {
         if (v.empty()) {
             return Status::Usage("--image-out: a file name is needed");
         }
         o->imageOut = v;
         return Status();
     }},
    {L"--threads", true,
     [](Options* o, const std::wstring& v) {
         return ParseInt(v, 1, 64, &o->threads)
                    ? Status()
                    : Status::Usage("--threads: expected a whole number from 1 to 64, got " + Quoted(v));
     }},
    {L"--keep-blocks", false, [](Options* o, const std::wstring&) { o->keepBlocks = true; return Status(); }},
    {L"--reencode", false, [](Options* o, const std::wstring&) { o->reencode = true; return Status(); }},
    {L"--timings", false, [](Options* o, const std::wstring&) { o->timings = true; return Status(); }},
};
// clang-format on

}  // namespace

Status ParseOptions(const std::vector<std::wstring>& args, Options* o) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::wstring name = args[i];
        std::wstring value;
        bool inlineValue = false;
        size_t equals = name.find(L'=');
        if (name.compare(0, 2, L"--") == 0 && equals != std::wstring::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            inlineValue = true;
        }
        // The style options have a parser of their own (StyleOptions.cpp).
        StyleOptionKind styleKind = StyleOptionKindOf(name);
        if (styleKind != StyleOptionKind::kNone) {
            if (inlineValue && styleKind == StyleOptionKind::kSwitch) {
                return Status::Usage("option " + ToUtf8(name) + " takes no value");
            }
            if (styleKind == StyleOptionKind::kWithValue && !inlineValue) {
                if (i + 1 >= args.size()) {
                    return Status::Usage("option " + ToUtf8(name) + " needs a value");
                }
                value = args[++i];
            }
            Status applied = ApplyStyleOption(name, value, &o->style);
            if (!applied.Ok()) {
                return applied;
            }
            continue;
        }
        const OptionSpec* row = nullptr;
        for (const OptionSpec& k : kOptions) {
            if (name == k.name) {
                row = &k;
            }
        }
        if (!row || (inlineValue && !row->takesValue)) {
            return Status::Usage("unknown option '" + ToUtf8(args[i]) + "' (see --help)");
        }
        if (row->takesValue && !inlineValue) {
            if (i + 1 >= args.size()) {
                return Status::Usage("option " + ToUtf8(name) + " needs a value");
            }
            value = args[++i];
        }
        Status applied = row->apply(o, value);
        if (!applied.Ok()) {
            return applied;
        }
    }
    if (o->haveAnchor && o->gravity != Gravity::kNone) {
        return Status::Usage("--at and --gravity both place the text: give one of them");
    }
    if (o->margin.value != 0 && o->gravity == Gravity::kNone) {
        return Status::Usage("--margin is the distance from the edges for --gravity, which is not given");
    }
    if (o->keepBlocks && o->reencode) {
        return Status::Usage("--keep-blocks and --reencode ask for opposite ways: give one");
    }
    if (o->keepBlocks && (o->qualityGiven || (o->subsampling != 0 && o->subsampling != kKeepSubsampling))) {
        return Status::Usage(std::string("--keep-blocks keeps each JPEG photo's own ") +
                             (o->qualityGiven ? "quality: --quality" : "sampling: --subsampling") +
                             " cannot be given with it");
    }
    return Status();
}
