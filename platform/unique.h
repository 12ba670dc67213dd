// One ownership template for every handle a call returns to its owner:
// framework references, GDI objects, global memory blocks, heap blocks,
// kernel handles. A holder releases what it owns exactly once, on every
// path, and is never copied.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <cstddef>
#include <type_traits>
#include <utility>

// Owns one `Handle` and gives it back with `Close(handle)` when the holder
// goes or takes another. `Invalid` is the value that owns nothing: nullptr
// for pointer handles, an integer (such as -1 for INVALID_HANDLE_VALUE)
// otherwise. `Close` must be a function of this program (not an imported
// one, whose address is no constant): wrap an import in an inline function.
// Movable, not copyable.
template <class Handle, auto Close, auto Invalid = nullptr>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle owned) : m_handle(owned) {}
    ~UniqueHandle() { Reset(); }

    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.Detach()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            Reset(other.Detach());
        }
        return *this;
    }

    static Handle InvalidValue() {
        if constexpr (std::is_same_v<decltype(Invalid), std::nullptr_t>) {
            return Handle();
        } else {
            return (Handle)(intptr_t)Invalid;
        }
    }

    Handle Get() const { return m_handle; }
    bool IsValid() const { return m_handle != InvalidValue(); }
    explicit operator bool() const { return IsValid(); }

    // Gives up ownership without releasing (e.g. once a window owns a
    // region, or a result is handed to the caller).
    Handle Detach() {
        Handle h = m_handle;
        m_handle = InvalidValue();
        return h;
    }

    // Releases what is held (if anything) and takes `owned` instead.
    void Reset(Handle owned = InvalidValue()) {
        Handle old = m_handle;
        m_handle = owned;
        if (old != InvalidValue()) {
            Close(old);
        }
    }

private:
    Handle m_handle = InvalidValue();
};

// Runs `action` once when the guard goes out of scope, unless Dismiss() or
// Run() came first: for a one-off clean-up that is not a handle (a
// singleton to end, a buffer to put back, a thread to join). The action
// keeps GetLastError as it was, so the error of the failure that leaves
// the scope still reads right after it. Neither copied nor moved:
//
//   ScopeExit end([] { CVelAddText::DeInstance(); });
template <class Action>
class ScopeExit {
public:
    explicit ScopeExit(Action action) : m_action(std::move(action)) {}
    ~ScopeExit() { Run(); }

    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

    // Runs the action now, if it has not run and was not dismissed.
    void Run() {
        if (m_armed) {
            m_armed = false;
            DWORD error = GetLastError();
            m_action();
            SetLastError(error);
        }
    }
    // The action will not run.
    void Dismiss() { m_armed = false; }

private:
    Action m_action;
    bool m_armed = true;
};

// The Win32 handles the code owns, each with the call that gives it back.
inline void CloseKernelHandle(HANDLE handle) { CloseHandle(handle); }
inline void DeleteGdiObject(HGDIOBJ object) { DeleteObject(object); }
inline void DeleteMemoryDC(HDC dc) { DeleteDC(dc); }
inline void FreeLibraryModule(HMODULE module) { FreeLibrary(module); }

// A process, thread, pipe or event handle (null owns nothing).
using UniqueKernelHandle = UniqueHandle<HANDLE, &CloseKernelHandle>;
// A handle of CreateFileW (INVALID_HANDLE_VALUE owns nothing).
using UniqueFileHandle = UniqueHandle<HANDLE, &CloseKernelHandle, -1>;
// A GDI object (pen, brush, font, bitmap, region), deleted with DeleteObject.
template <class GdiHandle>
using UniqueGdiObject = UniqueHandle<GdiHandle, &DeleteGdiObject>;
// A memory device context of CreateCompatibleDC.
using UniqueMemoryDC = UniqueHandle<HDC, &DeleteMemoryDC>;
// A library loaded with LoadLibrary.
using UniqueModule = UniqueHandle<HMODULE, &FreeLibraryModule>;
