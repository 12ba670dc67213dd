/*
 * Turns a PNG glyph picture into premultiplied pixels and a separate coverage plane at the
 * requested size. The picture is decoded to RGBA, scaled with straight alpha, then reordered and
 * multiplied in one last loop; both output vectors stay untouched until decoding and scaling have
 * succeeded.
 */
#include "standins/kytext/ColourBitmap.h"

#include <limits.h>

// stb_image (PNG only, from memory) and stb_image_resize from the
// distribution's headers, compiled into this DLL alone.
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

namespace kytext {

// Larger pictures than this are not decoded (an emoji strike is some
// 136x128 pixels).
const int kMaxSourceEdge = 4096;

bool ScaleColourBitmap(const uint8_t* png, size_t length, int width, int height, std::vector<uint8_t>* bgra,
                       std::vector<uint8_t>* alpha) {
    if (!png || length == 0 || length > size_t(INT_MAX) || width <= 0 || height <= 0) {
        return false;
    }
    int w = 0;
    int h = 0;
    int channels = 0;
    // Reads only the header, so an oversized picture is refused before its pixels are decoded.
    if (!stbi_info_from_memory(png, int(length), &w, &h, &channels) || w <= 0 || h <= 0 || w > kMaxSourceEdge ||
        h > kMaxSourceEdge) {
        return false;
    }
    stbi_uc* rgba = stbi_load_from_memory(png, int(length), &w, &h, &channels, 4);
    if (!rgba) {
        return false;
    }
    size_t pixels = size_t(width) * size_t(height);
    std::vector<uint8_t> scaled(pixels * 4);
    // Zero strides mean tightly packed rows; 4 is the channel count and 3 the index of alpha.
    int ok = stbir_resize_uint8_srgb(rgba, w, h, 0, scaled.data(), width, height, 0, 4, 3, 0);
    stbi_image_free(rgba);
    if (!ok) {
        return false;
    }
    bgra->resize(pixels * 4);
    alpha->resize(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* s = &scaled[i * 4];
        unsigned a = s[3];
        uint8_t* d = &(*bgra)[i * 4];
        // Adding 127 rounds to nearest: colour 200 at alpha 128 gives 25727 / 255, so 100.
        d[0] = uint8_t((s[2] * a + 127) / 255);
        d[1] = uint8_t((s[1] * a + 127) / 255);
        d[2] = uint8_t((s[0] * a + 127) / 255);
        d[3] = uint8_t(a);
        (*alpha)[i] = uint8_t(a);
    }
    return true;
}

}  // namespace kytext
