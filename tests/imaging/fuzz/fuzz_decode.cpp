// Any file through the photo decoder (JPEG through libjpeg-turbo, PNG
// through stb_image) and the metadata reader. Beyond not crashing: a photo
// read has the pixels its size says, its alpha is one byte a pixel or
// none, and its orientation is one of the eight; a grey file's pixels are
// grey; a 16-bit file read at its depth rounds to the 8-bit pixels and its
// samples written at 16 bits read back the same; its pixels written by our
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
    size_t pixels = size_t(photo.width) * size_t(photo.height);
    // A grey file's pixels are grey.
    for (size_t i = 0; photo.greyFile && i < pixels; ++i) {
        const uint8_t* p = &photo.rgb[i * 3];
        if (p[0] != p[1] || p[1] != p[2]) {
            fprintf(stderr, "a grey file decoded with colour\n");
            abort();
        }
    }
    // A 16-bit file read at its depth: the samples its size says, which
    // round to the 8-bit pixels and are written and read back as they are.
    if (photo.deepFile) {
        RgbPhoto deep;
        deep.keepDepth = true;
        PhotoMeta deepMeta;
        if (!DecodePhoto(bytes, &deep, &deepMeta).Ok() || deep.width != photo.width || deep.height != photo.height ||
            deep.deepChannels != (photo.greyFile ? 1 : 3) + (photo.alpha.empty() ? 0 : 1) ||
            deep.deep.size() != pixels * size_t(deep.deepChannels) * 2 || !deep.rgb.empty()) {
            fprintf(stderr, "the 16-bit file does not read at its depth as at 8 bits\n");
            abort();
        }
        std::string file16;
        PngOptions png16;
        png16.bitDepth = 16;
        RgbPhoto back16;
        back16.keepDepth = true;
        if (!WritePng(deep.deep.data(), deep.width, deep.height, deep.deepChannels, png16, &file16).Ok() ||
            !DecodePhoto(file16, &back16, &deepMeta).Ok() || back16.deep != deep.deep) {
            fprintf(stderr, "the 16-bit PNG written does not read back as written\n");
            abort();
        }
        if (!ReduceDepth(&deep).Ok() || deep.rgb != photo.rgb || deep.alpha != photo.alpha) {
            fprintf(stderr, "the 16-bit samples do not round to the 8-bit pixels\n");
            abort();
        }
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
