#include "imaging/meta/PhotoMeta.h"

#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

#include "imaging/core/Status.h"
#include "imaging/core/WorkPool.h"

namespace {

// A profile or EXIF block larger than this is dropped rather than trusted.
const size_t kMaxMetaBytes = size_t(16) << 20;

bool ExifParses(const std::string& tiff);

unsigned Be16(const uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Where the XMP packet starts in the bytes after an APP1 segment's XMP
// namespace: at its "<?xpacket" or, without one, its "<x:xmpmeta", passing
// over bytes some writers leave before it; 0 when it has neither.
size_t XmpPacketStart(const char* text, size_t size) {
    static const char* const kStarts[] = {"<?xpacket", "<x:xmpmeta"};
    for (const char* at = text; at < text + size;) {
        const char* found = static_cast<const char*>(memchr(at, '<', size_t(text + size - at)));
        if (!found) {
            break;
        }
        for (const char* start : kStarts) {
            size_t length = strlen(start);
            if (size_t(text + size - found) >= length && memcmp(found, start, length) == 0) {
                return size_t(found - text);
            }
        }
        at = found + 1;
    }
    return 0;
}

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
            const char* text = reinterpret_cast<const char*>(payload + sizeof(kXmp));
            size_t skip = XmpPacketStart(text, size - sizeof(kXmp));
            meta->xmp.assign(text + skip, size - sizeof(kXmp) - skip);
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
    // A progressive photo may carry segments between its scans (a profile
    // some tools write there): listed after the first scan's, in order.
    const JpegLayout& layout = meta->layout;
    uint8_t frame = layout.frame >= 0 ? layout.segments[size_t(layout.frame)].marker : 0;
    bool progressive = frame == 0xC2 || frame == 0xC6 || frame == 0xCA || frame == 0xCE;
    for (size_t i = layout.scanData, k = layout.segments.size(); progressive && i > 0 && i + 4 <= n;) {
        // The scan's coded data: a marker is 0xFF then neither 0 (a coded
        // 0xFF), a fill byte nor a restart marker.
        const uint8_t* ff = static_cast<const uint8_t*>(memchr(p + i, 0xFF, n - i));
        if (!ff || size_t(ff - p) + 4 > n) {
            break;
        }
        i = size_t(ff - p);
        uint8_t marker = p[i + 1];
        if (marker == 0 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 1;
            continue;
        }
        size_t length = Be16(p + i + 2);
        if (marker == 0xD9 || length < 2 || length > n - i - 2) {
            break;
        }
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
            MetaBlock block;
            block.marker = marker;
            block.kind = JpegSegmentKind(marker, p + i + 4, length - 2);
            block.segment = int(k++);
            block.payload.assign(reinterpret_cast<const char*>(p + i + 4), length - 2);
            if (block.kind == MetaKind::Icc && length - 2 > 14) {
                int seq = p[i + 4 + 12];
                int count = p[i + 4 + 13];
                if (seq >= 1 && count >= 1 && seq <= count && (iccCount == 0 || iccCount == count)) {
                    iccCount = count;
                    iccParts[seq].assign(block.payload, 14, std::string::npos);
                }
            }
            if (block.kind != MetaKind::Mpf) {
                meta->blocks.push_back(std::move(block));
            }
        }
        i += 2 + length;
    }
    if (iccCount > 0 && int(iccParts.size()) == iccCount) {
        for (auto& part : iccParts) {
            meta->icc += part.second;
        }
    }
}

// Inflates a zlib stream of at most `limit` bytes; empty on any fault.
std::string Inflate(const uint8_t* data, size_t size, size_t limit = kMaxMetaBytes) {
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
        if (out.size() > limit || (rc == Z_BUF_ERROR && z.avail_in == 0)) {
            rc = Z_DATA_ERROR;
        }
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        out.clear();
    }
    return out;
}

const char kPhotoshop[] = "Photoshop 3.0";  // with its NUL: 14 bytes, the start of an APP13 payload
const char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL: 29 bytes

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The bytes of an ImageMagick raw profile's text: a line with the
// profile's name, a line with its length in bytes, then the bytes in hex
// over as many lines as it takes. Empty when the text is not one, its
// hex holds fewer bytes than it says or the length is beyond the size
// trusted.
std::string RawProfileBytes(const std::string& text) {
    std::string bytes;
    size_t i = 0;
    size_t n = text.size();
    while (i < n && IsBlank(text[i])) {
        ++i;
    }
    while (i < n && text[i] != '\n') {
        ++i;  // the name
    }
    while (i < n && IsBlank(text[i])) {
        ++i;
    }
    size_t length = 0;
    size_t digits = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        length = length * 10 + size_t(text[i] - '0');
        if (length > kMaxMetaBytes) {
            return bytes;
        }
    }
    // The hex needs two characters a byte: a length the text cannot hold
    // sizes nothing.
    if (digits == 0 || length == 0 || length > (n - i) / 2) {
        return bytes;
    }
    bytes.reserve(length);
    int high = -1;
    for (; i < n && bytes.size() < length; ++i) {
        if (IsBlank(text[i])) {
            continue;
        }
        int d = HexDigit(text[i]);
        if (d < 0) {
            return std::string();
        }
        if (high < 0) {
            high = d;
        } else {
            bytes.push_back(char(high << 4 | d));
            high = -1;
        }
    }
    if (bytes.size() < length) {
        bytes.clear();
    }
    return bytes;
}

