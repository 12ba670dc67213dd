// Module paths, folders and bounded copies into fixed buffers: the one home
// of the small text operations that the product and the host tools share.
// A path that does not fit is refused, never cut: a cut path names another
// file or folder. Text that is only shown or matched (a caption, a part
// name) may be cut to fit. Plain Win32; any thread.
#pragma once

#include <windows.h>

#include <stddef.h>

// What a copy does with text that does not fit.
enum class Overflow {
    Refuse,  // nothing is written; false
    Cut,     // what fits is written, terminated; true
};

// Appends `tail` to the terminated text in `buffer` of `capacity` elements
// (terminator included). With Overflow::Refuse the buffer stays as it was
// when not all of `tail` fits. False for a null buffer or tail, a zero
// capacity, a buffer without a terminator in its capacity, or a refusal.
template <class Char>
bool AppendText(Char* buffer, size_t capacity, const Char* tail, Overflow overflow) {
    if (!buffer || capacity == 0 || !tail) {
        return false;
    }
    size_t used = 0;
    while (used < capacity && buffer[used] != 0) {
        ++used;
    }
    if (used == capacity) {
        return false;
    }
    size_t add = 0;
    while (tail[add] != 0) {
        ++add;
    }
    if (add >= capacity - used) {
        if (overflow == Overflow::Refuse) {
            return false;
        }
        add = capacity - used - 1;
    }
    for (size_t i = 0; i < add; ++i) {
        buffer[used + i] = tail[i];
    }
    buffer[used + add] = 0;
    return true;
}

// Copies `source` into `buffer` of `capacity` elements as AppendText does
// to an empty buffer; a refused copy leaves the buffer empty.
template <class Char>
bool CopyText(Char* buffer, size_t capacity, const Char* source, Overflow overflow) {
    if (!buffer || capacity == 0) {
        return false;
    }
    buffer[0] = 0;
    return AppendText(buffer, capacity, source, overflow);
}

// How reading a module's path ended.
enum class ModulePathRead {
    Read,        // the whole path is in the buffer
    Unreadable,  // the loader gave nothing (or no buffer was given)
    TooLong,     // the path does not fit; the buffer is left empty
};

// Writes the full path of `module` (null: the process's executable) into
// `buffer` of `capacity` characters. Anything but Read leaves the buffer
// empty (when there is one).
ModulePathRead ReadModulePath(HMODULE module, wchar_t* buffer, size_t capacity);

// Characters of `path` up to and including its last backslash (the
// loader's separator); 0 when it has none or `path` is null.
size_t FolderLength(const wchar_t* path);

// Writes the folder of `module` (null: the process's executable) with a
// trailing backslash into `buffer` of `capacity` characters. False, with
// the buffer empty, when the path cannot be read, has no backslash or does
// not fit.
bool ModuleFolder(HMODULE module, wchar_t* buffer, size_t capacity);
