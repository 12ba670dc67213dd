#include "imaging/file/PhotoFile.h"

#include <algorithm>

#include "imaging/photo/PhotoImage.h"
#include "imaging/file/FileHandle.h"

std::string SystemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) {
        LocalFree(buffer);
    }
    while (!text.empty() &&
           (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.' || text.back() == L' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        return "system error " + std::to_string(code);
    }
    return ToUtf8(text);
}

namespace {

std::wstring LowerCase(std::wstring s) {
    for (wchar_t& c : s) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return s;
}

// The volume and index of an existing file or folder, links followed.
bool FileIndexOf(const std::wstring& path, FileIdentity* id) {
    // No access asked: only the file's information is read. Folders open
    // only with backup semantics.
    UniqueFileHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file || !GetFileInformationByHandle(file.Get(), &info)) {
        return false;
    }
    id->volume = info.dwVolumeSerialNumber;
    id->indexHigh = info.nFileIndexHigh;
    id->indexLow = info.nFileIndexLow;
    return true;
}

}  // namespace

FileIdentity IdentityOf(const std::wstring& path) {
    FileIdentity id;
    wchar_t full[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
    std::wstring absolute = n == 0 || n >= MAX_PATH * 4 ? path : std::wstring(full, n);
    if (FileIndexOf(absolute, &id)) {
        id.kind = FileIdentity::Kind::File;
        return id;
    }
    size_t slash = absolute.find_last_of(L"\\/");
    if (slash != std::wstring::npos && slash + 1 < absolute.size()) {
        std::wstring folder = absolute.substr(0, slash + 1);
        if (FileIndexOf(folder, &id)) {
            id.kind = FileIdentity::Kind::InFolder;
            id.name = LowerCase(absolute.substr(slash + 1));
            return id;
        }
    }
    id = FileIdentity();
    id.name = LowerCase(absolute);
    return id;
}

Status ReadWholeFile(const std::wstring& path, std::string* bytes) {
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return Status::System(SystemMessage(GetLastError()));
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > (int64_t(1) << 30)) {
        return Status::Refused("file too large or of unknown size");
    }
    try {
        bytes->resize(static_cast<size_t>(size.QuadPart));
    } catch (...) {
        return Status::NoMemory("not enough memory");
    }
    size_t done = 0;
    while (done < bytes->size()) {
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(std::min<size_t>(bytes->size() - done, 1u << 24));
        if (!ReadFile(file.Get(), &(*bytes)[done], want, &got, nullptr)) {
            return Status::System(SystemMessage(GetLastError()));
        }
        if (got == 0) {
            return Status::System("file shorter than its size");
        }
        done += got;
    }
    return Status();
}

Status WriteFileReplacing(const std::wstring& path, const std::string& bytes) {
    return WriteFileReplacing(path, std::vector<const std::string*>{&bytes});
}

Status WriteFileReplacing(const std::wstring& path, const std::vector<const std::string*>& pieces) {
    wchar_t full[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
    if (n == 0 || n >= MAX_PATH * 4) {
        return Status::Refused("bad path");
    }
    std::wstring target(full, n);
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return Status::Refused("is a folder");
    }
    std::wstring temporary = target + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    UniqueFileHandle file(
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return Status::System(SystemMessage(GetLastError()));
    }
    Status result;
    for (size_t k = 0; result.Ok() && k < pieces.size(); ++k) {
        const std::string& bytes = *pieces[k];
        size_t done = 0;
        while (result.Ok() && done < bytes.size()) {
            DWORD wrote = 0;
            DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 24));
            if (!WriteFile(file.Get(), bytes.data() + done, want, &wrote, nullptr) || wrote == 0) {
                result = Status::System(SystemMessage(GetLastError()));
            }
            done += wrote;
        }
    }
    // Closed before the move: an open file cannot be renamed over the target.
    file.Reset();
    if (result.Ok() &&
        !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        result = Status::System(SystemMessage(GetLastError()));
    }
    if (!result.Ok()) {
        DeleteFileW(temporary.c_str());
    }
    return result;
}
