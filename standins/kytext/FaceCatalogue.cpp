#include "standins/kytext/FaceCatalogue.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>

#include "platform/unique.h"

namespace kytext {

namespace {

// Bumped when the file's layout changes: an older file is then made again.
const uint32_t kCacheMagic = 0x4346594Bu;  // "KYFC"
const uint32_t kCacheVersion = 1;
// A cache file larger than this is not read (it is made again).
const size_t kCacheLimit = size_t(64) << 20;

// GetFontData wants a tag's four bytes in their file order.
DWORD GdiTag(hb_tag_t tag) { return (tag >> 24) | ((tag >> 8) & 0xFF00u) | ((tag << 8) & 0xFF0000u) | (tag << 24); }

// A table of the font selected into the device context (the user data),
// read when HarfBuzz asks for it.
hb_blob_t* TableOfDc(hb_face_t*, hb_tag_t tag, void* user) {
    HDC dc = static_cast<HDC>(user);
    if (tag == 0) {
        return nullptr;
    }
    DWORD size = GetFontData(dc, GdiTag(tag), 0, nullptr, 0);
    if (size == GDI_ERROR || size == 0) {
        return nullptr;
    }
    char* bytes = static_cast<char*>(malloc(size));
    if (!bytes) {
        return nullptr;
    }
    if (GetFontData(dc, GdiTag(tag), 0, bytes, size) != size) {
        free(bytes);
        return nullptr;
    }
    return hb_blob_create(bytes, size, HB_MEMORY_MODE_READONLY, bytes, free);
}

inline void DestroyHbFace(hb_face_t* face) { hb_face_destroy(face); }
using UniqueHbFace = UniqueHandle<hb_face_t*, &DestroyHbFace>;
inline void DestroyHbSet(hb_set_t* set) { hb_set_destroy(set); }
using UniqueHbSet = UniqueHandle<hb_set_t*, &DestroyHbSet>;

CodepointRanges CoverageOf(hb_face_t* face) {
    CodepointRanges ranges;
    UniqueHbSet set(hb_set_create());
    hb_face_collect_unicodes(face, set.Get());
    hb_codepoint_t first = HB_SET_VALUE_INVALID;
    hb_codepoint_t last = HB_SET_VALUE_INVALID;
    while (hb_set_next_range(set.Get(), &first, &last)) {
        ranges.push_back({first, last});
    }
    return ranges;
}

std::wstring NameOf(hb_face_t* face, hb_ot_name_id_t id) {
    unsigned length = 0;
    // The default language (English where the font has it).
    unsigned total = hb_ot_name_get_utf16(face, id, HB_LANGUAGE_INVALID, nullptr, nullptr);
    if (total == 0) {
        return std::wstring();
    }
    std::vector<uint16_t> text(size_t(total) + 1);
    length = total + 1;
    hb_ot_name_get_utf16(face, id, HB_LANGUAGE_INVALID, &length, text.data());
    return std::wstring(text.begin(), text.begin() + length);
}

bool SameName(const std::wstring& a, const std::wstring& b) { return !a.empty() && _wcsicmp(a.c_str(), b.c_str()) == 0; }

// The files of the fonts the system lists: the registry's Fonts keys (a
// bare name is in the Fonts folder) and the Fonts folder itself, and the
// engine's own file, each as "path|size|write time", sorted; one line each.
std::wstring FontFilesKey(size_t* count) {
    wchar_t windows[MAX_PATH] = {};
    UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    std::wstring folder = (n > 0 && n < MAX_PATH) ? std::wstring(windows) + L"\\Fonts\\" : std::wstring();
    std::vector<std::wstring> paths;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", 0, KEY_READ, &key) !=
            ERROR_SUCCESS) {
            continue;
        }
        for (DWORD i = 0;; ++i) {
            wchar_t name[512];
            wchar_t data[1024];
            DWORD nameLength = 512;
            DWORD dataBytes = sizeof(data) - sizeof(wchar_t);
            DWORD type = 0;
            LONG result = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                                        &dataBytes);
            if (result == ERROR_NO_MORE_ITEMS) {
                break;
            }
            if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
                continue;
            }
            data[dataBytes / sizeof(wchar_t)] = L'\0';
            std::wstring file = data;
            if (file.empty()) {
                continue;
            }
            bool absolute = file.find(L'\\') != std::wstring::npos || file.find(L':') != std::wstring::npos;
            paths.push_back(absolute ? file : folder + file);
        }
        RegCloseKey(key);
    }
    if (!folder.empty()) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    paths.push_back(folder + found.cFileName);
                }
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
    }
    // This engine's own file: another build may read fonts otherwise.
    HMODULE self = nullptr;
    wchar_t module[MAX_PATH] = {};
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&FontFilesKey), &self)) {
        DWORD length = GetModuleFileNameW(self, module, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            paths.push_back(module);
        }
    }
    // Compared and sorted without case, opened as written (a name in
    // another case costs a case-blind search of each folder under Wine).
    std::vector<std::pair<std::wstring, std::wstring>> files;
    for (const std::wstring& p : paths) {
        std::wstring upper = p;
        CharUpperBuffW(&upper[0], DWORD(upper.size()));
        files.push_back({upper, p});
    }
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end(),
                            [](const std::pair<std::wstring, std::wstring>& a,
                               const std::pair<std::wstring, std::wstring>& b) { return a.first == b.first; }),
                files.end());
    std::wstring key;
    for (const auto& file : files) {
        const std::wstring& p = file.first;
        WIN32_FILE_ATTRIBUTE_DATA info;
        wchar_t line[64];
        if (GetFileAttributesExW(file.second.c_str(), GetFileExInfoStandard, &info)) {
            swprintf(line, 64, L"|%lu.%lu|%lu.%lu\n", info.nFileSizeHigh, info.nFileSizeLow,
                     info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
        } else {
            swprintf(line, 64, L"|missing\n");
        }
        key += p;
        key += line;
    }
    *count = files.size();
    return key;
}

