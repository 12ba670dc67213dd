// Extra exports of the stand-in framework for image objects (kind
// 0x726C6369), for host programs and tests. The plug-in never uses these: it
// only talks to images through Qel0Inter (105, x).
//
// What the stand-in's image objects are:
//   - A pixel plane of width x height pixels, 24 bits (3 bytes per pixel in
//     the order b, g, r) or 8 bits (1 grey or coverage byte per pixel). Rows
//     are stored top row first, tightly packed: stride = width * bytes per
//     pixel. New pixels are 0 (black, or fully transparent on a mask).
//   - A rectangle, read with (105, 6) and set with (105, 5). (105, 0) sets
//     it together with the size; (105, 5) may move it but not resize it.
//   - An opacity, (105, 10) value 0..255: how opaque the whole image is when
//     composed (255 opaque, the default). The pixels are not changed by it.
//   - The mask role, (105, 20) value v on an 8-bit image: the image is an
//     alpha plane, its pixels are coverage (0 transparent, 255 opaque) and
//     are all set to v now; later reallocations start from v again.
//   - An attached alpha plane, (105, 28) value = an 8-bit image of the same
//     size: the image takes over the caller's reference and releases the
//     plane when it is itself released (or when another plane, or 0, is
//     attached). A plane of another size or depth is refused and stays the
//     caller's. (105, 29) returns the plane, borrowed, or 0: it alone says
//     who owns the plane afterwards. (105, 28) returns 1 when it attached
//     the plane and 0 when it refused it, unless a test has fixed its
//     result (QelStandinSetAttachAlphaResult).
//   - Tile writes, (105, 21) data TileBlock*: rows of pBits (nStride bytes
//     apart, top row first) are copied into rcTile. Refused (returns 0, nothing
//     written) when the block or its buffer is null, nBitCount is not the
//     image's depth, nStride is less than the tile's packed row or negative,
//     or rcTile does not lie inside the image. An empty rectangle inside the
//     image is accepted and writes nothing. Every call is recorded in the
//     image's tile log (below), accepted or not.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "platform/qel.h"

struct QelStandinImageInfo {
    int32_t width;         // pixels
    int32_t height;        // pixels
    int32_t bitsPerPixel;  // 24 or 8
    int32_t stride;        // bytes per row of the pixel plane (width * bytes per pixel)
    RECT rect;             // the rectangle as (105, 6) reads it
    int32_t opacity;       // (105, 10), 255 unless set
    int32_t isMask;        // 1 after (105, 20)
    FwHandle alpha;        // attached alpha plane (borrowed) or null
};

// One (105, 21) call as the image saw it: the block as passed (all 44 bytes)
// and the result the image returned.
struct QelStandinTileLogEntry {
    TileBlock block;
    int32_t accepted;  // 1 written, 0 refused
};

// Time spent inside image calls (Qel0Inter (105, x)) since the last reset, in
// QueryPerformanceCounter ticks, for benchmarks.
struct QelStandinImageTiming {
    int64_t ticks;
    long calls;
};

extern "C" {
QEL_API void __cdecl QelStandinGetImageTiming(QelStandinImageTiming* out);
QEL_API void __cdecl QelStandinResetImageTiming();

// Turns the timing of image calls off (0) or on again (non-zero, the
// default). Reading the clock around every call takes time of its own, so a
// benchmark that times whole renders runs those with it off.
QEL_API void __cdecl QelStandinSetImageTiming(int on);

// Fills *out; 0 when `image` is not an image object.
QEL_API int __cdecl QelStandinImageGetInfo(FwHandle image, QelStandinImageInfo* out);

// The pixel plane (see above), or null for an empty image, a non-image or
// when no memory is left for the plane (the stand-in makes it on the first
// tile write or read). Valid until the image is reallocated or released.
QEL_API const uint8_t* __cdecl QelStandinImagePixels(FwHandle image);

// The pixels of the attached alpha plane (width bytes per row), or null.
QEL_API const uint8_t* __cdecl QelStandinImageAlphaPixels(FwHandle image);

// Copies up to `capacity` entries of the image's tile log, oldest first, and
// returns how many calls the log holds (it keeps the first 65536).
QEL_API long __cdecl QelStandinImageTileLog(FwHandle image, QelStandinTileLogEntry* out, long capacity);

// Makes (105, 28) return `result` whatever it did, from now on; -1 goes
// back to 1 for attached and 0 for refused. The framework gives the call's
// result no meaning, so a caller must learn the plane's owner from (105, 29).
QEL_API void __cdecl QelStandinSetAttachAlphaResult(long result);

// Writes the image as PNG: 24-bit as RGB, 8-bit as grey; with an attached
// alpha plane its coverage becomes the PNG's alpha channel (RGBA or grey +
// alpha). The opacity is not applied. 1 on success, 0 on failure (nothing
// is left at `path` then).
QEL_API int __cdecl QelStandinImageWritePng(FwHandle image, const wchar_t* path);
}
