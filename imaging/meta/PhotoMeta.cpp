#include "imaging/meta/PhotoMeta.h"

#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <map>

#include "imaging/core/Status.h"
#include "imaging/core/WorkPool.h"

namespace {

// A profile or EXIF block larger than this is dropped rather than trusted.
const size_t kMaxMetaBytes = size_t(16) << 20;

bool ExifParses(const std::string& tiff);

unsigned Be16(const uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The blocks and fields of a JPEG photo from its marker walk; a walk that
// stopped at damaged headers keeps what it found before them.
void ReadJpegMeta(const uint8_t* p, size_t n, PhotoMeta* meta) {
    WalkJpegMarkers(p, n, &meta->layout);
    std::map<int, std::string> iccParts;
    int iccCount = 0;
    for (size_t k = 0; k < meta->layout.segments.size(); ++k) {
        const JpegSegment& seg = meta->layout.segments[k];
        uint8_t marker = seg.marker;
        if (!((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)) {
            continue;  // tables, the frame and the scan
        }
        const uint8_t* payload = p + seg.Payload();
        size_t size = seg.PayloadSize();
        MetaBlock block;
        block.kind = seg.kind;
        block.marker = marker;
        block.segment = int(k);
        block.payload.assign(reinterpret_cast<const char*>(payload), size);
        meta->blocks.push_back(std::move(block));
        static const char kXmp[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL: 29 bytes
        if (seg.kind == MetaKind::Exif && size > 6 && meta->exif.empty()) {
            meta->exif.assign(reinterpret_cast<const char*>(payload + 6), size - 6);
        } else if (seg.kind == MetaKind::Xmp && size > sizeof(kXmp) && meta->xmp.empty()) {
            meta->xmp.assign(reinterpret_cast<const char*>(payload + sizeof(kXmp)), size - sizeof(kXmp));
        } else if (seg.kind == MetaKind::Iptc && size > 14 && meta->iptc.empty()) {
            meta->iptc.assign(reinterpret_cast<const char*>(payload), size);
        } else if (seg.kind == MetaKind::Icc && size > 14) {
            int seq = payload[12];
            int count = payload[13];
            if (seq >= 1 && count >= 1 && seq <= count && (iccCount == 0 || iccCount == count)) {
                iccCount = count;
                iccParts[seq].assign(reinterpret_cast<const char*>(payload + 14), size - 14);
            }
        }
    }
    if (iccCount > 0 && int(iccParts.size()) == iccCount) {
        for (auto& part : iccParts) {
            meta->icc += part.second;
        }
    }
}

// Inflates a zlib stream of at most kMaxMetaBytes; empty on any fault.
std::string Inflate(const uint8_t* data, size_t size) {
    std::string out;
    z_stream z;
    memset(&z, 0, sizeof(z));
    if (inflateInit(&z) != Z_OK) {
        return out;
    }
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    char buffer[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof(buffer);
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof(buffer) - z.avail_out);
        if (out.size() > kMaxMetaBytes || (rc == Z_BUF_ERROR && z.avail_in == 0)) {
            rc = Z_DATA_ERROR;
        }
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        out.clear();
    }
    return out;
}

// The blocks and fields of a PNG photo from its chunk walk, which refuses
// a file cut short or damaged before a decoder sizes its memory by a
// length the file does not hold.
Status ReadPngMeta(const uint8_t* p, size_t n, PhotoMeta* meta) {
    std::vector<PngChunk> chunks;
    Status walked = WalkPngChunks(p, n, &chunks);
    if (!walked.Ok()) {
        return walked;
    }
    for (size_t k = 0; k < chunks.size(); ++k) {
        const PngChunk& c = chunks[k];
        const uint8_t* data = p + c.Data();
        uint32_t length = c.length;
        // A profile after the pixels is not one a reader takes; a block
        // beyond the size trusted is not kept at all.
        if (c.kind == MetaKind::Other || (c.kind == MetaKind::Icc && c.afterPixels) || length > kMaxMetaBytes) {
            continue;
        }
        MetaBlock block;
        block.kind = c.kind;
        block.segment = int(k);
        block.payload.assign(reinterpret_cast<const char*>(data), length);
        meta->blocks.push_back(std::move(block));
        static const char kXmpKey[] = "XML:com.adobe.xmp";  // with its NUL: 18 bytes
        if (c.kind == MetaKind::Exif && meta->exif.empty()) {
            meta->exif.assign(reinterpret_cast<const char*>(data), length);
        } else if (c.kind == MetaKind::Xmp && meta->xmp.empty() && length > sizeof(kXmpKey) + 4) {
            // keyword, 0, compression flag, method, language, 0, translated keyword, 0, text
            const uint8_t* q = data + sizeof(kXmpKey);
            const uint8_t* end = data + length;
            bool packed = q[0] != 0;
            q += 2;
            for (int skip = 0; skip < 2 && q < end; ++skip) {
                const uint8_t* zero = static_cast<const uint8_t*>(memchr(q, 0, size_t(end - q)));
                q = zero ? zero + 1 : end;
            }
            if (q < end) {
                meta->xmp = packed ? Inflate(q, size_t(end - q))
                                   : std::string(reinterpret_cast<const char*>(q), size_t(end - q));
            }
        } else if (c.kind == MetaKind::Icc && meta->icc.empty()) {
            // name (1..79 bytes), 0, compression method 0, zlib data
            const uint8_t* nameEnd = static_cast<const uint8_t*>(memchr(data, 0, std::min<size_t>(length, 80)));
            if (nameEnd && nameEnd > data && size_t(nameEnd - data) + 2 <= length && nameEnd[1] == 0) {
                meta->icc = Inflate(nameEnd + 2, length - size_t(nameEnd - data) - 2);
            }
        }
    }
    return Status();
}

// The orientation entry of IFD0: where its value lies and how to read it.
struct OrientationEntry {
    size_t valueAt = 0;
    bool big = false;
};

bool FindOrientation(const std::string& tiff, OrientationEntry* entry) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(tiff.data());
    size_t n = tiff.size();
    if (n < 8) {
        return false;
    }
    bool big;
    if (memcmp(p, "II*\0", 4) == 0) {
        big = false;
    } else if (memcmp(p, "MM\0*", 4) == 0) {
        big = true;
    } else {
        return false;
    }
    auto u16 = [&](size_t at) { return big ? Be16(p + at) : unsigned(p[at] | p[at + 1] << 8); };
    auto u32 = [&](size_t at) {
        return big ? Be32(p + at) : uint32_t(p[at] | p[at + 1] << 8 | p[at + 2] << 16 | uint32_t(p[at + 3]) << 24);
    };
    uint32_t ifd = u32(4);
    if (ifd < 8 || ifd > n - 2) {
        return false;
    }
    unsigned count = u16(ifd);
    for (unsigned k = 0; k < count; ++k) {
        size_t at = size_t(ifd) + 2 + size_t(k) * 12;
        if (at + 12 > n) {
            return false;
        }
        // Tag 0x0112, type SHORT (3), one value held in the entry itself.
        if (u16(at) == 0x0112 && u16(at + 2) == 3 && u32(at + 4) == 1) {
            entry->valueAt = at + 8;
            entry->big = big;
            return true;
        }
    }
    return false;
}

// For the output pixel (x, y) of an upright picture, the source pixel is
// base + x * dx + y * dy (in pixels of the source, as row and column steps).
struct Mapping {
    int64_t base;
    int64_t dx;
    int64_t dy;
};

Mapping MappingFor(int orientation, int64_t w, int64_t h) {
    switch (orientation) {
        case 2:
            return Mapping{w - 1, -1, w};
        case 3:
            return Mapping{(h - 1) * w + w - 1, -1, -w};
        case 4:
            return Mapping{(h - 1) * w, 1, -w};
        case 5:
            return Mapping{0, w, 1};
        case 6:
            return Mapping{(h - 1) * w, -w, 1};
        case 7:
            return Mapping{(h - 1) * w + w - 1, -w, -1};
        case 8:
            return Mapping{w - 1, w, -1};
        default:
            return Mapping{0, 1, w};
    }
}

}  // namespace

Status ReadPhotoMeta(const std::string& file, PhotoMeta* meta) {
    return ReadPhotoMeta(reinterpret_cast<const uint8_t*>(file.data()), file.size(), meta);
}

Status ReadPhotoMeta(const uint8_t* p, size_t n, PhotoMeta* meta) {
    *meta = PhotoMeta();
    if (n >= 4 && p[0] == 0xFF && p[1] == 0xD8) {
        ReadJpegMeta(p, n, meta);
    } else if (n >= 8 && memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) {
        Status walked = ReadPngMeta(p, n, meta);
        if (!walked.Ok()) {
            *meta = PhotoMeta();
            return walked;
        }
    }
    if (meta->exif.size() > kMaxMetaBytes) {
        meta->exif.clear();
    }
    if (meta->icc.size() > kMaxMetaBytes) {
        meta->icc.clear();
    }
    if (meta->xmp.size() > kMaxMetaBytes) {
        meta->xmp.clear();
    }
    meta->exifBroken = !meta->exif.empty() && !ExifParses(meta->exif);
    OrientationEntry entry;
    meta->orientation = FindOrientation(meta->exif, &entry) ? ExifOrientation(meta->exif) : XmpOrientation(meta->xmp);
    return Status();
}

namespace {

// Where the value of the XMP packet's tiff:Orientation stands (as an
// attribute, tiff:Orientation="6", or an element,
// <tiff:Orientation>6</tiff:Orientation>); npos when it has none.
size_t XmpOrientationAt(const std::string& xmp) {
    static const char kName[] = "tiff:Orientation";
    for (size_t at = xmp.find(kName); at != std::string::npos; at = xmp.find(kName, at + 1)) {
        if (at > 0 && xmp[at - 1] == '/') {
            continue;  // a closing tag
        }
        size_t i = at + sizeof(kName) - 1;
        auto blanks = [&] {
            while (i < xmp.size() && (xmp[i] == ' ' || xmp[i] == '\t' || xmp[i] == '\r' || xmp[i] == '\n')) {
                ++i;
            }
        };
        blanks();
        if (i < xmp.size() && xmp[i] == '=') {
            ++i;
            blanks();
            if (i < xmp.size() && (xmp[i] == '"' || xmp[i] == '\'')) {
                ++i;
            }
        } else if (i < xmp.size() && xmp[i] == '>') {
            ++i;
            blanks();
        } else {
            continue;
        }
        if (i < xmp.size() && xmp[i] >= '0' && xmp[i] <= '9' &&
            (i + 1 >= xmp.size() || xmp[i + 1] < '0' || xmp[i + 1] > '9')) {
            return i;
        }
    }
    return std::string::npos;
}

// Whether a TIFF block's header and first directory lie within it.
bool ExifParses(const std::string& tiff) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(tiff.data());
    size_t n = tiff.size();
    if (n < 8 || (memcmp(p, "II*\0", 4) != 0 && memcmp(p, "MM\0*", 4) != 0)) {
        return false;
    }
    bool big = p[0] == 'M';
    uint32_t ifd = big ? Be32(p + 4) : uint32_t(p[4] | p[5] << 8 | p[6] << 16 | uint32_t(p[7]) << 24);
    if (ifd < 8 || ifd > n - 2) {
        return false;
    }
    unsigned count = big ? Be16(p + ifd) : unsigned(p[ifd] | p[ifd + 1] << 8);
    return count > 0 && size_t(ifd) + 2 + size_t(count) * 12 <= n;
}

}  // namespace

