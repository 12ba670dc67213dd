// Writing baseline JPEG fast: the picture is cut into bands of whole MCU
// rows that are encoded on several threads at once and joined with restart
// markers into one file, with the colour profile (APP2) and EXIF (APP1)
// carried over.
#pragma once

#include <stdint.h>

#include <string>

#include "hosttools/common/PhotoMeta.h"

struct JpegOptions {
    int quality = 92;  // 1..100; above 90 the colour is kept at full resolution (4:4:4), else 4:2:0
    int threads = 1;
    const PhotoMeta* meta = nullptr;  // profile and EXIF to carry, or none
};

// JPEG bytes of 8-bit RGB pixels (rows top first). Empty on failure (bad
// arguments, a side over 65535, no memory).
std::string WriteJpeg(const uint8_t* rgb, int width, int height, const JpegOptions& options);
