// The EXIF block of a photo turned upright, edited in place: its pixel
// sizes and thumbnail become the upright picture's, its resolution the one
// every way writes; a block whose offsets do not hold is left alone, with
// nothing read or written outside it (the native build runs under
// AddressSanitizer). And the density as JFIF and pHYs state it.
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/jpeg/JpegWriter.h"
#include "imaging/meta/PhotoMeta.h"
#include "imaging/photo/PhotoImage.h"

namespace {

const unsigned kShort = 3;
const unsigned kLong = 4;
const unsigned kRational = 5;

struct Entry {
    unsigned tag;
    unsigned type;
    uint32_t value;  // a RATIONAL's numerator (its denominator is 1)
};

// A TIFF block in either byte order: IFD0 (with a link to the Exif IFD
// when `exif` has entries), the Exif IFD, an IFD1 with `thumbnail`, the
// rationals, and the thumbnail last or, with `tail`, before 16 more bytes.
struct TiffMaker {
    bool big = false;
    std::string out;
    void U16(size_t at, unsigned v) {
        out[at + (big ? 0 : 1)] = char(v >> 8);
        out[at + (big ? 1 : 0)] = char(v);
    }
    void U32(size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) {
            out[at + size_t(big ? 3 - k : k)] = char(v >> (8 * k));
        }
    }
};

std::string TiffBlock(bool big, std::vector<Entry> ifd0, const std::vector<Entry>& exif, const std::string& thumbnail,
                      bool tail = false) {
    TiffMaker t;
    t.big = big;
    if (!exif.empty()) {
        ifd0.push_back({0x8769, kLong, 0});
    }
    std::vector<Entry> ifd1;
    if (!thumbnail.empty()) {
        ifd1 = {{0x0103, kShort, 6}, {0x0201, kLong, 0}, {0x0202, kLong, uint32_t(thumbnail.size())}};
    }
    auto bytes = [](const std::vector<Entry>& d) { return d.empty() ? size_t(0) : 2 + 12 * d.size() + 4; };
    size_t ifd0At = 8;
    size_t exifAt = ifd0At + bytes(ifd0);
    size_t ifd1At = exifAt + bytes(exif);
    size_t dataAt = ifd1At + bytes(ifd1);
    size_t rationals = 0;
    for (const std::vector<Entry>* d : {static_cast<const std::vector<Entry>*>(&ifd0), &exif}) {
        for (const Entry& e : *d) {
            rationals += e.type == kRational;
        }
    }
    size_t thumbAt = dataAt + 8 * rationals;
    t.out.assign(thumbAt, '\0');
    memcpy(&t.out[0], big ? "MM\0*" : "II*\0", 4);
    t.U32(4, uint32_t(ifd0At));
    size_t data = dataAt;
    auto directory = [&](size_t at, const std::vector<Entry>& d, size_t next) {
        t.U16(at, unsigned(d.size()));
        for (size_t k = 0; k < d.size(); ++k) {
            size_t e = at + 2 + 12 * k;
            Entry entry = d[k];
            t.U16(e, entry.tag);
            t.U16(e + 2, entry.type);
            t.U32(e + 4, 1);
            if (entry.tag == 0x8769) {
                entry.value = uint32_t(exifAt);
            } else if (entry.tag == 0x0201) {
                entry.value = uint32_t(thumbAt);
            }
            if (entry.type == kRational) {
                t.U32(e + 8, uint32_t(data));
                t.U32(data, entry.value);
                t.U32(data + 4, 1);
                data += 8;
            } else if (entry.type == kShort) {
                t.U16(e + 8, entry.value);
            } else {
                t.U32(e + 8, entry.value);
            }
        }
        t.U32(at + 2 + 12 * d.size(), uint32_t(next));
    };
    directory(ifd0At, ifd0, ifd1.empty() ? 0 : ifd1At);
    if (!exif.empty()) {
        directory(exifAt, exif, 0);
    }
    if (!ifd1.empty()) {
        directory(ifd1At, ifd1, 0);
    }
    t.out += thumbnail;
    if (tail) {
        t.out += std::string(16, 'z');
    }
    return t.out;
}

// The one value of `tag` in the directory `which` (0: IFD0, 1: IFD1, 2:
// the Exif IFD): a SHORT or LONG, or a RATIONAL's quotient; -1 when none.
double TagValue(const std::string& tiff, int which, unsigned tag) {
    bool big = tiff[0] == 'M';
    auto u16 = [&](size_t at) {
        return unsigned(uint8_t(tiff[at + (big ? 0 : 1)])) << 8 | uint8_t(tiff[at + (big ? 1 : 0)]);
    };
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            v |= uint32_t(uint8_t(tiff[at + size_t(big ? 3 - k : k)])) << (8 * k);
        }
        return v;
    };
    auto find = [&](size_t ifd, unsigned t) -> size_t {
        for (unsigned k = 0; k < u16(ifd); ++k) {
            if (u16(ifd + 2 + 12 * k) == t) {
                return ifd + 2 + 12 * k;
            }
        }
        return 0;
    };
    size_t ifd = u32(4);
    if (which == 1) {
        ifd = u32(ifd + 2 + 12 * u16(ifd));
    } else if (which == 2) {
        size_t link = find(ifd, 0x8769);
        ifd = link ? u32(link + 8) : 0;
    }
    size_t e = ifd ? find(ifd, tag) : 0;
    if (!e) {
        return -1;
    }
    unsigned type = u16(e + 2);
    if (type == kShort) {
        return u16(e + 8);
    }
    if (type == kLong) {
        return u32(e + 8);
    }
    return double(u32(u32(e + 8))) / u32(u32(e + 8) + 4);
}

