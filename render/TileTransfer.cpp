/*
 * Cuts a text's box into tiles, has the text object draw each one into memory and copies the
 * result into an image. TransferTiles works out the grid first, then for each tile takes two
 * buffers, draws, writes colour and, where the image has an alpha plane, writes alpha through the
 * same TileBlock. TileBufferAlloc and TileBufferFree form a pair around a locked heap block: a
 * buffer from the first must be released through the second, which finds the handle stored in
 * front of it.
 */
#include "render/TileTransfer.h"

#include <stdint.h>
#include <string.h>

#include "platform/fwref.h"
#include "platform/unique.h"

namespace {

// One tile buffer of TileBufferAlloc, released with TileBufferFree.
using TileBuffer = UniqueHandle<void*, &TileBufferFree>;

}  // namespace

int TransferTiles(CTextObject* textObject, FwHandle image, const TextRenderRecord* record, RECT bbox,
                  int bitsPerPixel) {
    // Every depth other than 24 is laid out as one byte per pixel.
    const int bytesPerPixel = bitsPerPixel == 24 ? 3 : 1;
    // 64 bits: the walk must not overflow for boxes near the 32-bit limits.
    const int64_t width = int64_t(bbox.right) - bbox.left;
    const int64_t height = int64_t(bbox.top) - bbox.bottom;
    // Rounds up: a width of 600 gives (600 + 255) / 256 = 3 columns, the last 600 - 512 = 88 wide;
    // 512 gives 2 columns, the last a full 256. A width of 0 gives no columns.
    const int64_t cols = (width + (kTileSize - 1)) / kTileSize;
    const int64_t rows = (height + (kTileSize - 1)) / kTileSize;
    const int64_t lastWidth = width - (cols - 1) * kTileSize;
    const int64_t lastHeight = height - (rows - 1) * kTileSize;

    TileBlock block;
    memset(&block, 0, sizeof(block));
    block.nOne = 1;

    if (rows <= 0) {
        return 1;
    }
    int64_t rowTop = bbox.top;
    for (int64_t row = 0; row < rows; ++row) {
        const int tileHeight = static_cast<int>(row == rows - 1 ? lastHeight : kTileSize);
        int64_t colLeft = bbox.left;
        for (int64_t col = 0; col < cols; ++col, colLeft += kTileSize) {
            const int tileWidth = static_cast<int>(col == cols - 1 ? lastWidth : kTileSize);
            // The tile in engine coordinates (upward axis).
            RECT tile;
            tile.left = static_cast<LONG>(colLeft);
            tile.top = static_cast<LONG>(rowTop);
            tile.right = static_cast<LONG>(colLeft + tileWidth);
            tile.bottom = static_cast<LONG>(rowTop - tileHeight);
            // Rows are packed without padding, so an 89-pixel row at 24 bits takes 267 bytes;
            // drawing and writing must both use this stride.
            const int stride = tileWidth * bytesPerPixel;

            // Both buffers go at the end of the tile, on every path: the
            // alpha buffer first, then the colour buffer.
            TileBuffer colour(TileBufferAlloc(size_t(stride) * size_t(tileHeight)));
            if (!colour) {
                continue;
            }
            TileBuffer alpha(TileBufferAlloc(size_t(tileWidth) * size_t(tileHeight)));
            if (!alpha) {
                continue;
            }
            if (textObject->DrawTile(record, &tile, 0, colour.Get(), stride, alpha.Get(), tileWidth) != 0) {
                continue;
            }

            // The same tile in image coordinates (downward axis, origin at
            // the box's top-left).
            block.pBits = colour.Get();
            // With left 10 and top 500, the second tile of the second row has colLeft 266 and
            // rowTop 244, and so starts at (256, 256).
            block.rcTile.left = static_cast<LONG>(colLeft - bbox.left);
            block.rcTile.top = static_cast<LONG>(bbox.top - rowTop);
            block.rcTile.right = static_cast<LONG>(colLeft + tileWidth - bbox.left);
            block.rcTile.bottom = static_cast<LONG>(bbox.top - (rowTop - tileHeight));
            // Set again for each tile, since the alpha write below leaves its own depth and stride
            // in the shared block.
            block.nBitCount = bitsPerPixel;
            block.nStride = stride;
            FwImageWriteTile(image, block);

            FwHandle alphaPlane = FwImageAlphaPlane(image);
            if (alphaPlane) {
                block.pBits = alpha.Get();
                block.nBitCount = 8;
                block.nStride = tileWidth;
                FwImageWriteTile(alphaPlane, block);
            }
        }
        rowTop -= kTileSize;
    }
    return 1;
}

void* TileBufferAlloc(size_t size) {
    // Keeps the sum below from wrapping in 32 bits, which would yield a block far smaller than
    // asked for.
    if (size > UINT32_MAX - sizeof(void*)) {
        return nullptr;
    }
    void* handle = qelHeapAlloc(0, static_cast<uint32_t>(size + sizeof(void*)), 0);
    if (!handle) {
        return nullptr;
    }
    unsigned char* p = static_cast<unsigned char*>(qelHeapLock(0, handle, 0));
    if (!p) {
        qelHeapFree(0, handle);
        return nullptr;
    }
    memcpy(p, &handle, sizeof(handle));
    return p + sizeof(handle);
}

void TileBufferFree(void* buffer) {
    if (!buffer) {
        return;
    }
    void* handle;
    // The handle must be read while the block is still locked.
    memcpy(&handle, static_cast<unsigned char*>(buffer) - sizeof(handle), sizeof(handle));
    qelHeapUnlock(0, handle, 0);
    qelHeapFree(0, handle);
}