std::wstring CacheFilePath() {
    wchar_t base[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        n = GetTempPathW(MAX_PATH, base);
        if (n == 0 || n >= MAX_PATH) {
            return std::wstring();
        }
    }
    std::wstring folder = base;
    if (!folder.empty() && folder.back() != L'\\') {
        folder += L'\\';
    }
    folder += L"KyTextEngine";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\face-coverage.cache";
}

// The cache file: little-endian 32-bit words. Magic, version, the key
// (a string), the face count, then per face its family, typographic
// family, full name (strings), flags (bit 0 serif), range count and the
// ranges (first, last). A string is its length in UTF-16 units and the units.
class Writer {
public:
    void Word(uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(uint8_t(v >> (8 * i)));
        }
    }
    void Text(const std::wstring& s) {
        Word(uint32_t(s.size()));
        for (wchar_t c : s) {
            bytes.push_back(uint8_t(c));
            bytes.push_back(uint8_t(c >> 8));
        }
    }
    std::vector<uint8_t> bytes;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}
    bool Word(uint32_t* v) {
        if (m_left < 4) {
            return false;
        }
        *v = uint32_t(m_data[0]) | (uint32_t(m_data[1]) << 8) | (uint32_t(m_data[2]) << 16) |
             (uint32_t(m_data[3]) << 24);
        m_data += 4;
        m_left -= 4;
        return true;
    }
    bool Text(std::wstring* s) {
        uint32_t length = 0;
        if (!Word(&length) || length > m_left / 2) {
            return false;
        }
        s->resize(length);
        for (uint32_t i = 0; i < length; ++i) {
            (*s)[i] = wchar_t(m_data[2 * i] | (m_data[2 * i + 1] << 8));
        }
        m_data += size_t(length) * 2;
        m_left -= size_t(length) * 2;
        return true;
    }
    size_t Left() const { return m_left; }

private:
    const uint8_t* m_data;
    size_t m_left;
};

bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>* out) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart > 0 && uint64_t(size.QuadPart) <= kCacheLimit;
    if (ok) {
        out->resize(size_t(size.QuadPart));
        DWORD got = 0;
        ok = ReadFile(file, out->data(), DWORD(out->size()), &got, nullptr) && got == out->size();
    }
    CloseHandle(file);
    return ok;
}

std::shared_ptr<const FaceCatalogue>& Slot() {
    static std::shared_ptr<const FaceCatalogue> current;
    return current;
}

struct Family {
    std::wstring name;
    bool roman;
};

