// addtext-render: puts a styled text on a photo through the plug-in, as a
// host does, and writes the result as PNG.
//
// It loads VelAddText.dll from its own folder and uses only the plug-in's
// exported interface: CVelAddText::Instance(), RenderText and
// CVelAddText::DeInstance(). The image it gets back is composed onto the
// photo through its alpha plane at the anchor, using the image's rectangle
// (where the image's top-left lies relative to the anchor, y downward), and
// then released. No window is needed.
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "PhotoImage.h"
#include "StyleOptions.h"
#include "VelAddText.h"
#include "qel.h"

namespace {

const wchar_t kSampleText[] = L"Enter text here";
const int kSamplePhotoWidth = 1280;
const int kSamplePhotoHeight = 800;

const char kUsage[] =
    "usage: addtext-render [options]\n"
    "\n"
    "Renders a text with the VelAddText plug-in and composes it onto a photo.\n"
    "\n"
    "  --text TEXT          the text (\\n starts a new line, \\\\ is a backslash);\n"
    "                       default \"Enter text here\"\n"
    "  --font FACE          font face, at most 31 characters; default Arial\n"
    "  --size N             character height in pixels, 1 to 2000; default 72\n"
    "  --color #RRGGBB      text colour; default #000000\n"
    "  --shadow P           shadow percentage 0 to 100 (0 white, 100 black); default 50\n"
    "  --shadow-offset X,Y  shadow offset, y upward; default 8,-8 (down and right)\n"
    "  --at X,Y             anchor on the photo, where the text's centre goes;\n"
    "                       default the centre of the photo\n"
    "  --photo FILE         PNG or JPEG photo; default the generated sample photo\n"
    "                       (an evening landscape, 1280x800)\n"
    "  --depth 24|8         colour depth of the rendered image; default 24\n"
    "  --out FILE           the PNG to write; default addtext.png\n"
    "  --image-out FILE     also write the rendered text image itself (with its\n"
    "                       alpha) as PNG\n"
    "  --help               this text\n";

struct Options {
    std::wstring text = kSampleText;
    std::wstring face = L"Arial";
    int size = 72;
    COLORREF colour = RGB(0, 0, 0);
    int shadow = 50;
    int shadowX = 8;
    int shadowY = -8;
    bool haveAnchor = false;
    int anchorX = 0;
    int anchorY = 0;
    std::wstring photo;
    int depth = 24;
    std::wstring out = L"addtext.png";
    std::wstring imageOut;
    StyleOptions style;
    bool help = false;
};

// One-line failure report; the exit code says which kind.
struct Failure {
    int code;
    std::string message;
};

bool ParseInt(const std::wstring& s, long long low, long long high, int* out) {
    if (s.empty() || s.size() > 12) {
        return false;
    }
    size_t i = 0;
    bool negative = false;
    if (s[0] == L'-' || s[0] == L'+') {
        negative = s[0] == L'-';
        i = 1;
    }
    if (i == s.size()) {
        return false;
    }
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < L'0' || s[i] > L'9') {
            return false;
        }
        v = v * 10 + (s[i] - L'0');
    }
    v = negative ? -v : v;
    if (v < low || v > high) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

bool ParsePair(const std::wstring& s, int* x, int* y) {
    size_t comma = s.find(L',');
    if (comma == std::wstring::npos) {
        return false;
    }
    return ParseInt(s.substr(0, comma), INT32_MIN, INT32_MAX, x) &&
           ParseInt(s.substr(comma + 1), INT32_MIN, INT32_MAX, y);
}

bool ParseColour(const std::wstring& s, COLORREF* out) {
    std::wstring hex = !s.empty() && s[0] == L'#' ? s.substr(1) : s;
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
        v = v * 16 + unsigned(d);
    }
    *out = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return true;
}