std::string SmallJpeg(int width, int height) {
    RgbPhoto photo = MakeSamplePhoto(width, height);
    JpegOptions options;
    options.quality = 85;
    options.sampling = JpegSampling{2, 2};
    std::string jpeg;
    EXPECT_TRUE(WriteJpeg(photo.rgb.data(), width, height, options, &jpeg).Ok());
    return jpeg;
}

// The size of the thumbnail the block holds, 0x0 when none.
std::pair<int, int> ThumbnailSize(const std::string& tiff) {
    size_t at = 0;
    size_t size = 0;
    if (!ExifThumbnail(tiff, &at, &size)) {
        return {0, 0};
    }
    RgbPhoto photo;
    PhotoMeta meta;
    if (!DecodePhoto(tiff.substr(at, size), &photo, &meta).Ok()) {
        return {-1, -1};
    }
    return {photo.width, photo.height};
}

PhotoMeta Described(const std::string& tiff, int orientation, int width, int height) {
    PhotoMeta meta;
    meta.exif = tiff;
    meta.orientation = orientation;
    meta.width = width;
    meta.height = height;
    meta.density.unit = DensityUnit::Inch;
    meta.density.x = 300;
    meta.density.y = 150;
    return meta;
}

std::vector<Entry> Ifd0(int orientation) {
    return {{0x0112, kShort, unsigned(orientation)}, {0x011A, kRational, 300}, {0x011B, kRational, 150},
            {0x0128, kShort, 2}};
}

}  // namespace

