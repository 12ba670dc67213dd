// Any file through the metadata reader (the JPEG marker walk, the PNG
// chunk walk, the EXIF and XMP parsers) and the JPEG writer's walk to a
// band's scan. Beyond not crashing: every segment and chunk the walks list
// lies in the file, in order; the head the splice writes walks again to
// the same segments but those left out; the
// orientation is one of the eight, and setting it in the EXIF block or the
// XMP packet reads back as set, with nothing else of the block changed.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "imaging/jpeg/JpegWriter.h"
#include "imaging/meta/MetaWriter.h"
#include "imaging/meta/PhotoMeta.h"
#include "imaging/meta/PhotoWalk.h"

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
    // The marker walk: segments in order within the file; the head written
    // from it walks to the same segments less the blocks left out.
    JpegLayout layout;
    WalkJpegMarkers(data, size, &layout);
    size_t end = 2;
    for (const JpegSegment& s : layout.segments) {
        if (s.at < end || s.size < 4 || s.at + s.size > size || data[s.at] != 0xFF || data[s.at + 1] != s.marker) {
            abort();
        }
        end = s.at + s.size;
    }
    if (layout.scanData && layout.scanData != end) {
        abort();
    }
    PhotoMeta out = MetaForOutput(meta, false, false);
    std::string head = JpegHeadInPlace(data, size, meta.layout, out);
    if (!head.empty()) {
        // Blocks from segments after the first scan (between a
        // progressive photo's scans) are not the head's.
        auto inHead = [&](const PhotoMeta& m) {
            size_t count = 0;
            for (const MetaBlock& b : m.blocks) {
                count += b.segment < int(meta.layout.segments.size()) ? 1 : 0;
            }
            return count;
        };
        JpegLayout again;
        if (!WalkJpegMarkers(reinterpret_cast<const uint8_t*>(head.data()), head.size(), &again).Ok() ||
            again.scanData != head.size() ||
            again.segments.size() + (inHead(meta) - inHead(out)) != meta.layout.segments.size()) {
            abort();
        }
    }
    // The raw-profile and packet readers never make a field beyond the
    // size a block is trusted with.
    if (meta.exif.size() > (size_t(16) << 20) || meta.icc.size() > (size_t(16) << 20) ||
        meta.xmp.size() > (size_t(16) << 20) || meta.iptc.size() > (size_t(16) << 20) + 26) {
        abort();
    }
    // The chunk walk: chunks in order within the file.
    std::vector<PngChunk> chunks;
    WalkPngChunks(data, size, &chunks);
    size_t next = 8;
    for (const PngChunk& c : chunks) {
        if (c.at != next || c.at + 12 + size_t(c.length) > size) {
            abort();
        }
        next = c.at + 12 + c.length;
    }
    std::string scan;
    if (AppendBandScan(data, size, 0, 2, &scan).Ok() && (scan.size() < 2 || scan.size() > size)) {
        abort();
    }
    return 0;
}
