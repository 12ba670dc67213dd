#include "hosttools/addtext-render/FontCheck.h"

#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include <type_traits>
#include <vector>

namespace {

// GDI's calls, found at run time: the program imports nothing but kernel32
// and the C runtime.
struct Gdi {
    decltype(&::CreateCompatibleDC) createDc = nullptr;
    decltype(&::DeleteDC) deleteDc = nullptr;
    decltype(&::EnumFontFamiliesExW) enumFamilies = nullptr;
    decltype(&::CreateFontW) createFont = nullptr;
    decltype(&::SelectObject) select = nullptr;
    decltype(&::DeleteObject) deleteObject = nullptr;
    decltype(&::GetFontData) fontData = nullptr;

    bool Load() {
        HMODULE gdi = GetModuleHandleW(L"gdi32.dll");
        if (!gdi) {
            gdi = LoadLibraryExW(L"gdi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        }
        if (!gdi) {
            return false;
        }
        auto get = [gdi](auto* slot, const char* name) {
            *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(
                reinterpret_cast<void*>(GetProcAddress(gdi, name)));
            return *slot != nullptr;
        };
        return get(&createDc, "CreateCompatibleDC") && get(&deleteDc, "DeleteDC") &&
               get(&enumFamilies, "EnumFontFamiliesExW") && get(&createFont, "CreateFontW") &&
               get(&select, "SelectObject") && get(&deleteObject, "DeleteObject") && get(&fontData, "GetFontData");
    }
};

struct Found {
    const std::wstring* name;
    bool match = false;
    std::vector<std::wstring> families;
};

bool Same(const std::wstring& a, const wchar_t* b) { return _wcsicmp(a.c_str(), b) == 0; }

int CALLBACK OnFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM user) {
    Found* found = reinterpret_cast<Found*>(user);
    const ENUMLOGFONTEXW* full = reinterpret_cast<const ENUMLOGFONTEXW*>(font);
    if (Same(*found->name, font->lfFaceName) || Same(*found->name, full->elfFullName)) {
        found->match = true;
        return 0;
    }
    try {
        if (found->families.empty() || found->families.back() != font->lfFaceName) {
            found->families.push_back(font->lfFaceName);
        }
    } catch (...) {
        return 0;  // nothing may be thrown through GDI
    }
    return 1;
}

uint16_t Be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

// Whether the 'name' table `t` (`size` bytes) has `name` as a Windows
// Unicode record of the family (1), full name (4) or typographic family
// (16), the families also with a style after them. Every offset is checked
// against the table's size.
bool NameTableHas(const uint8_t* t, size_t size, const std::wstring& name) {
    if (size < 6) {
        return false;
    }
    size_t count = Be16(t + 2);
    size_t strings = Be16(t + 4);
    if (count > (size - 6) / 12 || strings > size) {
        return false;
    }
    static const wchar_t* const styles[] = {L"", L" Regular", L" Bold", L" Italic", L" Bold Italic"};
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* r = t + 6 + 12 * i;
        uint16_t platform = Be16(r);
        uint16_t id = Be16(r + 6);
        size_t length = Be16(r + 8);
        size_t offset = Be16(r + 10);
        if (platform != 3 || (id != 1 && id != 4 && id != 16) || offset > size - strings ||
            length > size - strings - offset) {
            continue;
        }
        std::wstring text;
        const uint8_t* s = t + strings + offset;
        for (size_t k = 0; k + 1 < length; k += 2) {
            text += wchar_t(Be16(s + k));
        }
        for (const wchar_t* style : styles) {
            if (id == 4 && *style != L'\0') {
                continue;  // a full name has its style already
            }
            if (Same(text + style, name.c_str())) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool FaceInstalled(const std::wstring& name) {
    Gdi gdi;
    if (name.empty() || !gdi.Load()) {
        return true;  // nothing to tell
    }
    HDC dc = gdi.createDc(nullptr);
    if (!dc) {
        return true;
    }
    Found found;
    found.name = &name;
    // A family of that name, or a style's full name, as GDI lists them.
    LOGFONTW all = {};
    all.lfCharSet = DEFAULT_CHARSET;
    if (name.size() < LF_FACESIZE) {
        wcscpy(all.lfFaceName, name.c_str());
        gdi.enumFamilies(dc, &all, OnFamily, reinterpret_cast<LPARAM>(&found), 0);
        if (!found.families.empty()) {
            found.match = true;  // GDI has a family by that name
        }
        all.lfFaceName[0] = L'\0';
    }
    if (!found.match) {
        found.families.clear();
        gdi.enumFamilies(dc, &all, OnFamily, reinterpret_cast<LPARAM>(&found), 0);
    }
    // Else the names each face's own table gives.
    const DWORD nameTag = 0x656D616E;  // 'name' as GetFontData wants it
    std::vector<uint8_t> table;
    for (size_t i = 0; i < found.families.size() && !found.match; ++i) {
        HFONT font = gdi.createFont(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_ONLY_PRECIS,
                                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                                    found.families[i].c_str());
        if (!font) {
            continue;
        }
        HGDIOBJ previous = gdi.select(dc, font);
        DWORD size = previous ? gdi.fontData(dc, nameTag, 0, nullptr, 0) : GDI_ERROR;
        if (size != GDI_ERROR && size > 0) {
            table.resize(size);
            if (gdi.fontData(dc, nameTag, 0, table.data(), size) == size) {
                found.match = NameTableHas(table.data(), size, name);
            }
        }
        if (previous) {
            gdi.select(dc, previous);
        }
        gdi.deleteObject(font);
    }
    gdi.deleteDc(dc);
    return found.match;
}