int CALLBACK OnFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM user) {
    auto* families = reinterpret_cast<std::vector<Family>*>(user);
    // Outline faces only (the engine draws outlines), no vertical ("@")
    // forms, no symbol encodings (they claim letters they do not draw).
    if (!(type & TRUETYPE_FONTTYPE) || font->lfFaceName[0] == L'@' || font->lfCharSet == SYMBOL_CHARSET) {
        return 1;
    }
    try {
        families->push_back(Family{font->lfFaceName, (font->lfPitchAndFamily & 0xF0) == FF_ROMAN});
    } catch (...) {
        return 0;  // nothing may be thrown through GDI
    }
    return 1;
}

}  // namespace

bool RangesHave(const CodepointRanges& ranges, uint32_t codepoint) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(codepoint, UINT32_MAX));
    if (it == ranges.begin()) {
        return false;
    }
    --it;
    return codepoint >= it->first && codepoint <= it->second;
}

CodepointRanges ReadCoverage(HDC dc) {
    UniqueHbFace face(hb_face_create_for_tables(TableOfDc, dc, nullptr));
    return CoverageOf(face.Get());
}

std::shared_ptr<const FaceCatalogue> FaceCatalogue::Current() {
    if (!Slot()) {
        auto made = std::make_shared<FaceCatalogue>();
        made->Make();
        Slot() = made;
    }
    return Slot();
}

std::shared_ptr<const FaceCatalogue> FaceCatalogue::Reload() {
    auto made = std::make_shared<FaceCatalogue>();
    made->Make();
    Slot() = made;
    return made;
}

void FaceCatalogue::Make() {
    LARGE_INTEGER start, end, frequency;
    QueryPerformanceCounter(&start);
    std::wstring key = FontFilesKey(&m_fontFiles);
    LARGE_INTEGER keyed;
    QueryPerformanceCounter(&keyed);
    m_cachePath = CacheFilePath();
    m_fromCache = ReadCache(key);
    if (!m_fromCache) {
        ReadFonts();
        WriteCache(key);
    }
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&frequency);
    m_milliseconds = double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart);
    m_keyMilliseconds = double(keyed.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

void FaceCatalogue::ReadFonts() {
    m_faces.clear();
    UniqueMemoryDC dc(CreateCompatibleDC(nullptr));
    if (!dc) {
        return;
    }
    std::vector<Family> families;
    LOGFONTW all = {};
    all.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(dc.Get(), &all, OnFamily, reinterpret_cast<LPARAM>(&families), 0);
    std::sort(families.begin(), families.end(), [](const Family& a, const Family& b) { return a.name < b.name; });
    families.erase(std::unique(families.begin(), families.end(),
                               [](const Family& a, const Family& b) { return a.name == b.name; }),
                   families.end());
    for (const Family& family : families) {
        UniqueGdiObject<HFONT> font(CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                                OUT_TT_ONLY_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                                                DEFAULT_PITCH | FF_DONTCARE, family.name.c_str()));
        if (!font) {
            continue;
        }
        HGDIOBJ previous = SelectObject(dc.Get(), font.Get());
        wchar_t got[LF_FACESIZE] = {};
        if (previous && GetTextFaceW(dc.Get(), LF_FACESIZE, got) && _wcsicmp(got, family.name.c_str()) == 0) {
            CatalogueFace face;
            face.family = family.name;
            UniqueHbFace hbFace(hb_face_create_for_tables(TableOfDc, dc.Get(), nullptr));
            face.coverage = std::make_shared<const CodepointRanges>(CoverageOf(hbFace.Get()));
            face.typographic = NameOf(hbFace.Get(), HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY);
            face.full = NameOf(hbFace.Get(), HB_OT_NAME_ID_FULL_NAME);
            hbFace.Reset();
            face.serif = family.roman || family.name.find(L"Serif") != std::wstring::npos;
            if (!face.coverage->empty()) {
                m_faces.push_back(std::move(face));
            }
        }
        if (previous) {
            SelectObject(dc.Get(), previous);
        }
    }
}

