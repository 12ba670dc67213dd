// Scoped holders for the GDI objects and global memory blocks of the window
// shapes, so that each is released exactly once on every path.
#pragma once

#include <windows.h>

#include "platform/unique.h"

inline void FreeGlobalBlock(HGLOBAL block) { GlobalFree(block); }
inline void UnlockGlobalBlock(HGLOBAL block) { GlobalUnlock(block); }

// One GDI object (a region or a bitmap), deleted with DeleteObject.
using GdiRegion = UniqueGdiObject<HRGN>;
using GdiBitmap = UniqueGdiObject<HBITMAP>;

// One global memory block, freed with GlobalFree.
using GlobalBlock = UniqueHandle<HGLOBAL, &FreeGlobalBlock>;

// One lock of a movable block, undone when the holder goes (or earlier with
// Unlock). The block itself is not owned.
class BlockLock {
public:
    BlockLock() = default;
    explicit BlockLock(HGLOBAL block) { Lock(block); }

    // Locks `block` (after undoing a held lock); false when it cannot be.
    bool Lock(HGLOBAL block) {
        Unlock();
        m_bytes = block ? static_cast<BYTE*>(GlobalLock(block)) : nullptr;
        if (m_bytes) {
            m_lock.Reset(block);
        }
        return m_bytes != nullptr;
    }

    void Unlock() {
        m_lock.Reset();
        m_bytes = nullptr;
    }

    BYTE* Bytes() const { return m_bytes; }
    explicit operator bool() const { return m_bytes != nullptr; }

private:
    UniqueHandle<HGLOBAL, &UnlockGlobalBlock> m_lock;  // the locked block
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