TEST(ExifUpright, PixelSizesAndThumbnailOfTheUprightPicture) {
    const std::string whole = SmallJpeg(32, 16);  // 2x1 of its 16x16 blocks
    const std::string odd = SmallJpeg(30, 14);
    struct Case {
        const char* name;
        bool big;
        unsigned sizeType;
        uint32_t sizeX, sizeY;    // the EXIF sizes of the 96x64 stored picture
        const std::string* thumbnail;
        bool tail;                // bytes after the thumbnail: a bigger one goes to the end
        int orientation;
        double wantX, wantY;      // the sizes written
        std::pair<int, int> thumb;  // the thumbnail written, 0x0 when left out
        double wantXRes, wantYRes;
    } cases[] = {
        {"quarter turn, MM, SHORT sizes, thumbnail last", true, kShort, 96, 64, &whole, false, 6, 64, 96, {16, 32}, 150, 300},
        {"quarter turn, II, LONG sizes, data after the thumbnail", false, kLong, 96, 64, &whole, true, 8, 64, 96, {16, 32}, 150, 300},
        {"sizes of another picture are left", false, kLong, 4032, 3024, &whole, false, 5, 4032, 3024, {16, 32}, 150, 300},
        {"half turn moves no size", true, kLong, 96, 64, &whole, false, 3, 96, 64, {32, 16}, 300, 150},
        {"a thumbnail of partial blocks is left out", false, kShort, 96, 64, &odd, true, 6, 64, 96, {0, 0}, 150, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tiff = TiffBlock(c.big, Ifd0(c.orientation), {{0xA002, c.sizeType, c.sizeX}, {0xA003, c.sizeType, c.sizeY}},
                                     *c.thumbnail, c.tail);
        PhotoMeta meta = Described(tiff, c.orientation, 96, 64);
        PhotoMeta out = MetaForOutput(meta, false, false);
        EXPECT_EQ(TagValue(out.exif, 0, 0x0112), 1);
        EXPECT_EQ(TagValue(out.exif, 2, 0xA002), c.wantX);
        EXPECT_EQ(TagValue(out.exif, 2, 0xA003), c.wantY);
        EXPECT_EQ(TagValue(out.exif, 0, 0x011A), c.wantXRes);
        EXPECT_EQ(TagValue(out.exif, 0, 0x011B), c.wantYRes);
        EXPECT_EQ(ThumbnailSize(out.exif), c.thumb);
        EXPECT_EQ(ExifThumbnailLeftOut(meta).empty(), c.thumb.first != 0);
        if (c.tail && c.thumb.first != 0) {
            EXPECT_EQ(out.exif.compare(tiff.size() - 16, 16, std::string(16, 'z')), 0) << "the bytes after it moved";
        }
    }
}

// Blocks whose thumbnail's entries or offsets do not hold: nothing is read
// or written outside them and the thumbnail is not touched.
TEST(ExifUpright, ThumbnailThatDoesNotHoldIsLeftAlone) {
    const std::string whole = SmallJpeg(32, 16);
    std::string good = TiffBlock(false, Ifd0(6), {{0xA002, kShort, 96}, {0xA003, kShort, 64}}, whole);
    size_t at = 0;
    size_t size = 0;
    ASSERT_TRUE(ExifThumbnail(good, &at, &size));
    auto u32 = [&](size_t where) {
        return uint32_t(uint8_t(good[where])) | uint32_t(uint8_t(good[where + 1])) << 8 |
               uint32_t(uint8_t(good[where + 2])) << 16 | uint32_t(uint8_t(good[where + 3])) << 24;
    };
    size_t ifd0Count = uint8_t(good[8]);
    size_t link = 8 + 2 + 12 * ifd0Count;  // IFD0's link to IFD1
    size_t ifd1 = u32(link);
    auto put32 = [](std::string s, size_t where, uint32_t v) {
        for (int k = 0; k < 4; ++k) {
            s[where + size_t(k)] = char(v >> (8 * k));
        }
        return s;
    };
    // A thumbnail said to start at IFD1's first entry and run to the end.
    std::string inside = good;
    inside[ifd1 + 2] = char(0xFF);
    inside[ifd1 + 3] = char(0xD8);
    inside = put32(inside, ifd1 + 2 + 12 + 8, uint32_t(ifd1 + 2));
    inside = put32(inside, ifd1 + 2 + 24 + 8, uint32_t(good.size() - (ifd1 + 2)));
    struct Case {
        const char* name;
        std::string tiff;
    } cases[] = {
        {"its length runs past the block", put32(good, ifd1 + 2 + 24 + 8, uint32_t(size + 1))},
        {"its offset runs past the block", put32(good, ifd1 + 2 + 12 + 8, uint32_t(good.size() + 8))},
        {"its entries lie inside it", inside},
        {"IFD1 past the block", put32(good, link, uint32_t(good.size() - 1))},
        {"cut inside IFD1", good.substr(0, ifd1 + 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoMeta out = MetaForOutput(Described(c.tiff, 6, 96, 64), false, false);
        ASSERT_EQ(out.exif.size(), c.tiff.size());
        // Only the orientation, the resolution and the sizes change: the
        // link to IFD1, IFD1 and the thumbnail are as they were.
        EXPECT_EQ(TagValue(out.exif, 0, 0x0112), 1);
        auto part = [](const std::string& s, size_t from, size_t to) {
            return from < s.size() ? s.substr(from, std::min(to, s.size()) - from) : std::string();
        };
        size_t ifd1End = ifd1 + 2 + 3 * 12 + 4;
        EXPECT_EQ(part(out.exif, link, link + 4), part(c.tiff, link, link + 4));
        EXPECT_EQ(part(out.exif, ifd1, ifd1End), part(c.tiff, ifd1, ifd1End));
        EXPECT_EQ(part(out.exif, at, std::string::npos), part(c.tiff, at, std::string::npos));
    }
}

TEST(ExifUpright, DensityAsJfifAndPngStateIt) {
    struct Case {
        DensityUnit unit;
        double x, y;
        bool jfif;
        int units, jx, jy;
        bool png;
        uint32_t px, py;
        int pngUnit;
    } cases[] = {
        {DensityUnit::Inch, 300, 300, true, 1, 300, 300, true, 11811, 11811, 1},
        {DensityUnit::Centimetre, 118, 59, true, 2, 118, 59, true, 11800, 5900, 1},
        // Per metre: per centimetre when whole ones, else per inch.
        {DensityUnit::Metre, 11811, 5906, true, 1, 300, 150, true, 11811, 5906, 1},
        {DensityUnit::Metre, 11800, 5900, true, 2, 118, 59, true, 11800, 5900, 1},
        // Square pixels of no size are what a PNG without pHYs means.
        {DensityUnit::Aspect, 1, 1, true, 0, 1, 1, false, 0, 0, 0},
        {DensityUnit::Aspect, 2, 1, true, 0, 2, 1, true, 2, 1, 0},
        {DensityUnit::Aspect, 200000, 100000, true, 0, 65535, 32768, true, 200000, 100000, 0},
        {DensityUnit::Inch, 1e6, 1e6, true, 1, 65535, 65535, true, 39370079, 39370079, 1},
        {DensityUnit::None, 0, 0, false, 0, 0, 0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.unit)) + " " + std::to_string(c.x) + "x" + std::to_string(c.y));
        PrintDensity d;
        d.unit = c.unit;
        d.x = c.x;
        d.y = c.y;
        int units = -1;
        int x = -1;
        int y = -1;
        ASSERT_EQ(JfifDensityOf(d, &units, &x, &y), c.jfif);
        if (c.jfif) {
            EXPECT_EQ(units, c.units);
            EXPECT_EQ(x, c.jx);
            EXPECT_EQ(y, c.jy);
        }
        uint32_t px = 0;
        uint32_t py = 0;
        int unit = -1;
        ASSERT_EQ(PngDensityOf(d, &px, &py, &unit), c.png);
        if (c.png) {
            EXPECT_EQ(px, c.px);
            EXPECT_EQ(py, c.py);
            EXPECT_EQ(unit, c.pngUnit);
        }
    }
}