// The text of a tEXt, zTXt or iTXt chunk (inflated when it is
// compressed); empty when it does not hold one.
std::string PngChunkText(const PngChunk& c, const uint8_t* data) {
    const uint8_t* end = data + c.length;
    const uint8_t* q = static_cast<const uint8_t*>(memchr(data, 0, c.length));
    if (!q) {
        return std::string();
    }
    ++q;  // past the keyword and its NUL
    // The hex of the largest profile trusted, with a line break every 72
    // characters and room for the two header lines.
    const size_t limit = kMaxMetaBytes * 2 + kMaxMetaBytes / 32 + 256;
    if (memcmp(c.type, "tEXt", 4) == 0) {
        return std::string(reinterpret_cast<const char*>(q), size_t(end - q));
    }
    if (memcmp(c.type, "zTXt", 4) == 0) {
        return q < end && q[0] == 0 ? Inflate(q + 1, size_t(end - q - 1), limit) : std::string();
    }
    // iTXt: compression flag, method, language, 0, translated keyword, 0, text
    if (end - q < 2) {
        return std::string();
    }
    bool packed = q[0] != 0;
    if (packed && q[1] != 0) {
        return std::string();
    }
    q += 2;
    for (int skip = 0; skip < 2; ++skip) {
        const uint8_t* zero = q < end ? static_cast<const uint8_t*>(memchr(q, 0, size_t(end - q))) : nullptr;
        if (!zero) {
            return std::string();
        }
        q = zero + 1;
    }
    return packed ? Inflate(q, size_t(end - q), limit) : std::string(reinterpret_cast<const char*>(q), size_t(end - q));
}

// A raw profile's bytes as the field of `kind` holds them: an EXIF
// profile's TIFF block (without the "Exif" header some tools write), an
// APP1 profile's XMP packet as XMP, an IPTC record or Photoshop resources
// as an APP13 payload. Sets `kind` to what the bytes turned out to be;
// empty when they are not of it.
std::string RawProfileField(MetaKind* kind, std::string bytes) {
    static const char kIptcResource[] = "8BIM\x04\x04\0\0";
    switch (*kind) {
        case MetaKind::Exif:
            if (bytes.compare(0, 6, std::string("Exif\0\0", 6)) == 0) {
                bytes.erase(0, 6);
            }
            if (bytes.compare(0, sizeof(kXmpNamespace), std::string(kXmpNamespace, sizeof(kXmpNamespace))) == 0) {
                *kind = MetaKind::Xmp;
                return bytes.substr(sizeof(kXmpNamespace));
            }
            return bytes.compare(0, 4, "II*\0", 4) == 0 || bytes.compare(0, 4, "MM\0*", 4) == 0 ? bytes : std::string();
        case MetaKind::Iptc: {
            std::string head(kPhotoshop, sizeof(kPhotoshop));
            if (bytes.compare(0, head.size(), head) == 0) {
                return bytes;
            }
            if (bytes.compare(0, 4, "8BIM") == 0) {
                return head + bytes;
            }
            if (!bytes.empty() && uint8_t(bytes[0]) == 0x1C) {
                // An IPTC record as it is: the resource that holds one.
                size_t size = bytes.size();
                std::string resource(kIptcResource, 8);
                resource += std::string{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
                resource += bytes;
                if (size & 1) {
                    resource.push_back('\0');
                }
                return head + resource;
            }
            return std::string();
        }
        default:
            return bytes;
    }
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
    std::vector<std::pair<MetaKind, std::string>> raw;  // raw profiles' fields, in the file's order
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
        static const char kXmpKey[] = "XML:com.adobe.xmp";  // with its NUL: 18 bytes
        if (memcmp(c.type, "eXIf", 4) != 0 && memcmp(c.type, "iCCP", 4) != 0 &&
            !(memcmp(c.type, "iTXt", 4) == 0 && length >= sizeof(kXmpKey) && memcmp(data, kXmpKey, sizeof(kXmpKey)) == 0)) {
            // An ImageMagick raw profile: its field is filled below when no
            // chunk of the standard's own kind filled it.
            MetaKind kind = c.kind;
            std::string field = RawProfileField(&kind, RawProfileBytes(PngChunkText(c, data)));
            if (!field.empty()) {
                block.kind = kind;
                meta->blocks.push_back(std::move(block));
                raw.emplace_back(kind, std::move(field));
            }
            continue;
        }
        meta->blocks.push_back(std::move(block));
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
    for (auto& r : raw) {
        std::string* field = r.first == MetaKind::Exif  ? &meta->exif
                             : r.first == MetaKind::Xmp ? &meta->xmp
                             : r.first == MetaKind::Icc ? &meta->icc
                                                        : &meta->iptc;
        if (field->empty()) {
            field->swap(r.second);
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
    // A profile shorter than a profile's header, or than the size its
    // header gives, is cut short: readers refuse it, and some refuse a PNG
    // whose iCCP holds one. The ways that write the profile anew leave it
    // out; the ways that keep the photo's segments keep them as they are.
    if (IccCutShort(out.icc)) {
        out.dropped.push_back("the colour profile: its " + std::to_string(out.icc.size()) +
                              " bytes are not a whole ICC profile");
        out.icc.clear();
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
            // The packet from its start: bytes a writer left between the
            // namespace and the packet make readers miss it.
            size_t skip = XmpPacketStart(b.payload.data() + kXmpHead, b.payload.size() - kXmpHead);
            std::string xmp = b.payload.substr(kXmpHead + skip);
            SetXmpOrientation(&xmp, 1);
            b.payload.replace(kXmpHead, std::string::npos, xmp);
        }
        kept.push_back(std::move(b));
    }
    out.blocks.swap(kept);
    return out;
}

bool IccCutShort(const std::string& icc) {
    return !icc.empty() && (icc.size() < 128 || Be32(reinterpret_cast<const uint8_t*>(icc.data())) > icc.size());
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