int XmpOrientation(const std::string& xmp) {
    size_t at = XmpOrientationAt(xmp);
    int value = at == std::string::npos ? 1 : xmp[at] - '0';
    return value >= 1 && value <= 8 ? value : 1;
}

bool SetXmpOrientation(std::string* xmp, int value) {
    size_t at = XmpOrientationAt(*xmp);
    if (at == std::string::npos || value < 1 || value > 8) {
        return false;
    }
    (*xmp)[at] = char('0' + value);
    return true;
}

PhotoMeta MetaForOutput(const PhotoMeta& meta, bool grey, bool png) {
    PhotoMeta out = meta;
    SetExifOrientation(&out.exif, 1);
    SetXmpOrientation(&out.xmp, 1);
    // A profile (its header signed "acsp" at 36) whose colour space (bytes
    // 16 to 19) is one of the known ones but not the written one is left
    // out.
    static const char* const kSpaces[] = {"XYZ ", "Lab ", "Luv ", "YCbr", "Yxy ", "RGB ", "GRAY", "HSV ", "HLS ",
                                          "CMYK", "CMY ", "2CLR", "3CLR", "4CLR", "5CLR", "6CLR", "7CLR", "8CLR",
                                          "9CLR", "ACLR", "BCLR", "CCLR", "DCLR", "ECLR", "FCLR"};
    bool otherSpace = false;
    if (out.icc.size() >= 128 && out.icc.compare(36, 4, "acsp") == 0 &&
        out.icc.compare(16, 4, grey ? "GRAY" : "RGB ") != 0 &&
        std::any_of(std::begin(kSpaces), std::end(kSpaces),
                    [&](const char* space) { return out.icc.compare(16, 4, space) == 0; })) {
        out.dropped.push_back("the colour profile: it is for " + out.icc.substr(16, 4) + " colours, not the " +
                              (grey ? "grey" : "RGB") + " written, and no colour is converted");
        out.icc.clear();
        otherSpace = true;
    }
    bool exifDropped = png && out.exifBroken;
    if (exifDropped) {
        out.dropped.push_back("the EXIF block: it does not parse, and PNG readers refuse such a block");
        out.exif.clear();
    }
    static const size_t kXmpHead = 29;  // the namespace and its NUL
    std::vector<MetaBlock> kept;
    kept.reserve(out.blocks.size());
    bool mpfSaid = false;
    for (MetaBlock& b : out.blocks) {
        if (b.kind == MetaKind::Mpf) {
            if (!mpfSaid) {
                out.dropped.push_back("the MPF index: it lists pictures after this one, and the file written holds one");
                mpfSaid = true;
            }
            continue;
        }
        if ((b.kind == MetaKind::Icc && otherSpace) || (b.kind == MetaKind::Exif && exifDropped)) {
            continue;
        }
        bool jpeg = b.marker != 0;
        // A JFIF segment of a revision readers do not know (its major
        // version neither 1 nor 2) makes them warn: written as 1.01, as
        // libjpeg writes its own.
        if (b.kind == MetaKind::Jfif && b.payload.size() >= 7 && b.payload[5] != 1 && b.payload[5] != 2) {
            b.payload[5] = 1;
            b.payload[6] = 1;
        }
        if (b.kind == MetaKind::Exif) {
            std::string tiff = jpeg ? b.payload.substr(std::min<size_t>(6, b.payload.size())) : b.payload;
            if (SetExifOrientation(&tiff, 1)) {
                b.payload = jpeg ? b.payload.substr(0, 6) + tiff : tiff;
            }
        } else if (b.kind == MetaKind::Xmp && jpeg && b.payload.size() > kXmpHead) {
            std::string xmp = b.payload.substr(kXmpHead);
            if (SetXmpOrientation(&xmp, 1)) {
                b.payload.replace(kXmpHead, std::string::npos, xmp);
            }
        }
        kept.push_back(std::move(b));
    }
    out.blocks.swap(kept);
    return out;
}

