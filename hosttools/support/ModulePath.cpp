#include "hosttools/support/ModulePath.h"

#include <vector>

std::wstring ModulePath(HMODULE module) {
    // GetModuleFileNameW cuts a long path to the buffer and says so only by
    // filling it: the buffer grows until the path fits.
    for (DWORD capacity = MAX_PATH; capacity <= 32768; capacity *= 2) {
        std::vector<wchar_t> buffer(capacity);
        const DWORD n = GetModuleFileNameW(module, buffer.data(), capacity);
        if (n == 0) {
            return std::wstring();
        }
        if (n < capacity) {
            return std::wstring(buffer.data(), n);
        }
    }
    return std::wstring();
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring ModuleFolder(HMODULE module) { return FolderOf(ModulePath(module)); }

std::wstring ProgramFolder() { return ModuleFolder(nullptr); }
