// A scoped holder for a handle with a release function: the handle is
// released exactly once, when the holder goes, on every path. A small local
// holder for the host tools; its shape (a handle type with its invalid value
// and its release function) is that of one ownership template, so it can be
// swapped for a shared template without touching its users.
#pragma once

#include <windows.h>

// Traits: `Handle` the type, `Invalid()` the value that holds nothing,
// `Release(h)` gives a valid handle back.
template <class Traits>
class ScopedHandle {
public:
    using Handle = typename Traits::Handle;

    ScopedHandle() = default;
    explicit ScopedHandle(Handle handle) : m_handle(handle) {}
    ~ScopedHandle() { Reset(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    Handle Get() const { return m_handle; }
    bool Valid() const { return m_handle != Traits::Invalid(); }
    // Gives the handle up without releasing it.
    Handle Detach() {
        Handle h = m_handle;
        m_handle = Traits::Invalid();
        return h;
    }
    // Releases the held handle (if any) and holds `handle`.
    void Reset(Handle handle = Traits::Invalid()) {
        if (m_handle != Traits::Invalid()) {
            Traits::Release(m_handle);
        }
        m_handle = handle;
    }

private:
    Handle m_handle = Traits::Invalid();
};

// A file opened with CreateFileW (INVALID_HANDLE_VALUE when none).
struct FileHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() { return INVALID_HANDLE_VALUE; }
    static void Release(Handle h) { CloseHandle(h); }
};
using ScopedFile = ScopedHandle<FileHandleTraits>;
