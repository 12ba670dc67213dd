// Skin description files (.vui): JSON documents, see docs/skin-format.md.
#pragma once

#include <stdint.h>
#include <windows.h>

#include <string>
#include <vector>

// Which edges of the surface a rectangle follows when the surface is resized
// to something other than the skin's size. Left and top alone (the default)
// keep it where the skin puts it; left and right together stretch it.
enum : unsigned {
    kSkinAnchorLeft = 1,
    kSkinAnchorTop = 2,
    kSkinAnchorRight = 4,
    kSkinAnchorBottom = 8,
};

struct SkinColor {
    bool set = false;
    COLORREF value = 0;
};

// A font request; empty face, size 0 and bold -1 mean "as the surface says".
struct SkinFont {
    std::wstring face;
    int size = 0;   // character height in pixels
    int bold = -1;  // 1 bold, 0 regular
};

// A filled rectangle of the surface's background, drawn in file order.
struct SkinFill {
    RECT rect = {};
    COLORREF color = 0;
    unsigned anchor = kSkinAnchorLeft | kSkinAnchorTop;
};

// One part of a skin: a named control with its rectangle in the surface.
struct SkinPart {
    std::string name;   // 8-bit part name, e.g. "Button_OK"
    std::string type;   // "label", "title", "spot", "button", "close", "panel", "editor"
    RECT rect = {};     // in surface coordinates
    std::wstring text;  // caption or text
    bool enabled = true;
    unsigned anchor = kSkinAnchorLeft | kSkinAnchorTop;
    SkinColor color;    // text and glyphs
    SkinColor face;     // fill
    SkinColor edge;     // outline
    int radius = 0;     // corner radius of fill and outline
    std::string align;  // "left", "center", "right" (text parts)
    RECT padding = {};  // text inset: left, top, right, bottom
    SkinFont font;
};

struct SkinDocument {
    int width = 0;
    int height = 0;
    bool hasSize = false;
    SkinColor background;
    SkinColor border;
    SkinFont font;
    std::vector<SkinFill> fills;
    std::vector<SkinPart> parts;
    std::vector<std::wstring> texts;  // text entries of a resource file
};

// Reads and parses `path`. False (and `out` unspecified) when the file is
// missing, unreadable or not a valid skin. Never throws.
bool LoadSkinDocument(const std::wstring& path, SkinDocument* out);

// Parses skin text already in memory (UTF-8 JSON). Never throws.
bool ParseSkinDocument(const std::string& bytes, SkinDocument* out);

// `name` itself when it is an absolute path, else `folder`\`name`.
std::wstring ResolveSkinPath(const std::wstring& folder, const std::wstring& name);

// Copies `text` into `buffer` of `capacity` characters (cut and always
// terminated); returns the number of characters copied, 0 when there is no
// room at all.
intptr_t CopyTextOut(const std::wstring& text, int capacity, wchar_t* buffer);
