#include "imaging/meta/PhotoMeta.h"

#include <math.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <map>

#include "imaging/core/Status.h"
#include "imaging/core/WorkPool.h"
#include "imaging/jpeg/JpegLossless.h"

namespace {

// A profile or EXIF block larger than this is dropped rather than trusted.
const size_t kMaxMetaBytes = size_t(16) << 20;

bool ExifParses(const std::string& tiff);
PrintDensity ExifDensity(const std::string& tiff);
PrintDensity JfifDensity(const std::string& payload);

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
    if (meta->layout.frame >= 0) {
        const JpegSegment& frame = meta->layout.segments[size_t(meta->layout.frame)];
        if (frame.PayloadSize() >= 5) {
            const uint8_t* f = p + frame.Payload();
            meta->height = int(Be16(f + 1));
            meta->width = int(Be16(f + 3));
        }
    }
    // Cameras and editors state the print resolution in EXIF; a JFIF
    // header's is often a library's default.
    meta->density = ExifDensity(meta->exif);
    for (size_t k = 0; k < meta->blocks.size() && meta->density.unit == DensityUnit::None; ++k) {
        if (meta->blocks[k].kind == MetaKind::Jfif) {
            meta->density = JfifDensity(meta->blocks[k].payload);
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
        if (k == 0 && memcmp(c.type, "IHDR", 4) == 0 && length >= 8) {
            uint32_t w = Be32(data);
            uint32_t h = Be32(data + 4);
            meta->width = w <= 0x7FFFFFFF ? int(w) : 0;
            meta->height = h <= 0x7FFFFFFF ? int(h) : 0;
        }
        // The density and the colour chunks count before the pixels only.
        if (!c.afterPixels) {
            if (memcmp(c.type, "pHYs", 4) == 0 && length == 9 && data[8] <= 1 && Be32(data) != 0 &&
                Be32(data + 4) != 0 && meta->density.unit == DensityUnit::None) {
                meta->density.unit = data[8] == 1 ? DensityUnit::Metre : DensityUnit::Aspect;
                meta->density.x = Be32(data);
                meta->density.y = Be32(data + 4);
            } else if (memcmp(c.type, "gAMA", 4) == 0 && length == 4 && meta->pngGamma.empty()) {
                meta->pngGamma.assign(reinterpret_cast<const char*>(data), length);
            } else if (memcmp(c.type, "cHRM", 4) == 0 && length == 32 && meta->pngChromaticities.empty()) {
                meta->pngChromaticities.assign(reinterpret_cast<const char*>(data), length);
            } else if (memcmp(c.type, "sRGB", 4) == 0 && length == 1 && meta->pngSrgb.empty()) {
                meta->pngSrgb.assign(reinterpret_cast<const char*>(data), length);
            }
        }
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
    if (meta->density.unit == DensityUnit::None) {
        meta->density = ExifDensity(meta->exif);
    }
    return Status();
}

// A TIFF block read in its own byte order; every offset is checked
// against its size before it is read.
struct TiffView {
    const uint8_t* p = nullptr;
    size_t n = 0;
    bool big = false;

    bool Open(const std::string& tiff) {
        p = reinterpret_cast<const uint8_t*>(tiff.data());
        n = tiff.size();
        if (n < 8 || (memcmp(p, "II*\0", 4) != 0 && memcmp(p, "MM\0*", 4) != 0)) {
            return false;
        }
        big = p[0] == 'M';
        return true;
    }
    unsigned U16(size_t at) const { return big ? Be16(p + at) : unsigned(p[at] | p[at + 1] << 8); }
    uint32_t U32(size_t at) const {
        return big ? Be32(p + at) : uint32_t(p[at] | p[at + 1] << 8 | p[at + 2] << 16 | uint32_t(p[at + 3]) << 24);
    }
    // Whether a directory's entry count lies within the block.
    bool Directory(uint32_t ifd) const { return ifd >= 8 && ifd <= n - 2; }
    // The offset of `tag`'s entry in the directory at `ifd`, 0 when none.
    size_t Entry(uint32_t ifd, unsigned tag) const {
        if (!Directory(ifd)) {
            return 0;
        }
        unsigned count = U16(ifd);
        for (unsigned k = 0; k < count; ++k) {
            size_t at = size_t(ifd) + 2 + size_t(k) * 12;
            if (at + 12 > n) {
                return 0;
            }
            if (U16(at) == tag) {
                return at;
            }
        }
        return 0;
    }
    // The offset of the link to the directory after the one at `ifd`, 0
    // when it does not lie within the block.
    size_t NextLink(uint32_t ifd) const {
        if (!Directory(ifd)) {
            return 0;
        }
        size_t at = size_t(ifd) + 2 + size_t(U16(ifd)) * 12;
        return at + 4 <= n ? at : 0;
    }
    // The one SHORT or LONG value an entry holds in itself; false when it
    // is of another type or count.
    bool Whole(size_t entry, uint32_t* value, unsigned* type) const {
        if (entry == 0 || U32(entry + 4) != 1) {
            return false;
        }
        *type = U16(entry + 2);
        if (*type == 3) {
            *value = U16(entry + 8);
        } else if (*type == 4) {
            *value = U32(entry + 8);
        } else {
            return false;
        }
        return true;
    }
    // The one RATIONAL an entry points at, when it is above zero.
    bool Rational(size_t entry, double* value, size_t* at) const {
        if (entry == 0 || U16(entry + 2) != 5 || U32(entry + 4) != 1) {
            return false;
        }
        uint32_t off = U32(entry + 8);
        if (off < 8 || off > n - 8) {
            return false;
        }
        uint32_t num = U32(off);
        uint32_t den = U32(off + 4);
        if (num == 0 || den == 0) {
            return false;
        }
        *value = double(num) / double(den);
        *at = off;
        return true;
    }
};

void PutTiff16(std::string* tiff, size_t at, unsigned v, bool big) {
    (*tiff)[at + (big ? 0 : 1)] = char(v >> 8);
    (*tiff)[at + (big ? 1 : 0)] = char(v & 0xFF);
}

void PutTiff32(std::string* tiff, size_t at, uint32_t v, bool big) {
    for (int k = 0; k < 4; ++k) {
        (*tiff)[at + size_t(big ? 3 - k : k)] = char((v >> (8 * k)) & 0xFF);
    }
}

const unsigned kXResolution = 0x011A;
const unsigned kYResolution = 0x011B;
const unsigned kResolutionUnit = 0x0128;
const unsigned kExifIfd = 0x8769;
const unsigned kPixelXDimension = 0xA002;
const unsigned kPixelYDimension = 0xA003;
const unsigned kThumbnailAt = 0x0201;
const unsigned kThumbnailSize = 0x0202;

// The density the EXIF block's IFD0 states in inches or centimetres (its
// unit is inches when it names none); unit None when it states none.
PrintDensity ExifDensity(const std::string& tiff) {
    PrintDensity d;
    TiffView v;
    if (!v.Open(tiff)) {
        return d;
    }
    uint32_t ifd0 = v.U32(4);
    double x = 0;
    double y = 0;
    size_t at = 0;
    if (!v.Rational(v.Entry(ifd0, kXResolution), &x, &at) || !v.Rational(v.Entry(ifd0, kYResolution), &y, &at)) {
        return d;
    }
    uint32_t unit = 2;
    unsigned type = 0;
    size_t unitEntry = v.Entry(ifd0, kResolutionUnit);
    if (unitEntry && !v.Whole(unitEntry, &unit, &type)) {
        return d;
    }
    if (unit == 2 || unit == 3) {
        d.unit = unit == 2 ? DensityUnit::Inch : DensityUnit::Centimetre;
        d.x = x;
        d.y = y;
    }
    return d;
}

// The density of a JFIF header's payload ("JFIF\0", version, units, X and
// Y density); unit None when it states none.
PrintDensity JfifDensity(const std::string& payload) {
    PrintDensity d;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(payload.data());
    if (payload.size() < 12 || memcmp(p, "JFIF\0", 5) != 0) {
        return d;
    }
    unsigned x = Be16(p + 8);
    unsigned y = Be16(p + 10);
    if (x == 0 || y == 0 || p[7] > 2) {
        return d;
    }
    static const DensityUnit kUnits[3] = {DensityUnit::Aspect, DensityUnit::Inch, DensityUnit::Centimetre};
    d.unit = kUnits[p[7]];
    d.x = x;
    d.y = y;
    return d;
}

// A whole number when `v` is within a few thousandths of one (a density
// that went through pixels per metre comes back so).
double Tidy(double v) {
    double r = floor(v + 0.5);
    return fabs(v - r) < 0.005 ? r : v;
}

// A density per metre as JFIF and EXIF state it: per centimetre when it is
// a whole number of them, else per inch.
PrintDensity FromMetre(const PrintDensity& d) {
    PrintDensity out = d;
    if (fmod(d.x, 100.0) == 0 && fmod(d.y, 100.0) == 0) {
        out.unit = DensityUnit::Centimetre;
        out.x = d.x / 100.0;
        out.y = d.y / 100.0;
    } else {
        out.unit = DensityUnit::Inch;
        out.x = Tidy(d.x * 0.0254);
        out.y = Tidy(d.y * 0.0254);
    }
    return out;
}

// Sets the EXIF block's X/YResolution (and its unit, when it has the tag)
// to `d`, in place; nothing when the block states no resolution or `d`
// is no density in a unit of length. Unchanged values are not rewritten.
void SetExifDensity(std::string* tiff, const PrintDensity& density) {
    PrintDensity d = density.unit == DensityUnit::Metre ? FromMetre(density) : density;
    if (d.unit != DensityUnit::Inch && d.unit != DensityUnit::Centimetre) {
        return;
    }
    TiffView v;
    if (!v.Open(*tiff)) {
        return;
    }
    uint32_t ifd0 = v.U32(4);
    size_t unitEntry = v.Entry(ifd0, kResolutionUnit);
    uint32_t unit = 2;
    unsigned type = 0;
    if (unitEntry && (!v.Whole(unitEntry, &unit, &type) || type != 3)) {
        return;
    }
    if (d.unit == DensityUnit::Centimetre && !unitEntry) {
        // No unit tag to say centimetres: stated in inches.
        d.unit = DensityUnit::Inch;
        d.x *= 2.54;
        d.y *= 2.54;
    }
    unsigned wantUnit = d.unit == DensityUnit::Inch ? 2 : 3;
    size_t xAt = 0;
    size_t yAt = 0;
    double x = 0;
    double y = 0;
    if (!v.Rational(v.Entry(ifd0, kXResolution), &x, &xAt) || !v.Rational(v.Entry(ifd0, kYResolution), &y, &yAt)) {
        return;
    }
    bool big = v.big;
    auto same = [](double a, double b) { return fabs(a - b) <= 1e-6 * b; };
    if (same(x, d.x) && same(y, d.y) && unit == wantUnit) {
        return;
    }
    auto put = [&](size_t at, double value) {
        value = Tidy(value);
        uint32_t den = value == floor(value) ? 1 : 1000;
        double num = floor(value * den + 0.5);
        if (num < 1 || num > 4294967295.0) {
            return false;
        }
        PutTiff32(tiff, at, uint32_t(num), big);
        PutTiff32(tiff, at + 4, den, big);
        return true;
    };
    if (xAt == yAt) {
        return;  // one value shared by both: they cannot differ
    }
    if (put(xAt, d.x) && put(yAt, d.y) && unitEntry) {
        PutTiff16(tiff, unitEntry + 8, wantUnit, big);
    }
}

// Sets the JFIF header's units and densities to `d`, in place, when it
// has room for them and `d` is a density.
void SetJfifDensity(std::string* payload, const PrintDensity& d) {
    int units = 0;
    int x = 0;
    int y = 0;
    if (payload->size() < 12 || payload->compare(0, 5, std::string("JFIF\0", 5)) != 0 ||
        !JfifDensityOf(d, &units, &x, &y)) {
        return;
    }
    (*payload)[7] = char(units);
    (*payload)[8] = char(x >> 8);
    (*payload)[9] = char(x & 0xFF);
    (*payload)[10] = char(y >> 8);
    (*payload)[11] = char(y & 0xFF);
}

// Sets the EXIF pixel sizes to the upright picture's (`width` x `height`
// stored, turned a quarter), in place, when they are the stored picture's;
// sizes that describe another picture are left as they are.
void SetExifPixelSizesTurned(std::string* tiff, int width, int height) {
    TiffView v;
    if (!v.Open(*tiff) || width <= 0 || height <= 0) {
        return;
    }
    size_t link = v.Entry(v.U32(4), kExifIfd);
    uint32_t exifIfd = 0;
    unsigned type = 0;
    if (!v.Whole(link, &exifIfd, &type)) {
        return;
    }
    size_t xEntry = v.Entry(exifIfd, kPixelXDimension);
    size_t yEntry = v.Entry(exifIfd, kPixelYDimension);
    uint32_t x = 0;
    uint32_t y = 0;
    unsigned xType = 0;
    unsigned yType = 0;
    if (!v.Whole(xEntry, &x, &xType) || !v.Whole(yEntry, &y, &yType) || x != uint32_t(width) ||
        y != uint32_t(height)) {
        return;
    }
    // Each value as its entry's type holds it: a SHORT only up to 65535.
    if ((xType == 3 && height > 65535) || (yType == 3 && width > 65535)) {
        return;
    }
    bool big = v.big;
    auto put = [&](size_t entry, unsigned entryType, uint32_t value) {
        if (entryType == 3) {
            PutTiff16(tiff, entry + 8, value, big);
        } else {
            PutTiff32(tiff, entry + 8, value, big);
        }
    };
    put(xEntry, xType, uint32_t(height));
    put(yEntry, yType, uint32_t(width));
}

// The link to IFD1 and its thumbnail's entries; false when the block has
// no JPEG thumbnail that lies within it.
struct ThumbnailEntries {
    size_t link = 0;       // where IFD0's link to IFD1 lies
    size_t atEntry = 0;    // IFD1's JPEGInterchangeFormat entry
    size_t sizeEntry = 0;  // its JPEGInterchangeFormatLength entry
    unsigned atType = 0;   // SHORT (3) or LONG (4)
    unsigned sizeType = 0;
    size_t at = 0;
    size_t size = 0;
};

bool FindThumbnail(const std::string& tiff, ThumbnailEntries* t) {
    TiffView v;
    if (!v.Open(tiff)) {
        return false;
    }
    t->link = v.NextLink(v.U32(4));
    if (t->link == 0) {
        return false;
    }
    uint32_t ifd1 = v.U32(t->link);
    t->atEntry = v.Entry(ifd1, kThumbnailAt);
    t->sizeEntry = v.Entry(ifd1, kThumbnailSize);
    uint32_t at = 0;
    uint32_t size = 0;
    if (!v.Whole(t->atEntry, &at, &t->atType) || !v.Whole(t->sizeEntry, &size, &t->sizeType) || size < 4 || at < 8 ||
        at > v.n || size > v.n - at || v.p[at] != 0xFF || v.p[at + 1] != 0xD8) {
        return false;
    }
    // The entries that are written lie outside the thumbnail's bytes,
    // which are moved, cut off or filled.
    auto outside = [&](size_t from, size_t bytes) { return from + bytes <= at || from >= size_t(at) + size; };
    if (!outside(t->link, 4) || !outside(t->atEntry, 12) || !outside(t->sizeEntry, 12)) {
        return false;
    }
    t->at = at;
    t->size = size;
    return true;
}

// The EXIF thumbnail of `tiff` turned for `orientation` without loss into
// `turned`; the reason when it cannot be.
std::string TurnThumbnail(const std::string& tiff, int orientation, std::string* turned) {
    ThumbnailEntries t;
    if (orientation < 2 || orientation > 8 || !FindThumbnail(tiff, &t)) {
        return std::string();
    }
    Status done = TurnJpegWithoutLoss(tiff.substr(t.at, t.size), orientation, turned);
    return done.Ok() ? std::string() : "the EXIF thumbnail is left out: " + done.Message();
}

// Puts the turned thumbnail in the block in place of the sideways one (in
// its place when it fits, else at the block's end), or, when `turned` is
// empty, leaves IFD1 out of the block.
void ReplaceThumbnail(std::string* tiff, const std::string& turned) {
    ThumbnailEntries t;
    TiffView v;
    if (!FindThumbnail(*tiff, &t) || !v.Open(*tiff)) {
        return;
    }
    bool big = v.big;
    bool atEnd = t.at + t.size == tiff->size();
    if (turned.empty()) {
        PutTiff32(tiff, t.link, 0, big);
        if (atEnd) {
            tiff->resize(t.at);
        }
        return;
    }
    size_t at = t.at;
    // Each value as its entry's type holds it.
    size_t limit = std::min(t.atType == 3 ? size_t(0xFFFF) : size_t(0xFFFFFFFF),
                            t.sizeType == 3 ? size_t(0xFFFF) : size_t(0xFFFFFFFF));
    if (tiff->size() + turned.size() + 1 > limit) {
        PutTiff32(tiff, t.link, 0, big);
        return;
    }
    if (atEnd) {
        tiff->resize(t.at);
        tiff->append(turned);
    } else if (turned.size() <= t.size) {
        tiff->replace(t.at, turned.size(), turned);
        std::fill(tiff->begin() + std::ptrdiff_t(t.at + turned.size()), tiff->begin() + std::ptrdiff_t(t.at + t.size),
                  '\0');
    } else {
        std::fill(tiff->begin() + std::ptrdiff_t(t.at), tiff->begin() + std::ptrdiff_t(t.at + t.size), '\0');
        at = tiff->size() + (tiff->size() & 1);  // TIFF values start on a word boundary
        tiff->resize(at);
        tiff->append(turned);
    }
    auto put = [&](size_t entry, unsigned type, size_t value) {
        if (type == 3) {
            PutTiff16(tiff, entry + 8, unsigned(value), big);
        } else {
            PutTiff32(tiff, entry + 8, uint32_t(value), big);
        }
    };
    put(t.atEntry, t.atType, at);
    put(t.sizeEntry, t.sizeType, turned.size());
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

bool JfifDensityOf(const PrintDensity& density, int* units, int* x, int* y) {
    PrintDensity d = density.unit == DensityUnit::Metre ? FromMetre(density) : density;
    if (d.unit == DensityUnit::None || !(d.x > 0) || !(d.y > 0)) {
        return false;
    }
    double dx = d.x;
    double dy = d.y;
    if (d.unit == DensityUnit::Aspect && std::max(dx, dy) > 65535) {
        // A ratio of larger numbers, scaled into the header's.
        double scale = 65535 / std::max(dx, dy);
        dx *= scale;
        dy *= scale;
    }
    auto whole = [](double v) { return int(std::min(65535.0, std::max(1.0, floor(v + 0.5)))); };
    *units = d.unit == DensityUnit::Inch ? 1 : d.unit == DensityUnit::Centimetre ? 2 : 0;
    *x = whole(dx);
    *y = whole(dy);
    return true;
}

bool PngDensityOf(const PrintDensity& d, uint32_t* x, uint32_t* y, int* unit) {
    if (d.unit == DensityUnit::None || !(d.x > 0) || !(d.y > 0)) {
        return false;
    }
    // Square pixels without a unit are what a PNG without pHYs means.
    if (d.unit == DensityUnit::Aspect && d.x == d.y) {
        return false;
    }
    double perMetre = d.unit == DensityUnit::Inch ? 1 / 0.0254 : d.unit == DensityUnit::Centimetre ? 100 : 1;
    auto whole = [](double v) { return uint32_t(std::min(2147483647.0, std::max(1.0, floor(v + 0.5)))); };
    *x = whole(d.x * perMetre);
    *y = whole(d.y * perMetre);
    *unit = d.unit == DensityUnit::Aspect ? 0 : 1;
    return true;
}

bool ExifThumbnail(const std::string& tiff, size_t* at, size_t* size) {
    ThumbnailEntries t;
    if (!FindThumbnail(tiff, &t)) {
        return false;
    }
    *at = t.at;
    *size = t.size;
    return true;
}

std::string ExifThumbnailLeftOut(const PhotoMeta& meta) {
    std::string turned;
    return TurnThumbnail(meta.exif, meta.orientation, &turned);
}

PhotoMeta MetaForOutput(const PhotoMeta& meta, bool grey, bool png) {
    PhotoMeta out = meta;
    // The upright picture's EXIF block: its orientation 1, its density and
    // pixel sizes across and down swapped when it turned a quarter, its
    // thumbnail turned with it (or left out).
    bool quarter = meta.orientation >= 5;
    if (quarter) {
        std::swap(out.density.x, out.density.y);
    }
    SetExifOrientation(&out.exif, 1);
    SetExifDensity(&out.exif, out.density);
    if (quarter) {
        SetExifPixelSizesTurned(&out.exif, meta.width, meta.height);
    }
    if (meta.orientation != 1) {
        std::string turned;
        std::string why = TurnThumbnail(meta.exif, meta.orientation, &turned);
        ThumbnailEntries t;
        if (FindThumbnail(out.exif, &t)) {
            if (!why.empty()) {
                out.dropped.push_back(why);
                turned.clear();
            }
            ReplaceThumbnail(&out.exif, turned);
            // An EXIF block goes into a JPEG in one segment.
            if (!png && out.exif.size() + 6 > 65533 && !turned.empty()) {
                out.dropped.push_back("the EXIF thumbnail: turned, it no longer fits in the EXIF segment");
                ReplaceThumbnail(&out.exif, std::string());
            }
        }
    }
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
        if (b.kind == MetaKind::Jfif) {
            SetJfifDensity(&b.payload, out.density);
        }
        if (b.kind == MetaKind::Exif) {
            std::string tiff = jpeg ? b.payload.substr(std::min<size_t>(6, b.payload.size())) : b.payload;
            if (tiff == meta.exif) {
                // The block the description was read from: as made above.
                b.payload = jpeg ? b.payload.substr(0, 6) + out.exif : out.exif;
            } else if (SetExifOrientation(&tiff, 1)) {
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
