// Any file through the metadata reader (the JPEG marker walk, the PNG
// chunk walk, the EXIF and XMP parsers) and the JPEG writer's walk to a
// band's scan. Beyond not crashing: the
// orientation is one of the eight, and setting it in the EXIF block or the
// XMP packet reads back as set, with nothing else of the block changed.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "imaging/jpeg/JpegWriter.h"
#include "imaging/meta/PhotoMeta.h"

namespace {

void CheckOrientationRoundTrip(const std::string& block, int (*read)(const std::string&),
                               bool (*set)(std::string*, int)) {
    for (int value : {1, 6, 8}) {
        std::string copy = block;
        if (set(&copy, value)) {
            if (read(copy) != value || copy.size() != block.size()) {
                abort();
            }
        } else if (copy != block) {
            abort();  // a refused change changes nothing
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    PhotoMeta meta;
    ReadPhotoMeta(bytes, &meta);
    if (meta.orientation < 1 || meta.orientation > 8) {
        abort();
    }
    int exif = ExifOrientation(meta.exif);
    if (exif < 1 || exif > 8 || XmpOrientation(meta.xmp) < 1 || XmpOrientation(meta.xmp) > 8) {
        abort();
    }
    CheckOrientationRoundTrip(meta.exif, ExifOrientation, SetExifOrientation);
    CheckOrientationRoundTrip(meta.xmp, XmpOrientation, SetXmpOrientation);
    // The input itself as a TIFF block and as a packet.
    CheckOrientationRoundTrip(bytes, ExifOrientation, SetExifOrientation);
    CheckOrientationRoundTrip(bytes, XmpOrientation, SetXmpOrientation);
    for (bool png : {false, true}) {
        PhotoMeta out = MetaForOutput(meta, false, png);
        if (ExifOrientation(out.exif) != 1 || XmpOrientation(out.xmp) != 1) {
            abort();
        }
    }
    std::string scan;
    if (AppendBandScan(data, size, 0, 2, &scan).Ok() && (scan.size() < 2 || scan.size() > size)) {
        abort();
    }
    return 0;
}
