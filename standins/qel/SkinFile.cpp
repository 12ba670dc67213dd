#include <windows.h>

#include "SkinFile.h"

#include <stdint.h>
#include <stdio.h>

#include <nlohmann/json.hpp>

namespace {

std::wstring Utf8ToWide(const std::string& s) {
    if (s.empty()) {
        return std::wstring();
    }
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) {
        return std::wstring();
    }
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
    return out;
}

bool ReadWholeFile(const std::wstring& path, std::string* out) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER size = {};
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart < (16 << 20);
    if (ok) {
        out->resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        ok = size.QuadPart == 0 ||
             (ReadFile(file, &(*out)[0], static_cast<DWORD>(size.QuadPart), &read, nullptr) &&
              read == static_cast<DWORD>(size.QuadPart));
    }
    CloseHandle(file);
    return ok;
}

bool ParseRect(const nlohmann::json& j, RECT* rc) {
    if (!j.is_array() || j.size() != 4) {
        return false;
    }
    for (const auto& v : j) {
        if (!v.is_number_integer()) {
            return false;
        }
    }
    rc->left = j[0].get<int>();
    rc->top = j[1].get<int>();
    rc->right = j[2].get<int>();
    rc->bottom = j[3].get<int>();
    return rc->right >= rc->left && rc->bottom >= rc->top;
}

bool ParseDocument(const nlohmann::json& j, SkinDocument* out) {
    if (!j.is_object() || j.value("format", std::string()) != "qel-skin-1") {
        return false;
    }
    if (j.contains("size")) {
        const auto& size = j["size"];
        if (!size.is_array() || size.size() != 2 || !size[0].is_number_integer() || !size[1].is_number_integer()) {
            return false;
        }
        out->width = size[0].get<int>();
        out->height = size[1].get<int>();
        if (out->width < 0 || out->height < 0 || out->width > 10000 || out->height > 10000) {
            return false;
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
        for (const auto& p : parts) {
            if (!p.is_object() || !p.contains("name") || !p["name"].is_string()) {
                return false;
            }
            SkinPart part;
            part.name = p["name"].get<std::string>();
            part.type = p.value("type", std::string("label"));
            if (!p.contains("rect") || !ParseRect(p["rect"], &part.rect)) {
                return false;
            }
            part.text = Utf8ToWide(p.value("text", std::string()));
            part.enabled = p.value("enabled", true);
            out->parts.push_back(part);
        }
    }
    return true;
}

}  // namespace

bool LoadSkinDocument(const std::wstring& path, SkinDocument* out) {
    if (!out || path.empty()) {
        return false;
    }
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) {
        return false;
    }
    try {
        nlohmann::json j = nlohmann::json::parse(bytes);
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

std::wstring ResolveSkinPath(const std::wstring& folder, const std::wstring& name) {
    bool absolute = (name.size() >= 2 && name[1] == L':') || (!name.empty() && (name[0] == L'\\' || name[0] == L'/'));
    if (absolute || folder.empty()) {
        return name;
    }
    std::wstring path = folder;
    if (path.back() != L'\\' && path.back() != L'/') {
        path += L'\\';
    }
    return path + name;
}

intptr_t CopyTextOut(const std::wstring& text, int capacity, wchar_t* buffer) {
    if (!buffer || capacity <= 0) {
        return 0;
    }
    size_t n = text.size();
    if (n > static_cast<size_t>(capacity - 1)) {
        n = static_cast<size_t>(capacity - 1);
    }
    text.copy(buffer, n);
    buffer[n] = L'\0';
    return static_cast<intptr_t>(n);
}
