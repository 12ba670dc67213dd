#include "imaging/meta/PhotoWalk.h"

#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <string>

namespace {

unsigned Be16(const uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool Starts(const uint8_t* payload, size_t size, const char* with, size_t length) {
    return size >= length && memcmp(payload, with, length) == 0;
}

// A chunk's type for a message: its four letters, or "a" for bytes that
// are no chunk type.
std::string ChunkName(const uint8_t* type) {
    for (int k = 0; k < 4; ++k) {
        if (!((type[k] >= 'A' && type[k] <= 'Z') || (type[k] >= 'a' && type[k] <= 'z'))) {
            return "a";
        }
    }
    return "its " + std::string(reinterpret_cast<const char*>(type), 4);
}

// The kind of an ImageMagick raw profile in a text chunk, by the name after
// "Raw profile type " in its keyword; Other for any other keyword. An
// "APP1" profile holds EXIF or XMP: listed as EXIF, its text tells.
MetaKind RawProfileKind(const uint8_t* data, uint32_t length) {
    static const char kRaw[] = "Raw profile type ";
    const size_t head = sizeof(kRaw) - 1;
    if (!Starts(data, length, kRaw, head)) {
        return MetaKind::Other;
    }
    const uint8_t* end = static_cast<const uint8_t*>(memchr(data, 0, std::min<size_t>(length, 80)));
    if (!end) {
        return MetaKind::Other;
    }
    std::string name(reinterpret_cast<const char*>(data) + head, size_t(end - data) - head);
    if (name == "exif" || name == "APP1") {
        return MetaKind::Exif;
    }
    if (name == "xmp") {
        return MetaKind::Xmp;
    }
    if (name == "icc" || name == "icm") {
        return MetaKind::Icc;
    }
    if (name == "iptc" || name == "8bim") {
        return MetaKind::Iptc;
    }
    return MetaKind::Other;
}

MetaKind PngChunkKind(const uint8_t* type, const uint8_t* data, uint32_t length) {
    static const char kXmpKey[] = "XML:com.adobe.xmp";  // with its NUL: 18 bytes
    if (memcmp(type, "tEXt", 4) == 0 || memcmp(type, "zTXt", 4) == 0 ||
        (memcmp(type, "iTXt", 4) == 0 && !Starts(data, length, kXmpKey, sizeof(kXmpKey)))) {
        return RawProfileKind(data, length);
    }
    if (memcmp(type, "eXIf", 4) == 0) {
        return MetaKind::Exif;
    }
    if (memcmp(type, "iCCP", 4) == 0) {
        return MetaKind::Icc;
    }
    if (memcmp(type, "iTXt", 4) == 0 && Starts(data, length, kXmpKey, sizeof(kXmpKey))) {
        return MetaKind::Xmp;
    }
    return MetaKind::Other;
}

}  // namespace

MetaKind JpegSegmentKind(uint8_t marker, const uint8_t* payload, size_t size) {
    static const char kXmp[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL: 29 bytes
    switch (marker) {
        case 0xE0:
            return Starts(payload, size, "JFIF", 5) ? MetaKind::Jfif : MetaKind::Other;
        case 0xE1:
            if (Starts(payload, size, "Exif\0\0", 6)) {
                return MetaKind::Exif;
            }
            return Starts(payload, size, kXmp, sizeof(kXmp)) ? MetaKind::Xmp : MetaKind::Other;
        case 0xE2:
            if (Starts(payload, size, "ICC_PROFILE", 12)) {
                return MetaKind::Icc;
            }
            return Starts(payload, size, "MPF", 4) ? MetaKind::Mpf : MetaKind::Other;
        case 0xED:
            return Starts(payload, size, "Photoshop 3.0", 14) ? MetaKind::Iptc : MetaKind::Other;
        case 0xFE:
            return MetaKind::Comment;
        case 0xDA:
            return MetaKind::Scan;
        default:
            break;
    }
    if (marker >= 0xE0 && marker <= 0xEF) {
        return MetaKind::Other;
    }
    // SOF0..SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        return MetaKind::Frame;
    }
    return MetaKind::Tables;
}

Status WalkJpegMarkers(const uint8_t* p, size_t n, JpegLayout* layout) {
    *layout = JpegLayout();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) {
        return Status::Refused("it does not start as a JPEG does");
    }
    try {
        size_t i = 2;
        for (;;) {
            while (i + 1 < n && p[i] == 0xFF && p[i + 1] == 0xFF) {
                ++i;  // fill bytes
            }
            if (i < n && p[i] != 0xFF) {
                // Stray bytes between segments: passed over to the next
                // marker, as the library's reader does (with a warning).
                const uint8_t* ff = static_cast<const uint8_t*>(memchr(p + i, 0xFF, n - i));
                i = ff ? size_t(ff - p) : n;
                continue;
            }
            if (i + 2 > n) {
                return Status::Refused("its markers cannot be followed to its scan");
            }
            uint8_t m = p[i + 1];
            if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
                i += 2;  // no length follows these
                continue;
            }
            if (m == 0x00) {
                i += 2;  // a stray 0xFF 0x00, passed over as stray bytes are
                continue;
            }
            if (m == 0xD9 || m == 0xD8) {
                return Status::Refused("its markers cannot be followed to its scan");
            }
            if (i + 4 > n) {
                return Status::Refused("its markers cannot be followed to its scan");
            }
            size_t length = Be16(p + i + 2);
            if (length < 2 || length > n - i - 2) {
                return Status::Refused("its markers cannot be followed to its scan");
            }
            JpegSegment s;
            s.marker = m;
            s.at = i;
            s.size = 2 + length;
            s.kind = JpegSegmentKind(m, p + i + 4, length - 2);
            if (s.kind == MetaKind::Frame && layout->frame < 0) {
                layout->frame = int(layout->segments.size());
            }
            if (m == 0xDD && length >= 4) {
                layout->restart = Be16(p + i + 4) != 0;
            }
            layout->segments.push_back(s);
            i += 2 + length;
            if (m == 0xDA) {
                layout->scanData = i;
                return Status();
            }
        }
    } catch (...) {
        return CaughtStatus();
    }
}

