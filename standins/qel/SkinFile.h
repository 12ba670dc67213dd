// Skin description files (.vui): JSON documents, see docs/skin-format.md.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

// One part of a skin: a named control with its rectangle in the surface.
struct SkinPart {
    std::string name;     // 8-bit part name, e.g. "Button_OK"
    std::string type;     // "button", "label", "text", "editor", "panel", "image"
    RECT rect = {};       // in surface coordinates
    std::wstring text;    // caption or text
    bool enabled = true;
};

struct SkinDocument {
    int width = 0;
    int height = 0;
    std::vector<SkinPart> parts;
    std::vector<std::wstring> texts;  // text entries of a resource file
};

// Reads and parses `path`. False (and `out` unspecified) when the file is
// missing, unreadable or not a valid skin. Never throws.
bool LoadSkinDocument(const std::wstring& path, SkinDocument* out);

// `name` itself when it is an absolute path, else `folder`\`name`.
std::wstring ResolveSkinPath(const std::wstring& folder, const std::wstring& name);

// Copies `text` into `buffer` of `capacity` characters (cut and always
// terminated); returns the number of characters copied, 0 when there is no
// room at all.
intptr_t CopyTextOut(const std::wstring& text, int capacity, wchar_t* buffer);
