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

#include "imaging/meta/PhotoMeta.h"
#include "imaging/core/Status.h"

struct PngOptions {
    int threads = 1;                  // bands compressed at once
    int level = 1;                    // zlib level
    int strategy = 3;                 // zlib strategy: Z_RLE
    const PhotoMeta* meta = nullptr;  // profile (iCCP), EXIF (eXIf), XMP (iTXt) to carry, or none
    // Bits a sample: 8, or 16 (each sample two bytes, most significant
    // first, as the file stores them).
    int bitDepth = 8;
};

// PNG bytes of pixels into `*png`, rows top first, 1 to 4 channels (grey,
// grey and alpha, RGB, RGBA) of options.bitDepth bits. On failure `*png` is
// empty and the status says why: Refused for bad arguments, NoMemory when
// memory runs out.
Status WritePng(const uint8_t* pixels, int width, int height, int channels, const PngOptions& options,
                std::string* png);

// The same file as pieces to be written one after another (no copy of the
// whole file is made); none on failure.
Status WritePngPieces(const uint8_t* pixels, int width, int height, int channels, const PngOptions& options,
                      std::vector<std::string>* pieces);