bool FaceCatalogue::ReadCache(const std::wstring& key) {
    std::vector<uint8_t> bytes;
    if (m_cachePath.empty() || !ReadWholeFile(m_cachePath, &bytes)) {
        return false;
    }
    Reader in(bytes.data(), bytes.size());
    uint32_t magic = 0, version = 0, count = 0;
    std::wstring stored;
    if (!in.Word(&magic) || magic != kCacheMagic || !in.Word(&version) || version != kCacheVersion ||
        !in.Text(&stored) || stored != key || !in.Word(&count)) {
        return false;
    }
    std::vector<CatalogueFace> faces;
    for (uint32_t f = 0; f < count; ++f) {
        CatalogueFace face;
        uint32_t flags = 0, ranges = 0;
        if (!in.Text(&face.family) || !in.Text(&face.typographic) || !in.Text(&face.full) || !in.Word(&flags) ||
            !in.Word(&ranges) || ranges > in.Left() / 8 || face.family.empty()) {
            return false;
        }
        face.serif = (flags & 1) != 0;
        CodepointRanges coverage(ranges);
        uint32_t previous = 0;
        for (uint32_t r = 0; r < ranges; ++r) {
            in.Word(&coverage[r].first);
            in.Word(&coverage[r].second);
            // Sorted and disjoint, as the lookups need.
            if (coverage[r].first > coverage[r].second || coverage[r].second > 0x10FFFF ||
                (r > 0 && coverage[r].first <= previous)) {
                return false;
            }
            previous = coverage[r].second;
        }
        face.coverage = std::make_shared<const CodepointRanges>(std::move(coverage));
        faces.push_back(std::move(face));
    }
    if (in.Left() != 0) {
        return false;
    }
    m_faces = std::move(faces);
    return true;
}

void FaceCatalogue::WriteCache(const std::wstring& key) const {
    if (m_cachePath.empty()) {
        return;
    }
    Writer out;
    out.Word(kCacheMagic);
    out.Word(kCacheVersion);
    out.Text(key);
    out.Word(uint32_t(m_faces.size()));
    for (const CatalogueFace& face : m_faces) {
        out.Text(face.family);
        out.Text(face.typographic);
        out.Text(face.full);
        out.Word(face.serif ? 1u : 0u);
        out.Word(uint32_t(face.coverage->size()));
        for (const auto& r : *face.coverage) {
            out.Word(r.first);
            out.Word(r.second);
        }
    }
    // Written beside its name and renamed into place: a reader (another
    // process) sees the old file or the whole new one.
    wchar_t suffix[32];
    swprintf(suffix, 32, L".%lu.tmp", GetCurrentProcessId());
    std::wstring temporary = m_cachePath + suffix;
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD wrote = 0;
    bool ok = WriteFile(file, out.bytes.data(), DWORD(out.bytes.size()), &wrote, nullptr) && wrote == out.bytes.size();
    ok = CloseHandle(file) && ok;
    if (!ok || !MoveFileExW(temporary.c_str(), m_cachePath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temporary.c_str());
    }
}

int FaceCatalogue::Find(const std::wstring& name, int* style) const {
    *style = 0;
    for (size_t i = 0; i < m_faces.size(); ++i) {
        const CatalogueFace& f = m_faces[i];
        if (SameName(f.family, name) || SameName(f.typographic, name) || SameName(f.full, name)) {
            return int(i);
        }
    }
    // A full name of another style: the family's name and the style's.
    static const struct {
        const wchar_t* suffix;
        int style;
    } styles[] = {{L" Regular", 0}, {L" Bold", 1}, {L" Italic", 2}, {L" Bold Italic", 3}};
    for (const auto& s : styles) {
        size_t n = wcslen(s.suffix);
        if (name.size() > n && _wcsicmp(name.c_str() + name.size() - n, s.suffix) == 0) {
            std::wstring family = name.substr(0, name.size() - n);
            for (size_t i = 0; i < m_faces.size(); ++i) {
                const CatalogueFace& f = m_faces[i];
                if (SameName(f.family, family) || SameName(f.typographic, family)) {
                    *style = s.style;
                    return int(i);
                }
            }
        }
    }
    return -1;
}

int FaceCatalogue::FindFamily(const std::wstring& family) const {
    for (size_t i = 0; i < m_faces.size(); ++i) {
        if (SameName(m_faces[i].family, family)) {
            return int(i);
        }
    }
    return -1;
}

}  // namespace kytext
