// The tiled transfer of a text into a framework image: the text's box is
// walked in square tiles, each drawn by the text engine into two small
// framework-heap buffers (colour and alpha) and written into the image and
// its alpha plane. At most two tile buffers exist at any time, whatever the
// size of the text. UI thread only.
#pragma once

#include <stddef.h>

#include "platform/kytext.h"
#include "platform/qel.h"

// Edge of a full tile in pixels; only the last column and row are smaller.
const int kTileSize = 256;

// Fills `image` (made with the size of `bbox`) and its attached alpha plane
// from `textObject`: tiles of kTileSize walked from the top row down and
// from the left, each drawn with DrawTile for its engine rectangle and
// written with (105, 21). bbox is in engine coordinates (top >= bottom);
// bitsPerPixel is 24 or 8. A tile whose buffers cannot be had or that the
// engine fails to draw is skipped. Returns 1.
int TransferTiles(CTextObject* textObject, FwHandle image, const TextRenderRecord* record, RECT bbox, int bitsPerPixel);

// `size` usable bytes from the framework heap, the block's handle kept in
// the 4 bytes in front of them; null when the heap gives none.
void* TileBufferAlloc(size_t size);

// Releases a block of TileBufferAlloc.
void TileBufferFree(void* buffer);
