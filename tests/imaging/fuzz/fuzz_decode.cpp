// Any file through the photo decoder (JPEG through libjpeg-turbo, PNG
// through stb_image) and the metadata reader. Beyond not crashing: a photo
// read has the pixels its size says, its alpha is one byte a pixel or
// none, and its orientation is one of the eight; its pixels written by our
// PNG writer read back the same, and by our JPEG writer (with the file's
// metadata) decode with no warning.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "imaging/jpeg/JpegWriter.h"
#include "imaging/photo/PhotoImage.h"
#include "imaging/png/PngWriter.h"
#include "tests/imaging/TestPhotos.h"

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
    if (!status.Ok() || int64_t(photo.width) * photo.height > 65536) {
        return 0;
    }
    PhotoMeta out = MetaForOutput(meta, false, true);
    PngOptions png;
    png.threads = 2;
    png.meta = &out;
    std::string file;
    if (!WritePng(photo.rgb.data(), photo.width, photo.height, 3, png, &file).Ok()) {
        abort();
    }
    RgbPhoto back;
    PhotoMeta backMeta;
    if (!DecodePhoto(file, &back, &backMeta).Ok() || back.width != photo.width || back.height != photo.height ||
        back.rgb != photo.rgb || backMeta.icc != out.icc || backMeta.exif != out.exif) {
        fprintf(stderr, "the PNG written does not read back as written\n");
        abort();
    }
    out = MetaForOutput(meta, false, false);
    JpegOptions jpeg;
    jpeg.threads = 2;
    jpeg.meta = &out;
    std::string why;
    if (!WriteJpeg(photo.rgb.data(), photo.width, photo.height, jpeg, &file).Ok() || !DecodesCleanly(file, &why)) {
        fprintf(stderr, "the JPEG written does not decode cleanly: %s\n", why.c_str());
        abort();
    }
    return 0;
}