std::wstring Unescape(const std::wstring& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == L'\\' && i + 1 < s.size() && (s[i + 1] == L'n' || s[i + 1] == L'\\')) {
            out += s[i + 1] == L'n' ? L'\n' : L'\\';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool ParseOptions(const std::vector<std::wstring>& args, Options* o, Failure* failure) {
    auto fail = [&](const std::string& message) {
        *failure = Failure{2, message};
        return false;
    };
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
        if (name == L"--help" || name == L"-h") {
            o->help = true;
            continue;
        }
        StyleOptionKind styleKind = StyleOptionKindOf(name);
        if (styleKind == StyleOptionKind::kSwitch) {
            if (inlineValue) {
                return fail("option " + ToUtf8(name) + " takes no value");
            }
            std::string error;
            ApplyStyleOption(name, std::wstring(), &o->style, &error);
            continue;
        }
        static const wchar_t* const kWithValue[] = {L"--text",  L"--font",  L"--size", L"--color",
                                                    L"--shadow", L"--shadow-offset", L"--at", L"--photo",
                                                    L"--depth", L"--out",   L"--image-out"};
        bool known = styleKind == StyleOptionKind::kWithValue;
        for (const wchar_t* k : kWithValue) {
            known = known || name == k;
        }
        if (!known) {
            return fail("unknown option '" + ToUtf8(args[i]) + "' (see --help)");
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                return fail("option " + ToUtf8(name) + " needs a value");
            }
            value = args[++i];
        }
        if (styleKind == StyleOptionKind::kWithValue) {
            std::string error;
            if (!ApplyStyleOption(name, value, &o->style, &error)) {
                return fail(error);
            }
        } else if (name == L"--text") {
            o->text = Unescape(value);
        } else if (name == L"--font") {
            if (value.empty() || value.size() > 31) {
                return fail("--font: a face name of 1 to 31 characters is needed");
            }
            o->face = value;
        } else if (name == L"--size") {
            if (!ParseInt(value, 1, 2000, &o->size)) {
                return fail("--size: expected a whole number from 1 to 2000, got '" + ToUtf8(value) + "'");
            }
        } else if (name == L"--color") {
            if (!ParseColour(value, &o->colour)) {
                return fail("--color: expected #RRGGBB, got '" + ToUtf8(value) + "'");
            }
        } else if (name == L"--shadow") {
            if (!ParseInt(value, 0, 100, &o->shadow)) {
                return fail("--shadow: expected a percentage from 0 to 100, got '" + ToUtf8(value) + "'");
            }
        } else if (name == L"--shadow-offset") {
            if (!ParsePair(value, &o->shadowX, &o->shadowY)) {
                return fail("--shadow-offset: expected X,Y, got '" + ToUtf8(value) + "'");
            }
        } else if (name == L"--at") {
            if (!ParsePair(value, &o->anchorX, &o->anchorY)) {
                return fail("--at: expected X,Y, got '" + ToUtf8(value) + "'");
            }
            o->haveAnchor = true;
        } else if (name == L"--photo") {
            o->photo = value;
        } else if (name == L"--depth") {
            if (value != L"24" && value != L"8") {
                return fail("--depth: expected 24 or 8, got '" + ToUtf8(value) + "'");
            }
            o->depth = value == L"24" ? 24 : 8;
        } else if (name == L"--out") {
            if (value.empty()) {
                return fail("--out: a file name is needed");
            }
            o->out = value;
        } else if (name == L"--image-out") {
            if (value.empty()) {
                return fail("--image-out: a file name is needed");
            }
            o->imageOut = value;
        }
    }
    return true;
}

