// Writing PNG fast: each row filtered with the cheapest of the five filters
// (the usual sum-of-differences heuristic), deflated by zlib with a fast
// strategy in bands of rows on several threads at once, each band
// ending on a flush boundary so that the bands join into one zlib stream
// (the checksums combined with adler32_combine). Each band is an IDAT chunk
// of its own, so its CRC is computed on its thread too.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "hosttools/common/PhotoMeta.h"

struct PngOptions {
    int threads = 1;        // bands compressed at once
    int level = 1;          // zlib level
    int strategy = 3;       // zlib strategy: Z_RLE
    const PhotoMeta* meta = nullptr;  // profile (iCCP), EXIF (eXIf), XMP (iTXt) to carry, or none
};

// PNG bytes of 8-bit pixels, rows top first, 1 to 4 channels (grey, grey
// and alpha, RGB, RGBA). Empty on failure (bad arguments, no memory).
std::string WritePng(const uint8_t* pixels, int width, int height, int channels, const PngOptions& options);

// The same file as pieces to be written one after another (no copy of the
// whole file is made); empty on failure.
std::vector<std::string> WritePngPieces(const uint8_t* pixels, int width, int height, int channels,
                                        const PngOptions& options);
