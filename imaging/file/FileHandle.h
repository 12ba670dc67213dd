// The file layer's one holder: a handle of CreateFileW, closed exactly once
// when the holder goes or is reset. INVALID_HANDLE_VALUE owns nothing.
// Movable, not copyable.
#pragma once

#include <windows.h>

class UniqueFileHandle {
public:
    UniqueFileHandle() = default;
    explicit UniqueFileHandle(HANDLE owned) : m_handle(owned) {}
    ~UniqueFileHandle() { Reset(); }

    UniqueFileHandle(const UniqueFileHandle&) = delete;
    UniqueFileHandle& operator=(const UniqueFileHandle&) = delete;
    UniqueFileHandle(UniqueFileHandle&& other) noexcept : m_handle(other.Detach()) {}
    UniqueFileHandle& operator=(UniqueFileHandle&& other) noexcept {
        if (this != &other) {
            Reset(other.Detach());
        }
        return *this;
    }

    HANDLE Get() const { return m_handle; }
    bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return IsValid(); }

    HANDLE Detach() {
        HANDLE h = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return h;
    }

    // Closes what is held (if anything) and takes `owned` instead; the
    // caller's last error is kept.
    void Reset(HANDLE owned = INVALID_HANDLE_VALUE) {
        HANDLE old = m_handle;
        m_handle = owned;
        if (old != INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            CloseHandle(old);
            SetLastError(error);
        }
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};
