// Scoped holders for the GDI objects and global memory blocks of the window
// shapes, so that each is given back exactly once on every path.
#pragma once

#include <windows.h>

// Owns one GDI object (a region or a bitmap) and deletes it with
// DeleteObject. Not copyable.
template <class Handle>
class GdiObject {
public:
    GdiObject() = default;
    explicit GdiObject(Handle owned) : m_handle(owned) {}
    ~GdiObject() { Reset(); }

    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;

    Handle Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

    // Gives up ownership without deleting (e.g. once a window owns a region).
    Handle Release() {
        Handle h = m_handle;
        m_handle = nullptr;
        return h;
    }

    void Reset(Handle owned = nullptr) {
        Handle old = m_handle;
        m_handle = owned;
        if (old) {
            DeleteObject(old);
        }
    }

private:
    Handle m_handle = nullptr;
};

using GdiRegion = GdiObject<HRGN>;
using GdiBitmap = GdiObject<HBITMAP>;

// Owns one global memory block and frees it with GlobalFree. Not copyable.
class GlobalBlock {
public:
    GlobalBlock() = default;
    explicit GlobalBlock(HGLOBAL owned) : m_block(owned) {}
    ~GlobalBlock() { Reset(); }

    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;

    HGLOBAL Get() const { return m_block; }
    explicit operator bool() const { return m_block != nullptr; }

    HGLOBAL Release() {
        HGLOBAL h = m_block;
        m_block = nullptr;
        return h;
    }

    void Reset(HGLOBAL owned = nullptr) {
        HGLOBAL old = m_block;
        m_block = owned;
        if (old) {
            GlobalFree(old);
        }
    }

private:
    HGLOBAL m_block = nullptr;
};

// One lock of a movable block, undone when the holder goes (or earlier with
// Unlock). The block itself is not owned.
class BlockLock {
public:
    BlockLock() = default;
    explicit BlockLock(HGLOBAL block) { Lock(block); }
    ~BlockLock() { Unlock(); }

    BlockLock(const BlockLock&) = delete;
    BlockLock& operator=(const BlockLock&) = delete;

    // Locks `block` (after undoing a held lock); false when it cannot be.
    bool Lock(HGLOBAL block) {
        Unlock();
        m_bytes = block ? static_cast<BYTE*>(GlobalLock(block)) : nullptr;
        m_block = m_bytes ? block : nullptr;
        return m_bytes != nullptr;
    }

    void Unlock() {
        if (m_block) {
            GlobalUnlock(m_block);
        }
        m_block = nullptr;
        m_bytes = nullptr;
    }

    BYTE* Bytes() const { return m_bytes; }
    explicit operator bool() const { return m_bytes != nullptr; }

private:
    HGLOBAL m_block = nullptr;
    BYTE* m_bytes = nullptr;
};

// The screen's device context for the holder's lifetime.
class ScreenDC {
public:
    ScreenDC() : m_dc(GetDC(nullptr)) {}
    ~ScreenDC() {
        if (m_dc) {
            ReleaseDC(nullptr, m_dc);
        }
    }

    ScreenDC(const ScreenDC&) = delete;
    ScreenDC& operator=(const ScreenDC&) = delete;

    HDC Get() const { return m_dc; }

private:
    HDC m_dc;
};
