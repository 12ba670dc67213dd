/*
 * Turns skin text into a SkinDocument in three stages: the file is read whole, parsed as JSON,
 * then checked key by key into plain structs that the surface code lays out and paints. The
 * checkers share one convention: a missing optional key succeeds and leaves the struct's default,
 * while a key that is present but malformed fails the entire document. Results collect in a local
 * document and reach the caller only on full success. Two independent helpers resolve skin paths
 * and copy text into caller buffers.
 */
#include "standins/qel/SkinFile.h"

#include "standins/qel/Object.h"
#include "standins/qel/standin_api.h"

#include <stdint.h>
#include <stdio.h>
#include <windows.h>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// Skins are small; anything this large is not a skin.
const long long kMaxSkinBytes = 1 << 20;
// Bounds coordinates on both sides of zero, so the difference between two accepted values is at
// most 20000 and fits an int easily.
const int kMaxExtent = 10000;

std::wstring Utf8ToWide(const std::string& s) {
    if (s.empty()) {
        return std::wstring();
    }
    // The first call only measures. The length is passed explicitly, so the count covers no
    // terminator and embedded nulls survive.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) {
        return std::wstring();
    }
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
    return out;
}

bool ReadWholeFile(const std::wstring& path, std::string* out) {
    // Sharing is for reading only, so the open fails while another process holds the file open for
    // writing.
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) {
        return false;
    }
    LARGE_INTEGER size = {};
    bool ok = GetFileSizeEx(file.Get(), &size) && size.QuadPart < kMaxSkinBytes;
    if (ok) {
        out->resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        // An empty file skips the read and counts as success here; the JSON parser then rejects
        // the empty text. A short read is a failure, so a truncated skin is never parsed.
        ok = size.QuadPart == 0 ||
             (ReadFile(file.Get(), &(*out)[0], static_cast<DWORD>(size.QuadPart), &read, nullptr) &&
              read == static_cast<DWORD>(size.QuadPart));
    }
    return ok;
}

// Callers run this before get<int>(). The value is compared as long long, so 3000000000 is
// rejected instead of being narrowed first. A number written as 10.0 is a float to the parser and
// is refused too.
bool IsSmallInt(const json& v) {
    if (!v.is_number_integer()) {
        return false;
    }
    long long n = v.get<long long>();
    return n >= -kMaxExtent && n <= kMaxExtent;
}

// The four numbers are edges, not a position and size: [10, 20, 110, 45] is 100 wide and 25 high.
// Equal edges give an empty rectangle and are accepted; reversed ones fail, but only after rc has
// been written.
bool ParseRect(const json& j, RECT* rc) {
    if (!j.is_array() || j.size() != 4) {
        return false;
    }
    for (const auto& v : j) {
        if (!IsSmallInt(v)) {
            return false;
        }
    }
    rc->left = j[0].get<int>();
    rc->top = j[1].get<int>();
    rc->right = j[2].get<int>();
    rc->bottom = j[3].get<int>();
    return rc->right >= rc->left && rc->bottom >= rc->top;
}

// Returns -1 for a character that is no hex digit, which ParseColor uses as its error signal.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "#RRGGBB".
bool ParseColor(const json& j, SkinColor* out) {
    if (!j.is_string()) {
        return false;
    }
    const std::string s = j.get<std::string>();
    if (s.size() != 7 || s[0] != '#') {
        return false;
    }
    int v[6];
    for (int i = 0; i < 6; ++i) {
        v[i] = HexDigit(s[static_cast<size_t>(i) + 1]);
        if (v[i] < 0) {
            return false;
        }
    }
    out->set = true;
    // RGB puts red in the low byte, so the text's digit order cannot be used as one number. For
    // "#F4F6F9" red is 15 * 16 + 4 = 244.
    out->value = RGB(v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]);
    return true;
}

// An absent key leaves `set` false, which lets painting choose its own default. A key holding null
// is present, so it fails as a non-string.
bool ParseOptionalColor(const json& obj, const char* key, SkinColor* out) {
    // The contains test must come first: operator[] on a const json object has no defined result
    // for a missing key. The same order is kept throughout.
    if (!obj.contains(key)) {
        return true;
    }
    return ParseColor(obj[key], out);
}