// Renders and writes; the plug-in object exists for the duration of the
// call. Fills `failure` and answers false on any problem.
bool Run(const Options& o, Failure* failure) {
    RgbPhoto photo;
    std::string photoName;
    if (o.photo.empty()) {
        photo = MakeSamplePhoto(kSamplePhotoWidth, kSamplePhotoHeight);
        photoName = "the sample photo";
    } else {
        std::string error;
        if (!LoadPhoto(o.photo, &photo, &error)) {
            *failure = Failure{1, "cannot read photo '" + ToUtf8(o.photo) + "': " + error};
            return false;
        }
        photoName = "'" + ToUtf8(o.photo) + "'";
    }
    int anchorX = o.haveAnchor ? o.anchorX : photo.width / 2;
    int anchorY = o.haveAnchor ? o.anchorY : photo.height / 2;

    // The record the host hands over; it stays ours, the plug-in only
    // reads it.
    std::wstring text = o.text;
    TextSettings settings;
    memset(&settings, 0, sizeof(settings));
    settings.cbSize = sizeof(settings);
    settings.pszText = &text[0];
    wcsncpy(settings.szFaceName, o.face.c_str(), 31);
    settings.nFontSize = o.size;
    settings.crTextColor = o.colour;
    settings.nShadowPercent = o.shadow;
    settings.nShadowX = o.shadowX;
    settings.nShadowY = o.shadowY;
    StoreStyle(o.style, &settings);

    CVelAddText* plugin = CVelAddText::Instance();
    if (!plugin) {
        *failure = Failure{1, "the plug-in gave no instance"};
        return false;
    }
    FwHandle image = plugin->RenderText(&settings, anchorX, anchorY, 0, o.depth);
    if (!image) {
        CVelAddText::DeInstance();
        *failure = Failure{1, "the plug-in rendered no image for this text (too large, or the font size is refused)"};
        return false;
    }

    Placement placement = {};
    bool composed = ComposeOnto(&photo, image, anchorX, anchorY, &placement);
    std::string imagePng;
    if (composed && !o.imageOut.empty()) {
        imagePng = EncodeImagePng(image);
    }
    Qel0Release(image);
    CVelAddText::DeInstance();
    if (!composed) {
        *failure = Failure{1, "the plug-in returned something that is not an image"};
        return false;
    }

    std::string png = EncodePng(photo.rgb.data(), photo.width, photo.height, 3);
    if (png.empty()) {
        *failure = Failure{1, "cannot encode the PNG (not enough memory)"};
        return false;
    }
    std::string error;
    if (!o.imageOut.empty()) {
        if (imagePng.empty() && placement.width > 0 && placement.height > 0) {
            *failure = Failure{1, "cannot encode the text image (not enough memory)"};
            return false;
        }
        if (imagePng.empty()) {
            *failure = Failure{1, "the text image is empty; nothing to write to '" + ToUtf8(o.imageOut) + "'"};
            return false;
        }
        if (!WriteFileReplacing(o.imageOut, imagePng, &error)) {
            *failure = Failure{1, "cannot write '" + ToUtf8(o.imageOut) + "': " + error};
            return false;
        }
    }
    if (!WriteFileReplacing(o.out, png, &error)) {
        *failure = Failure{1, "cannot write '" + ToUtf8(o.out) + "': " + error};
        return false;
    }

    const RECT& p = placement.onPhoto;
    printf("text box: %dx%d pixels, %d-bit with alpha; rectangle (%ld,%ld)-(%ld,%ld) from the anchor\n",
           placement.width, placement.height, o.depth, placement.rect.left, placement.rect.top,
           placement.rect.right, placement.rect.bottom);
    printf("placed at (%ld,%ld)-(%ld,%ld) on %s (%dx%d), anchor (%d,%d)\n", p.left, p.top, p.right, p.bottom,
           photoName.c_str(), photo.width, photo.height, anchorX, anchorY);
    if (!o.imageOut.empty()) {
        printf("wrote text image %s\n", ToUtf8(o.imageOut).c_str());
    }
    printf("wrote %s\n", ToUtf8(o.out).c_str());
    return true;
}

}  // namespace

int main() {
    // Wide arguments: the command line as UTF-16, whatever the code page.
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) {
        fprintf(stderr, "addtext-render: cannot read the command line\n");
        return 2;
    }
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    LocalFree(argv);

    Options options;
    Failure failure = {0, std::string()};
    bool ok = false;
    try {
        ok = ParseOptions(args, &options, &failure);
        if (ok && options.help) {
            fputs(kUsage, stdout);
            fputs(kStyleUsage, stdout);
            return 0;
        }
        ok = ok && Run(options, &failure);
    } catch (...) {
        failure = Failure{1, "out of memory"};
        ok = false;
    }
    fflush(stdout);
    if (!ok) {
        fprintf(stderr, "addtext-render: %s\n", failure.message.c_str());
        return failure.code;
    }
    return 0;
}