Status WalkPngChunks(const uint8_t* p, size_t n, std::vector<PngChunk>* chunks) {
    chunks->clear();
    if (n < 8 || memcmp(p, "\x89PNG\r\n\x1a\n", 8) != 0) {
        return Status::Refused("it does not start as a PNG does");
    }
    try {
        size_t i = 8;
        bool afterPixels = false;
        while (i < n) {
            if (n - i < 12) {
                return Status::Refused("the PNG file is cut short: it ends inside a chunk's header");
            }
            uint32_t length = Be32(p + i);
            const uint8_t* type = p + i + 4;
            if (length > n - i - 12) {
                return Status::Refused("the PNG file is cut short: " + ChunkName(type) + " chunk at byte " +
                                       std::to_string(i) + " declares " + std::to_string(length) +
                                       " bytes, more than the file holds");
            }
            const uint8_t* data = p + i + 8;
            uLong crc = 0;
            for (size_t at = 0, left = size_t(length) + 4; left > 0;) {
                uInt piece = uInt(std::min<size_t>(left, size_t(1) << 30));
                crc = crc32(crc, type + at, piece);
                at += piece;
                left -= piece;
            }
            if (crc != Be32(data + length)) {
                return Status::Refused("the PNG file is damaged: the checksum of " + ChunkName(type) +
                                       " chunk at byte " + std::to_string(i) + " is wrong");
            }
            PngChunk c;
            memcpy(c.type, type, 4);
            c.kind = PngChunkKind(type, data, length);
            c.at = i;
            c.length = length;
            c.afterPixels = afterPixels;
            chunks->push_back(c);
            if (memcmp(type, "IEND", 4) == 0) {
                return Status();
            }
            if (memcmp(type, "IDAT", 4) == 0) {
                afterPixels = true;
            }
            i += 12 + length;
        }
    } catch (...) {
        return CaughtStatus();
    }
    return Status();
}