// "left top", "left right top", "bottom", ...: the edges the rectangle follows.
bool ParseAnchor(const json& obj, unsigned* out) {
    if (!obj.contains("anchor")) {
        return true;
    }
    const json& j = obj["anchor"];
    if (!j.is_string()) {
        return false;
    }
    const std::string s = j.get<std::string>();
    unsigned anchor = 0;
    size_t pos = 0;
    // Splits on single spaces. In "left  top" the second space yields an empty word, which is
    // skipped; an unknown word fails the document.
    while (pos < s.size()) {
        size_t end = s.find(' ', pos);
        if (end == std::string::npos) {
            end = s.size();
        }
        const std::string word = s.substr(pos, end - pos);
        if (word == "left") {
            anchor |= kSkinAnchorLeft;
        } else if (word == "top") {
            anchor |= kSkinAnchorTop;
        } else if (word == "right") {
            anchor |= kSkinAnchorRight;
        } else if (word == "bottom") {
            anchor |= kSkinAnchorBottom;
        } else if (!word.empty()) {
            return false;
        }
        pos = end + 1;
    }
    // An edge pair with neither side named stays put on that axis.
    if (!(anchor & (kSkinAnchorLeft | kSkinAnchorRight))) {
        anchor |= kSkinAnchorLeft;
    }
    if (!(anchor & (kSkinAnchorTop | kSkinAnchorBottom))) {
        anchor |= kSkinAnchorTop;
    }
    *out = anchor;
    return true;
}

bool ParseFont(const json& obj, SkinFont* out) {
    if (!obj.contains("font")) {
        return true;
    }
    const json& j = obj["font"];
    if (!j.is_object()) {
        return false;
    }
    if (j.contains("face")) {
        if (!j["face"].is_string()) {
            return false;
        }
        out->face = Utf8ToWide(j["face"].get<std::string>());
        // GDI face names hold 32 characters with the terminator. The count is taken after
        // conversion, in UTF-16 units rather than UTF-8 bytes.
        if (out->face.size() > 31) {
            return false;
        }
    }
    if (j.contains("size")) {
        if (!j["size"].is_number_integer() || j["size"].get<long long>() < 1 || j["size"].get<long long>() > 200) {
            return false;
        }
        out->size = j["size"].get<int>();
    }
    if (j.contains("bold")) {
        if (!j["bold"].is_boolean()) {
            return false;
        }
        // Stored as 1 or 0 so that the default -1 still means the skin said nothing about weight.
        out->bold = j["bold"].get<bool>() ? 1 : 0;
    }
    return true;
}

bool IsKnownPartType(const std::string& type) {
    static const char* const kTypes[] = {"label", "title", "spot", "button", "close", "panel", "editor"};
    for (const char* known : kTypes) {
        if (type == known) {
            return true;
        }
    }
    return false;
}

bool ParseString(const json& obj, const char* key, std::string* out) {
    if (!obj.contains(key)) {
        return true;
    }
    if (!obj[key].is_string()) {
        return false;
    }
    *out = obj[key].get<std::string>();
    return true;
}

bool ParsePart(const json& p, SkinPart* part) {
    if (!p.is_object() || !p.contains("name") || !p["name"].is_string()) {
        return false;
    }
    // Names are not checked for duplicates; Root::Find returns the earliest part with a given
    // name.
    part->name = p["name"].get<std::string>();
    if (part->name.empty()) {
        return false;
    }
    // Set before the lookup because ParseString leaves its target alone when the key is absent.
    part->type = "label";
    if (!ParseString(p, "type", &part->type) || !IsKnownPartType(part->type)) {
        return false;
    }
    if (!p.contains("rect") || !ParseRect(p["rect"], &part->rect)) {
        return false;
    }
    std::string text;
    if (!ParseString(p, "text", &text)) {
        return false;
    }
    part->text = Utf8ToWide(text);
    if (p.contains("enabled")) {
        if (!p["enabled"].is_boolean()) {
            return false;
        }
        part->enabled = p["enabled"].get<bool>();
    }
    // "face" here is the part's fill colour; the typeface is the "face" key inside the nested
    // "font" object.
    if (!ParseAnchor(p, &part->anchor) || !ParseOptionalColor(p, "color", &part->color) ||
        !ParseOptionalColor(p, "face", &part->face) || !ParseOptionalColor(p, "edge", &part->edge) ||
        !ParseFont(p, &part->font)) {
        return false;
    }
    if (p.contains("radius")) {
        if (!p["radius"].is_number_integer() || p["radius"].get<long long>() < 0 ||
            p["radius"].get<long long>() > 100) {
            return false;
        }
        part->radius = p["radius"].get<int>();
    }
    if (!ParseString(p, "align", &part->align)) {
        return false;
    }
    // An empty value passes, so a part without "align" keeps an empty string for its user to
    // interpret.
    if (!part->align.empty() && part->align != "left" && part->align != "center" && part->align != "right") {
        return false;
    }
    // These are insets, not edges, so ParseRect's ordering check does not apply: [8, 2, 4, 2] is
    // valid.
    if (p.contains("padding")) {
        const json& pad = p["padding"];
        if (!pad.is_array() || pad.size() != 4) {
            return false;
        }
        for (const auto& v : pad) {
            if (!IsSmallInt(v)) {
                return false;
            }
        }
        part->padding = RECT{pad[0].get<int>(), pad[1].get<int>(), pad[2].get<int>(), pad[3].get<int>()};
    }
    return true;
}

