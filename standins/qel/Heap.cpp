// qelPltfm.dll: the framework heap of movable blocks, with accounting for
// tests (live blocks, peak bytes) and the rectangle helper.
//
// Handles are checked against the blocks handed out before they are
// touched. Freeing a block that is still locked, unlocking one that is not
// locked, freeing twice and passing a handle the heap never gave out are
// refused (the block stays as it was) and recorded as violations.
//
// A block's bytes are not initialised (callers fill what they use). The
// renderer allocates and frees two blocks of the same sizes for every tile
// of a text, so a few blocks just freed are kept for the next request of
// exactly their size: under Wine the C runtime gives blocks of tile-buffer
// size fresh pages every time (some 25 us per tile for the two buffers, and
// over 100 us when they were zeroed as well). Kept blocks are not live: the
// accounting counts only the blocks handed out, exactly as without them.
#include <stdlib.h>
#include <string.h>

#include "standins/qel/AddressSet.h"

#include "standins/qel/Object.h"
#include "standins/qel/standin_api.h"

namespace {

struct HeapBlock {
    uint32_t size;
    long locks;
    // the usable bytes follow
};

QelStandinHeapStats g_stats = {};

unsigned char* BlockBytes(HeapBlock* block) { return reinterpret_cast<unsigned char*>(block + 1); }

// Freed blocks kept for reuse, most recently freed first. Small enough that
// what it holds does not matter to the process: a handful of tile buffers.
class FreeBlocks {
public:
    ~FreeBlocks() {
        for (size_t i = 0; i < m_count; ++i) {
            free(m_blocks[i]);
        }
        // A block freed later still (by a static destructor) is kept and
        // goes with the process.
        m_count = 0;
        m_bytes = 0;
    }

    // A kept block of exactly `size` usable bytes, taken out; null if none.
    HeapBlock* Take(uint32_t size) {
        for (size_t i = 0; i < m_count; ++i) {
            HeapBlock* block = m_blocks[i];
            if (block->size == size) {
                Remove(i);
                return block;
            }
        }
        return nullptr;
    }

    // Keeps `block` or frees it; the oldest kept blocks go first when the
    // list is full.
    void Give(HeapBlock* block) {
        if (block->size < kMinKept || block->size > kMaxKept) {
            free(block);
            return;
        }
        while (m_count > 0 && (m_count == kMaxBlocks || m_bytes + block->size > kMaxBytes)) {
            HeapBlock* oldest = m_blocks[m_count - 1];
            Remove(m_count - 1);
            free(oldest);
        }
        memmove(m_blocks + 1, m_blocks, m_count * sizeof(m_blocks[0]));
        m_blocks[0] = block;
        ++m_count;
        m_bytes += block->size;
    }

private:
    void Remove(size_t i) {
        m_bytes -= m_blocks[i]->size;
        memmove(m_blocks + i, m_blocks + i + 1, (m_count - i - 1) * sizeof(m_blocks[0]));
        --m_count;
    }

    // Small blocks are cheap for the C runtime; larger ones than a few tile
    // buffers are not worth holding on to.
    static const uint32_t kMinKept = 4096;
    static const uint32_t kMaxKept = 1u << 20;
    static const uint32_t kMaxBytes = 2u << 20;
    static const size_t kMaxBlocks = 8;

    HeapBlock* m_blocks[kMaxBlocks] = {};
    size_t m_count = 0;
    uint32_t m_bytes = 0;
};

FreeBlocks g_free;

// Blocks handed out and not freed, and blocks freed since (until their
// address comes back from the C runtime or the kept list).
AddressSet& LiveBlocks() {
    static AddressSet* set = new AddressSet(20);
    return *set;
}
AddressSet& FreedBlocks() {
    static AddressSet* set = new AddressSet(16);
    return *set;
}

// The block behind `handle`, or null (with a violation recorded) when the
// heap did not give it out or it was freed.
HeapBlock* CheckedBlock(const char* call, void* handle) {
    if (LiveBlocks().Contains(handle)) {
        return static_cast<HeapBlock*>(handle);
    }
    ReportViolation(call, handle, FreedBlocks().Contains(handle) ? "block already freed" : "not a heap handle");
    return nullptr;
}

}  // namespace

extern "C" QEL_API void* __cdecl qelHeapAlloc(int, uint32_t size, int) {
    if (size > 0x7FFFFFF0u - sizeof(HeapBlock)) {
        return nullptr;
    }
    if (InjectFailure(kQelFaultHeapAlloc)) {
        return nullptr;
    }
    HeapBlock* block = g_free.Take(size);
    if (!block) {
        block = static_cast<HeapBlock*>(malloc(sizeof(HeapBlock) + size));
        if (!block) {
            return nullptr;
        }
    }
    if (!LiveBlocks().Insert(block)) {
        free(block);
        return nullptr;
    }
    FreedBlocks().Erase(block);
    block->size = size;
    block->locks = 0;
    g_stats.liveBlocks++;
    g_stats.totalAllocs++;
    g_stats.liveBytes += size;
    if (g_stats.liveBytes > g_stats.peakBytes) {
        g_stats.peakBytes = g_stats.liveBytes;
    }
    return block;
}

extern "C" QEL_API void* __cdecl qelHeapLock(int, void* handle, int) {
    if (!handle) {
        return nullptr;
    }
    HeapBlock* block = CheckedBlock("qelHeapLock", handle);
    if (!block || InjectFailure(kQelFaultHeapLock)) {
        return nullptr;
    }
    block->locks++;
    return BlockBytes(block);
}

extern "C" QEL_API int __cdecl qelHeapUnlock(int, void* handle, int) {
    if (!handle) {
        return 0;
    }
    HeapBlock* block = CheckedBlock("qelHeapUnlock", handle);
    if (!block) {
        return 0;
    }
    if (block->locks == 0) {
        ReportViolation("qelHeapUnlock", handle, "block not locked");
        return 0;
    }
    block->locks--;
    return 1;
}

extern "C" QEL_API int __cdecl qelHeapFree(int, void* handle) {
    if (!handle) {
        return 0;
    }
    HeapBlock* block = CheckedBlock("qelHeapFree", handle);
    if (!block) {
        return 0;
    }
    if (block->locks > 0) {
        ReportViolation("qelHeapFree", handle, "block still locked");
        return 0;
    }
    LiveBlocks().Erase(block);
    if (FreedBlocks().Full()) {
        FreedBlocks().Clear();
    }
    FreedBlocks().Insert(block);
    g_stats.liveBlocks--;
    g_stats.liveBytes -= block->size;
    g_free.Give(block);
    return 1;
}

extern "C" QEL_API void __cdecl qelRectOffset(RECT* rect, int dx, int dy) {
    if (rect) {
        OffsetRect(rect, dx, dy);
    }
}

extern "C" QEL_API void __cdecl QelStandinGetHeapStats(QelStandinHeapStats* out) {
    if (out) {
        *out = g_stats;
    }
}

extern "C" QEL_API void __cdecl QelStandinHeapResetPeak() {
    g_stats.peakBytes = g_stats.liveBytes;
    g_stats.totalAllocs = 0;
}
