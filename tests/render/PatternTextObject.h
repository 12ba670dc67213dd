// A text object whose every pixel is a known function of its engine
// coordinates, so that tile placement can be checked byte by byte. It
// records the calls it gets and can be told to fail GetBounds or one tile.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/kytext.h"
#include "platform/qel.h"
#include "standins/qel/standin_api.h"

// The pattern: byte `channel` of the engine pixel whose top-left corner is
// (x, y) (y upward); channel 3 is the alpha. Mixed well enough that a
// pixel taken from a wrong place (a shifted tile, a flipped row) differs.
inline uint8_t PatternByte(int x, int y, int channel) {
    uint32_t h = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u ^ uint32_t(channel) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<uint8_t>(h >> 24);
}

// The grey byte of an 8-bit picture.
inline uint8_t PatternGrey(int x, int y) { return PatternByte(x, y, 7); }

class PatternTextObject : public CTextObject {
public:
    struct Call {
        std::string slot;  // "GetBounds", "DrawTile", "GetLayout"
        const void* record;
        RECT tile;  // DrawTile
        int reserved;
        int colourStride;
        int alphaStride;
        bool buffersFromHeap;  // both buffers had their heap handle in front
        long liveHeapBlocks;   // framework heap blocks alive during the call
        uint32_t liveHeapBytes;
    };

    RECT bounds = {0, 0, 0, 0};
    int boundsResult = 0;
    double originX = 0;
    double originY = 0;
    // DrawTile fails for the tile whose engine left and top are these.
    bool failOneTile = false;
    LONG failLeft = 0;
    LONG failTop = 0;

    std::vector<Call> calls;

    PatternTextObject() {}

    void* KYTEXT_THISCALL DeletingDestructor(unsigned int flags) override {
        this->~PatternTextObject();
        if (flags & 1) {
            ::operator delete(this);
        }
        return this;
    }
    int KYTEXT_THISCALL Reserved1() override { return 0; }
    int KYTEXT_THISCALL Reserved2() override { return 0; }
    int KYTEXT_THISCALL Reserved4() override { return 0; }

    int KYTEXT_THISCALL GetLayout(const TextRenderRecord* record, TextLayoutBlock* layout) override {
        calls.push_back(Basic("GetLayout", record));
        layout->originX = originX;
        layout->originY = originY;
        return 0;
    }

    int KYTEXT_THISCALL GetBounds(const TextRenderRecord* record, RECT* box) override {
        calls.push_back(Basic("GetBounds", record));
        *box = bounds;
        return boundsResult;
    }

    int KYTEXT_THISCALL DrawTile(const TextRenderRecord* record, const RECT* tile, int reserved, void* colour,
                                 int colourStride, void* alpha, int alphaStride) override {
        Call call = Basic("DrawTile", record);
        call.tile = *tile;
        call.reserved = reserved;
        call.colourStride = colourStride;
        call.alphaStride = alphaStride;
        call.buffersFromHeap = FromHeap(colour) && FromHeap(alpha);
        QelStandinHeapStats stats;
        QelStandinGetHeapStats(&stats);
        call.liveHeapBlocks = stats.liveBlocks;
        call.liveHeapBytes = stats.liveBytes;
        calls.push_back(call);
        if (failOneTile && tile->left == failLeft && tile->top == failTop) {
            return 7;
        }
        bool colour24 = record->bColor24 != 0;
        int width = tile->right - tile->left;
        int height = tile->top - tile->bottom;
        for (int r = 0; r < height; ++r) {
            uint8_t* c = static_cast<uint8_t*>(colour) + r * colourStride;
            uint8_t* a = static_cast<uint8_t*>(alpha) + r * alphaStride;
            for (int x = 0; x < width; ++x) {
                int ex = tile->left + x;
                int ey = tile->top - r;
                if (colour24) {
                    for (int k = 0; k < 3; ++k) {
                        c[x * 3 + k] = PatternByte(ex, ey, k);
                    }
                } else {
                    c[x] = PatternGrey(ex, ey);
                }
                a[x] = PatternByte(ex, ey, 3);
            }
        }
        return 0;
    }

    int Count(const char* slot) const {
        int n = 0;
        for (const Call& c : calls) {
            n += c.slot == slot ? 1 : 0;
        }
        return n;
    }

private:
    static Call Basic(const char* slot, const void* record) {
        Call c;
        c.slot = slot;
        c.record = record;
        c.tile = RECT{0, 0, 0, 0};
        c.reserved = -1;
        c.colourStride = 0;
        c.alphaStride = 0;
        c.buffersFromHeap = false;
        c.liveHeapBlocks = 0;
        c.liveHeapBytes = 0;
        return c;
    }

    // A tile buffer is a framework heap block whose handle lies in the 4
    // bytes in front of it.
    static bool FromHeap(void* buffer) {
        if (!buffer) {
            return false;
        }
        void* handle;
        memcpy(&handle, static_cast<uint8_t*>(buffer) - 4, sizeof(handle));
        void* locked = qelHeapLock(0, handle, 0);
        qelHeapUnlock(0, handle, 0);
        return locked == static_cast<uint8_t*>(buffer) - 4;
    }
};