bool ParseDocument(const json& j, SkinDocument* out) {
    // The format string is mandatory and compared exactly, before any other key is looked at.
    if (!j.is_object() || !j.contains("format") || !j["format"].is_string() ||
        j["format"].get<std::string>() != "qel-skin-1") {
        return false;
    }
    if (j.contains("size")) {
        const auto& size = j["size"];
        if (!size.is_array() || size.size() != 2 || !IsSmallInt(size[0]) || !IsSmallInt(size[1])) {
            return false;
        }
        out->width = size[0].get<int>();
        out->height = size[1].get<int>();
        // IsSmallInt admits negative numbers, so the sign needs its own check. Zero is allowed.
        if (out->width < 0 || out->height < 0) {
            return false;
        }
        // Separates a stated 0 x 0 from no size at all. A document without a size still parses,
        // but CreateSurfaceW refuses it.
        out->hasSize = true;
    }
    if (!ParseOptionalColor(j, "background", &out->background) || !ParseOptionalColor(j, "border", &out->border) ||
        !ParseFont(j, &out->font)) {
        return false;
    }
    if (j.contains("fills")) {
        const auto& fills = j["fills"];
        if (!fills.is_array()) {
            return false;
        }
        for (const auto& f : fills) {
            SkinFill fill;
            SkinColor color;
            if (!f.is_object() || !f.contains("rect") || !ParseRect(f["rect"], &fill.rect) || !f.contains("color") ||
                !ParseColor(f["color"], &color) || !ParseAnchor(f, &fill.anchor)) {
                return false;
            }
            // Only the value is kept, since a fill must have a colour and needs no `set` flag.
            fill.color = color.value;
            out->fills.push_back(fill);
        }
    }
    if (j.contains("texts")) {
        const auto& texts = j["texts"];
        if (!texts.is_array()) {
            return false;
        }
        for (const auto& t : texts) {
            if (!t.is_string()) {
                return false;
            }
            out->texts.push_back(Utf8ToWide(t.get<std::string>()));
        }
    }
    if (j.contains("parts")) {
        const auto& parts = j["parts"];
        if (!parts.is_array()) {
            return false;
        }
        // The order of the list is kept because Root::CreateParts stacks later parts above earlier
        // ones.
        for (const auto& p : parts) {
            SkinPart part;
            if (!ParsePart(p, &part)) {
                return false;
            }
            out->parts.push_back(part);
        }
    }
    return true;
}

}  // namespace

bool ParseSkinDocument(const std::string& bytes, SkinDocument* out) {
    if (!out) {
        return false;
    }
    try {
        // Malformed JSON throws here; the catch turns that, and a failed allocation, into false.
        json j = json::parse(bytes);
        // A local document keeps half-parsed content away from the caller: on failure `out` still
        // holds what it had before.
        SkinDocument doc;
        if (!ParseDocument(j, &doc)) {
            return false;
        }
        *out = std::move(doc);
        return true;
    } catch (...) {
        return false;
    }
}

bool LoadSkinDocument(const std::wstring& path, SkinDocument* out) {
    if (!out || path.empty()) {
        return false;
    }
    if (InjectFailure(kQelFaultSkinLoad)) {
        return false;
    }
    try {
        std::string bytes;
        if (!ReadWholeFile(path, &bytes)) {
            return false;
        }
        // Syntax and content errors come back through the same false as a missing file, so callers
        // cannot tell them apart.
        return ParseSkinDocument(bytes, out);
    } catch (...) {
        return false;
    }
}

std::wstring ResolveSkinPath(const std::wstring& folder, const std::wstring& name) {
    // Only the first two characters are examined, so a drive prefix or a leading slash is enough,
    // and "C:a.vui" is returned unchanged.
    bool absolute = (name.size() >= 2 && name[1] == L':') || (!name.empty() && (name[0] == L'\\' || name[0] == L'/'));
    if (absolute || folder.empty()) {
        return name;
    }
    std::wstring path = folder;
    // Adds a separator only where needed: "skins" and "skins\" both give "skins\a.vui".
    if (path.back() != L'\\' && path.back() != L'/') {
        path += L'\\';
    }
    return path + name;
}

intptr_t CopyTextOut(const std::wstring& text, int capacity, wchar_t* buffer) {
    // Rejecting capacity 0 first keeps capacity - 1 from turning into a huge size_t below.
    if (!buffer || capacity <= 0) {
        return 0;
    }
    size_t n = text.size();
    if (n > static_cast<size_t>(capacity - 1)) {
        n = static_cast<size_t>(capacity - 1);
    }
    text.copy(buffer, n);
    // wstring::copy writes no terminator, so it is added here. With capacity 5, "Cancel" becomes
    // "Canc" with the null at index 4, and 4 is returned.
    buffer[n] = L'\0';
    return static_cast<intptr_t>(n);
}
