// qelPltfm.dll: the framework heap of movable blocks, with accounting for
// tests (live blocks, peak bytes) and the rectangle helper.
#include <stdlib.h>

#include "Object.h"
#include "standin_api.h"

namespace {

struct HeapBlock {
    uint32_t size;
    long locks;
    // the usable bytes follow
};

QelStandinHeapStats g_stats = {};

unsigned char* BlockBytes(HeapBlock* block) { return reinterpret_cast<unsigned char*>(block + 1); }

}  // namespace

extern "C" QEL_API void* __cdecl qelHeapAlloc(int, uint32_t size, int) {
    if (size > 0x7FFFFFF0u - sizeof(HeapBlock)) {
        return nullptr;
    }
    HeapBlock* block = static_cast<HeapBlock*>(calloc(1, sizeof(HeapBlock) + size));
    if (!block) {
        return nullptr;
    }
    block->size = size;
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
    HeapBlock* block = static_cast<HeapBlock*>(handle);
    block->locks++;
    return BlockBytes(block);
}

extern "C" QEL_API int __cdecl qelHeapUnlock(int, void* handle, int) {
    if (!handle) {
        return 0;
    }
    HeapBlock* block = static_cast<HeapBlock*>(handle);
    if (block->locks > 0) {
        block->locks--;
    }
    return 1;
}

extern "C" QEL_API int __cdecl qelHeapFree(int, void* handle) {
    if (!handle) {
        return 0;
    }
    HeapBlock* block = static_cast<HeapBlock*>(handle);
    g_stats.liveBlocks--;
    g_stats.liveBytes -= block->size;
    free(block);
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
