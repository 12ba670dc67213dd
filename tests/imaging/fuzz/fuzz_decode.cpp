// Any file through the photo decoder (JPEG through libjpeg-turbo, PNG
// through stb_image) and the metadata reader. Beyond not crashing: a photo
// read has the pixels its size says, its alpha is one byte a pixel or
// none, and its orientation is one of the eight.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "imaging/photo/PhotoImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    RgbPhoto photo;
    PhotoMeta meta;
    Status status = DecodePhoto(bytes, &photo, &meta);
    if (status.Ok()) {
        size_t pixels = size_t(photo.width) * size_t(photo.height);
        if (photo.width <= 0 || photo.height <= 0 || photo.rgb.size() != pixels * 3 ||
            (!photo.alpha.empty() && photo.alpha.size() != pixels)) {
            abort();
        }
    } else if (status.Message().empty()) {
        abort();  // a refusal says why
    }
    if (meta.orientation < 1 || meta.orientation > 8) {
        abort();
    }
    return 0;
}