int ExifOrientation(const std::string& tiff) {
    OrientationEntry entry;
    if (!FindOrientation(tiff, &entry)) {
        return 1;
    }
    const uint8_t* v = reinterpret_cast<const uint8_t*>(tiff.data()) + entry.valueAt;
    unsigned value = entry.big ? Be16(v) : unsigned(v[0] | v[1] << 8);
    return value >= 1 && value <= 8 ? int(value) : 1;
}

bool SetExifOrientation(std::string* tiff, int value) {
    OrientationEntry entry;
    if (!FindOrientation(*tiff, &entry)) {
        return false;
    }
    char* v = &(*tiff)[entry.valueAt];
    v[entry.big ? 0 : 1] = 0;
    v[entry.big ? 1 : 0] = static_cast<char>(value);
    return true;
}

bool OrientUpright(PixelVector* pixels, int* width, int* height, int channels, int orientation, int threads) {
    if (orientation < 2 || orientation > 8) {
        return true;
    }
    int w = *width;
    int h = *height;
    bool swap = orientation >= 5;
    int ow = swap ? h : w;
    int oh = swap ? w : h;
    PixelVector out;
    try {
        out.resize(pixels->size());
    } catch (...) {
        return false;
    }
    Mapping m = MappingFor(orientation, w, h);
    const uint8_t* src = pixels->data();
    uint8_t* dst = out.data();
    // Tiles of 64x64 keep both the rows read and the rows written in cache
    // when the picture turns by a quarter.
    const int tile = 64;
    int tileRows = (oh + tile - 1) / tile;
    ParallelFor(tileRows, threads, [&](int ty) {
        int y0 = ty * tile;
        int y1 = std::min(oh, y0 + tile);
        for (int x0 = 0; x0 < ow; x0 += tile) {
            int x1 = std::min(ow, x0 + tile);
            for (int y = y0; y < y1; ++y) {
                uint8_t* d = dst + (size_t(y) * size_t(ow) + size_t(x0)) * size_t(channels);
                int64_t s = m.base + int64_t(x0) * m.dx + int64_t(y) * m.dy;
                for (int x = x0; x < x1; ++x, s += m.dx, d += channels) {
                    const uint8_t* sp = src + size_t(s) * size_t(channels);
                    for (int c = 0; c < channels; ++c) {
                        d[c] = sp[c];
                    }
                }
            }
        }
    });
    pixels->swap(out);
    *width = ow;
    *height = oh;
    return true;
}
