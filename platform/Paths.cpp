#include "platform/Paths.h"

ModulePathRead ReadModulePath(HMODULE module, wchar_t* buffer, size_t capacity) {
    if (!buffer || capacity == 0) {
        return ModulePathRead::Unreadable;
    }
    const DWORD room = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
    const DWORD n = GetModuleFileNameW(module, buffer, room);
    if (n == 0) {
        buffer[0] = L'\0';
        return ModulePathRead::Unreadable;
    }
    // A path that does not fit is cut to the buffer, and said so only by
    // filling it (older systems leave it unterminated).
    if (n >= room) {
        buffer[0] = L'\0';
        return ModulePathRead::TooLong;
    }
    buffer[n] = L'\0';
    return ModulePathRead::Read;
}

size_t FolderLength(const wchar_t* path) {
    if (!path) {
        return 0;
    }
    size_t folder = 0;
    for (size_t i = 0; path[i]; ++i) {
        if (path[i] == L'\\') {
            folder = i + 1;
        }
    }
    return folder;
}

bool ModuleFolder(HMODULE module, wchar_t* buffer, size_t capacity) {
    if (ReadModulePath(module, buffer, capacity) != ModulePathRead::Read) {
        return false;
    }
    const size_t folder = FolderLength(buffer);
    buffer[folder] = L'\0';
    return folder > 0;
}
