#include "imaging/meta/MetaWriter.h"

#include <zlib.h>

#include <algorithm>

namespace {

// The payload a marker segment holds at most: its length counts itself.
const size_t kMaxPayload = 65533;

// Profile bytes in one APP2 segment: the payload less the "ICC_PROFILE\0"
// signature and the chunk's number and count, as libjpeg splits a profile.
const size_t kIccChunk = kMaxPayload - 14;

}  // namespace

std::vector<JpegMarkerOut> JpegSegmentsEncoded(const PhotoMeta& out) {
    std::vector<JpegMarkerOut> segments;
    if (!out.exif.empty() && out.exif.size() + 6 <= kMaxPayload) {
        // The pixels are written upright.
        std::string tiff = out.exif;
        SetExifOrientation(&tiff, 1);
        segments.push_back(JpegMarkerOut{0xE1, std::string("Exif\0\0", 6) + tiff});
    }
    if (!out.icc.empty()) {
        size_t chunks = (out.icc.size() + kIccChunk - 1) / kIccChunk;
        if (chunks <= 255) {
            for (size_t k = 0; k < chunks; ++k) {
                std::string payload("ICC_PROFILE\0", 12);
                payload.push_back(char(k + 1));
                payload.push_back(char(chunks));
                payload.append(out.icc, k * kIccChunk, kIccChunk);
                segments.push_back(JpegMarkerOut{0xE2, std::move(payload)});
            }
        }
    }
    static const char kXmp[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL: 29 bytes
    if (!out.xmp.empty() && out.xmp.size() + sizeof(kXmp) <= kMaxPayload) {
        segments.push_back(JpegMarkerOut{0xE1, std::string(kXmp, sizeof(kXmp)) + out.xmp});
    }
    if (!out.iptc.empty() && out.iptc.size() <= kMaxPayload) {
        segments.push_back(JpegMarkerOut{0xED, out.iptc});
    }
    return segments;
}

std::vector<JpegMarkerOut> JpegSegmentsInPlace(const PhotoMeta& out, bool encoderWritesJfif) {
    std::vector<JpegMarkerOut> segments;
    for (const MetaBlock& b : out.blocks) {
        if (b.marker == 0 || (b.kind == MetaKind::Jfif && encoderWritesJfif) || b.payload.size() > kMaxPayload) {
            continue;
        }
        segments.push_back(JpegMarkerOut{b.marker, b.payload});
    }
    return segments;
}

std::string JpegHeadInPlace(const uint8_t* file, size_t size, const JpegLayout& layout, const PhotoMeta& out) {
    std::string head;
    if (layout.scanData == 0 || layout.scanData > size) {
        return head;
    }
    try {
        head.reserve(layout.scanData);
        head.append("\xFF\xD8", 2);
        size_t next = 0;  // the description's next block
        size_t from = 2;  // the file's bytes from here to the next segment are written as they are
        for (size_t k = 0; k < layout.segments.size(); ++k) {
            const JpegSegment& s = layout.segments[k];
            // Fill bytes and markers without a length before the segment.
            head.append(reinterpret_cast<const char*>(file) + from, s.at - from);
            from = s.at + s.size;
            bool meta = (s.marker >= 0xE0 && s.marker <= 0xEF) || s.marker == 0xFE;
            if (!meta) {
                head.append(reinterpret_cast<const char*>(file) + s.at, s.size);
                continue;
            }
            // The blocks kept from this segment (none when it was left out).
            while (next < out.blocks.size() && out.blocks[next].segment <= int(k)) {
                const MetaBlock& b = out.blocks[next++];
                if (b.segment != int(k) || b.marker == 0 || b.payload.size() > kMaxPayload) {
                    continue;
                }
                size_t length = b.payload.size() + 2;
                const char header[4] = {char(0xFF), char(b.marker), char(length >> 8), char(length & 0xFF)};
                head.append(header, 4);
                head.append(b.payload);
            }
        }
    } catch (...) {
        head.clear();
    }
    return head;
}

std::vector<PngChunkOut> PngMetaChunks(const PhotoMeta& out) {
    std::vector<PngChunkOut> chunks;
    // What the photo's pixels mean where no profile says it, as it said.
    if (!out.pngGamma.empty()) {
        chunks.push_back(PngChunkOut{{'g', 'A', 'M', 'A'}, out.pngGamma});
    }
    if (!out.pngChromaticities.empty()) {
        chunks.push_back(PngChunkOut{{'c', 'H', 'R', 'M'}, out.pngChromaticities});
    }
    if (!out.pngSrgb.empty()) {
        chunks.push_back(PngChunkOut{{'s', 'R', 'G', 'B'}, out.pngSrgb});
    }
    if (!out.icc.empty()) {
        // name, 0, compression method 0 (deflate), the deflated profile
        std::string icc("ICC Profile\0\0", 13);
        uLongf packed = compressBound(static_cast<uLong>(out.icc.size()));
        std::vector<Bytef> z(packed);
        if (compress2(z.data(), &packed, reinterpret_cast<const Bytef*>(out.icc.data()),
                      static_cast<uLong>(out.icc.size()), 9) == Z_OK) {
            icc.append(reinterpret_cast<const char*>(z.data()), packed);
            chunks.push_back(PngChunkOut{{'i', 'C', 'C', 'P'}, std::move(icc)});
        }
    }
    uint32_t x = 0;
    uint32_t y = 0;
    int unit = 0;
    if (PngDensityOf(out.density, &x, &y, &unit)) {
        const char phys[9] = {char(x >> 24), char(x >> 16), char(x >> 8), char(x),   char(y >> 24),
                              char(y >> 16), char(y >> 8),  char(y),      char(unit)};
        chunks.push_back(PngChunkOut{{'p', 'H', 'Y', 's'}, std::string(phys, sizeof(phys))});
    }
    if (!out.exif.empty()) {
        chunks.push_back(PngChunkOut{{'e', 'X', 'I', 'f'}, out.exif});
    }
    if (!out.xmp.empty()) {
        // iTXt: keyword, 0, uncompressed (0, 0), no language, 0, no
        // translated keyword, 0, the packet.
        chunks.push_back(PngChunkOut{{'i', 'T', 'X', 't'}, std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + out.xmp});
    }
    return chunks;
}

size_t JpegSegmentsBytes(const std::vector<JpegMarkerOut>& segments) {
    size_t bytes = 0;
    for (const JpegMarkerOut& s : segments) {
        bytes += 4 + s.payload.size();
    }
    return bytes;
}
