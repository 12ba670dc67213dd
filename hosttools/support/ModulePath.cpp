/*
 * Reads a module's path through ReadModulePath and cuts it after its last slash; a failed read
 * becomes an empty string, which FolderOf passes on as empty.
 */
#include "hosttools/support/ModulePath.h"

#include <vector>

#include "platform/Paths.h"

std::wstring ModulePath(HMODULE module) {
    // The buffer grows until the path fits.
    for (size_t capacity = MAX_PATH; capacity <= 32768; capacity *= 2) {
        // Only TooLong leads to another round, with room for 260 characters, then 520, then 1040.
        std::vector<wchar_t> buffer(capacity);
        const ModulePathRead read = ReadModulePath(module, buffer.data(), capacity);
        if (read == ModulePathRead::Read) {
            return std::wstring(buffer.data());
        }
        if (read == ModulePathRead::Unreadable) {
            return std::wstring();
        }
    }
    return std::wstring();
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    // The slash is kept, so a file name can be appended directly.
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring ModuleFolder(HMODULE module) { return FolderOf(ModulePath(module)); }

std::wstring ProgramFolder() { return ModuleFolder(nullptr); }
