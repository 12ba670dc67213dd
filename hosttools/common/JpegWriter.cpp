#include "JpegWriter.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "WorkPool.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

// MCU rows per band: restart intervals of this many rows cost a few bytes
// each and give every core several bands of a large photo.
const int kBandMcuRows = 8;

void Append(void* context, void* data, int size) {
    std::string* out = static_cast<std::string*>(context);
    try {
        out->append(static_cast<const char*>(data), static_cast<size_t>(size));
    } catch (...) {
        out->clear();
        out->shrink_to_fit();
    }
}

struct Segment {
    size_t at;      // offset of the marker's 0xFF
    size_t size;    // marker, length and payload
};

// Finds the marker `code` in the headers of `jpeg` (before the scan data).
bool FindMarker(const std::string& jpeg, uint8_t code, Segment* found) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(jpeg.data());
    size_t i = 2;
    while (i + 4 <= jpeg.size() && p[i] == 0xFF) {
        uint8_t m = p[i + 1];
        size_t length = size_t(p[i + 2]) << 8 | p[i + 3];
        if (m == code) {
            *found = Segment{i, 2 + length};
            return true;
        }
        if (m == 0xDA) {
            return false;
        }
        i += 2 + length;
    }
    return false;
}

void PutSegment(std::string* out, uint8_t marker, const std::string& head, const char* data, size_t size) {
    size_t length = 2 + head.size() + size;
    char m[4] = {char(0xFF), char(marker), char(length >> 8), char(length)};
    out->append(m, 4);
    out->append(head);
    out->append(data, size);
}

// APP1 with the EXIF block (orientation reset to 1: the pixels are
// upright), APP2 segments with the profile. A block too large for one APP1
// segment is left out.
void PutMeta(std::string* out, const PhotoMeta& meta) {
    if (!meta.exif.empty() && meta.exif.size() + 8 <= 65535) {
        std::string exif = meta.exif;
        SetExifOrientation(&exif, 1);
        PutSegment(out, 0xE1, std::string("Exif\0\0", 6), exif.data(), exif.size());
    }
    if (!meta.icc.empty()) {
        const size_t part = 65519;  // 65535 less length, signature, sequence and count
        size_t parts = (meta.icc.size() + part - 1) / part;
        if (parts <= 255) {
            for (size_t k = 0; k < parts; ++k) {
                std::string head("ICC_PROFILE\0", 12);
                head.push_back(char(k + 1));
                head.push_back(char(parts));
                size_t from = k * part;
                PutSegment(out, 0xE2, head, meta.icc.data() + from, std::min(part, meta.icc.size() - from));
            }
        }
    }
}

}  // namespace

std::string WriteJpeg(const uint8_t* rgb, int width, int height, const JpegOptions& options) {
    if (!rgb || width <= 0 || height <= 0 || width > 65535 || height > 65535 || options.quality < 1 ||
        options.quality > 100) {
        return std::string();
    }
    int mcuHeight = options.quality <= 90 ? 16 : 8;
    int mcusPerRow = (width + mcuHeight - 1) / mcuHeight;
    int bandMcuRows = std::max(1, std::min(kBandMcuRows, 65535 / mcusPerRow));
    int bandRows = bandMcuRows * mcuHeight;
    int bands = (height + bandRows - 1) / bandRows;
    std::vector<std::string> parts;
    try {
        parts.resize(size_t(bands));
    } catch (...) {
        return std::string();
    }
    size_t stride = size_t(width) * 3;
    ParallelFor(bands, options.threads, [&](int b) {
        int first = b * bandRows;
        int rows = std::min(bandRows, height - first);
        std::string& out = parts[size_t(b)];
        if (!stbi_write_jpg_to_func(Append, &out, width, rows, 3, rgb + size_t(first) * stride, options.quality)) {
            out.clear();
        }
    });

    // Each band is a whole JPEG of the same tables: the first one's headers
    // serve for all, with the full height and a restart interval, then each
    // band's scan data follows its restart marker.
    std::string jpeg;
    try {
        Segment sof;
        Segment sos;
        Segment app0;
        std::vector<std::pair<size_t, size_t>> scans;
        size_t total = 0;
        for (const std::string& part : parts) {
            if (part.size() < 4 || !FindMarker(part, 0xDA, &sos)) {
                return std::string();
            }
            size_t from = sos.at + sos.size;
            size_t to = part.size() - 2;  // the end-of-image marker
            scans.emplace_back(from, to - from);
            total += to - from + 2;
        }
        const std::string& first = parts[0];
        if (!FindMarker(first, 0xC0, &sof) || !FindMarker(first, 0xDA, &sos) || !FindMarker(first, 0xE0, &app0)) {
            return std::string();
        }
        jpeg.reserve(total + sos.at + sos.size + 64 +
                     (options.meta ? options.meta->exif.size() + options.meta->icc.size() + 1024 : 0));
        jpeg.append(first, 0, app0.at + app0.size);  // start of image, JFIF
        if (options.meta) {
            PutMeta(&jpeg, *options.meta);
        }
        size_t sofAt = jpeg.size() + (sof.at - (app0.at + app0.size));
        jpeg.append(first, app0.at + app0.size, sos.at - (app0.at + app0.size));  // tables, frame
        jpeg[sofAt + 5] = char(height >> 8);
        jpeg[sofAt + 6] = char(height);
        int interval = bandMcuRows * mcusPerRow;
        const char dri[6] = {char(0xFF), char(0xDD), 0, 4, char(interval >> 8), char(interval)};
        jpeg.append(dri, 6);
        jpeg.append(first, sos.at, sos.size);
        for (size_t b = 0; b < parts.size(); ++b) {
            if (b > 0) {
                const char rst[2] = {char(0xFF), char(0xD0 + (b - 1) % 8)};
                jpeg.append(rst, 2);
            }
            jpeg.append(parts[b], scans[b].first, scans[b].second);
            std::string().swap(parts[b]);
        }
        const char eoi[2] = {char(0xFF), char(0xD9)};
        jpeg.append(eoi, 2);
    } catch (...) {
        return std::string();
    }
    return jpeg;
}
