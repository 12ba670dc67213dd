// The one marker walk and the one chunk walk, and the writer of what they
// found: every segment and chunk listed in order with its kind, a length
// that runs past the file refused before anything is sized by it, and the
// head the splice writes holding the photo's segments in their places but
// the MPF index.
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/meta/MetaWriter.h"
#include "imaging/meta/PhotoMeta.h"
#include "imaging/meta/PhotoWalk.h"

namespace {

std::string Segment(int marker, const std::string& payload) {
    size_t length = payload.size() + 2;
    return std::string{char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)} + payload;
}

std::string Chunk(const char* type, const std::string& data) {
    std::string body = std::string(type, 4) + data;
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    uint32_t n = uint32_t(data.size());
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + body +
           std::string{char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A TIFF block with orientation `o` in its first directory.
std::string Tiff(int o) {
    return std::string("II*\0\x08\0\0\0\x01\0", 10) + std::string("\x12\x01\x03\0\x01\0\0\0", 8) +
           std::string{char(o), 0, 0, 0} + std::string(4, '\0');
}

const std::string kXmpHead("http://ns.adobe.com/xap/1.0/\0", 29);

// A JPEG head of every kind, in a camera's order, with fill bytes and a
// marker without a length before the frame; `data` after its scan header.
std::string EveryKind() {
    return std::string("\xFF\xD8", 2) + Segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14)) +
           Segment(0xE1, std::string("Exif\0\0", 6) + Tiff(6)) +
           Segment(0xE1, kXmpHead + "<x tiff:Orientation=\"6\"/>") +
           Segment(0xE2, std::string("ICC_PROFILE\0\x01\x01\0\0\0\x80", 18) + std::string(124, 'p')) +
           Segment(0xE2, std::string("MPF\0II*\0", 8)) + Segment(0xED, std::string("Photoshop 3.0\0", 14) + "8BIM") +
           Segment(0xFE, "a comment") + Segment(0xE5, "a maker's") + Segment(0xDB, std::string(65, '\x01')) +
           std::string("\xFF\xFF\xFF\x01", 4) + Segment(0xC0, std::string("\x08\0\x10\0\x10\x01\x01\x11\0", 9)) +
           Segment(0xC4, std::string(17, '\0')) + Segment(0xDD, std::string("\0\x04", 2)) +
           Segment(0xDA, std::string("\x01\x01\0\0\x3F\0", 6)) + "data" + std::string("\xFF\xD9", 2);
}

std::vector<MetaKind> KindsOf(const JpegLayout& layout) {
    std::vector<MetaKind> kinds;
    for (const JpegSegment& s : layout.segments) {
        kinds.push_back(s.kind);
    }
    return kinds;
}

}  // namespace

TEST(MarkerWalk, ListsEverySegmentInOrderWithItsKindAndTheScan) {
    std::string file = EveryKind();
    JpegLayout layout;
    ASSERT_TRUE(WalkJpegMarkers(Bytes(file), file.size(), &layout).Ok());
    using K = MetaKind;
    std::vector<MetaKind> want = {K::Jfif,    K::Exif,  K::Xmp,    K::Icc,    K::Mpf,    K::Iptc, K::Comment,
                                  K::Other,   K::Tables, K::Frame, K::Tables, K::Tables, K::Scan};
    EXPECT_EQ(KindsOf(layout), want);
    EXPECT_EQ(layout.frame, 9);
    EXPECT_TRUE(layout.restart);
    EXPECT_EQ(file.compare(layout.scanData, 4, "data"), 0);
    for (const JpegSegment& s : layout.segments) {
        EXPECT_EQ(uint8_t(file[s.at]), 0xFF);
        EXPECT_EQ(uint8_t(file[s.at + 1]), s.marker);
    }
}

TEST(MarkerWalk, RefusesWhatCannotBeFollowedKeepingTheSegmentsBefore) {
    std::string good = EveryKind();
    size_t dqt = good.find(std::string("\xFF\xDB", 2));
    const struct {
        const char* name;
        std::string file;
        size_t segmentsBefore;
    } cases[] = {
        {"a length past the end", good.substr(0, dqt) + std::string("\xFF\xDB\xFF\xF0\x01", 5), 8},
        {"a length below 2", good.substr(0, dqt) + std::string("\xFF\xDB\0\x01", 4) + good.substr(dqt), 8},
        {"stray bytes and no marker after them", good.substr(0, dqt) + "junk", 8},
        {"the end of the picture before a scan", good.substr(0, dqt) + std::string("\xFF\xD9", 2), 8},
        {"cut inside a segment's header", good.substr(0, dqt + 3), 8},
        {"no start of image", good.substr(2), 0},
        {"empty", std::string(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JpegLayout layout;
        Status walked = WalkJpegMarkers(Bytes(c.file), c.file.size(), &layout);
        EXPECT_EQ(walked.Kind(), StatusKind::Refused);
        EXPECT_EQ(layout.segments.size(), c.segmentsBefore);
        EXPECT_EQ(layout.scanData, 0u);
    }
}

TEST(MarkerWalk, PassesOverStrayBytesBetweenSegmentsAsTheLibraryDoes) {
    std::string good = EveryKind();
    JpegLayout want;
    ASSERT_TRUE(WalkJpegMarkers(Bytes(good), good.size(), &want).Ok());
    size_t xmp = good.find(kXmpHead) - 4;
    for (const std::string& stray : {std::string("\0\0\0", 3), std::string("junk"), std::string("\xFF\0\x12", 3)}) {
        SCOPED_TRACE(stray.size());
        std::string file = good.substr(0, xmp) + stray + good.substr(xmp);
        JpegLayout layout;
        ASSERT_TRUE(WalkJpegMarkers(Bytes(file), file.size(), &layout).Ok());
        EXPECT_EQ(KindsOf(layout), KindsOf(want));
        PhotoMeta meta;
        ASSERT_TRUE(ReadPhotoMeta(file, &meta).Ok());
        EXPECT_EQ(meta.xmp, "<x tiff:Orientation=\"6\"/>");
        // The head written from it has the segments without the stray
        // bytes (the fill bytes and the marker without a length kept).
        std::string head = JpegHeadInPlace(Bytes(file), file.size(), meta.layout, MetaForOutput(meta, false, false));
        JpegLayout again;
        ASSERT_TRUE(WalkJpegMarkers(Bytes(head), head.size(), &again).Ok());
        std::vector<MetaKind> kinds = KindsOf(want);
        kinds.erase(kinds.begin() + 4);  // the MPF index
        EXPECT_EQ(KindsOf(again), kinds);
        // The same head as the photo's without the stray bytes.
        PhotoMeta clean;
        ASSERT_TRUE(ReadPhotoMeta(good, &clean).Ok());
        EXPECT_TRUE(head == JpegHeadInPlace(Bytes(good), good.size(), clean.layout, MetaForOutput(clean, false, false)));
        EXPECT_NE(head.find(std::string("\xFF\xFF\xFF\x01\xFF\xC0", 6)), std::string::npos);
    }
    // Stray bytes on both sides of the MPF index, which the head leaves
    // out: joined, they would read as a segment of their own.
    size_t mpf = good.find("MPF") - 4;
    size_t afterMpf = mpf + 4 + 8;
    std::string file = good.substr(0, mpf) + std::string("\x12\xFF", 2) + good.substr(mpf, afterMpf - mpf) +
                       std::string("\xE2\0\x05", 3) + good.substr(afterMpf);
    PhotoMeta meta;
    ASSERT_TRUE(ReadPhotoMeta(file, &meta).Ok());
    std::string head = JpegHeadInPlace(Bytes(file), file.size(), meta.layout, MetaForOutput(meta, false, false));
    JpegLayout again;
    ASSERT_TRUE(WalkJpegMarkers(Bytes(head), head.size(), &again).Ok());
    EXPECT_EQ(again.segments.size(), want.segments.size() - 1);
}

TEST(ChunkWalk, ListsTheChunksAndRefusesALengthPastTheFileBeforeSizingAnything) {
    const std::string sig("\x89PNG\r\n\x1a\n", 8);
    const std::string ihdr = Chunk("IHDR", std::string("\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 13));
    const std::string idat = Chunk("IDAT", "zz");
    const std::string iend = Chunk("IEND", "");
    std::string huge = Chunk("IDAT", "zz");
    huge.replace(0, 4, "\x7F\xFF\xFF\xFF");  // 2 GiB declared, 2 bytes there
    std::string badCrc = Chunk("eXIf", Tiff(1));
    badCrc.back() ^= 1;
    const struct {
        const char* name;
        std::string file;
        bool ok;
        std::string says;      // in the refusal
        size_t chunksListed;   // before the walk stopped
    } cases[] = {
        {"a whole file", sig + ihdr + Chunk("iCCP", "x") + idat + Chunk("eXIf", Tiff(1)) + iend, true, "", 5},
        {"an IDAT of 0x7FFFFFFF bytes", sig + ihdr + huge + iend, false, "declares 2147483647 bytes", 1},
        {"a wrong checksum", sig + ihdr + badCrc + idat + iend, false, "checksum of its eXIf chunk at byte 33", 1},
        {"cut inside a chunk's header", sig + ihdr + idat.substr(0, 6), false, "ends inside a chunk's header", 1},
        {"no signature", ihdr + iend, false, "does not start as a PNG", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PngChunk> chunks;
        Status walked = WalkPngChunks(Bytes(c.file), c.file.size(), &chunks);
        EXPECT_EQ(walked.Ok(), c.ok) << walked.Message();
        EXPECT_NE(walked.Message().find(c.says), std::string::npos) << walked.Message();
        EXPECT_EQ(chunks.size(), c.chunksListed);
    }
    // The kinds and where the pixels are.
    std::string whole = sig + ihdr + Chunk("iCCP", "x") + idat + Chunk("eXIf", Tiff(1)) + iend;
    std::vector<PngChunk> chunks;
    ASSERT_TRUE(WalkPngChunks(Bytes(whole), whole.size(), &chunks).Ok());
    EXPECT_EQ(chunks[1].kind, MetaKind::Icc);
    EXPECT_FALSE(chunks[1].afterPixels);
    EXPECT_EQ(chunks[3].kind, MetaKind::Exif);
    EXPECT_TRUE(chunks[3].afterPixels);
}

TEST(MetaWriter, TheSplicesHeadKeepsEverySegmentInItsPlaceButTheMpfIndex) {
    std::string file = EveryKind();
    PhotoMeta meta;
    ASSERT_TRUE(ReadPhotoMeta(file, &meta).Ok());
    EXPECT_EQ(meta.orientation, 6);
    PhotoMeta out = MetaForOutput(meta, false, false);
    ASSERT_EQ(out.dropped.size(), 1u);
    EXPECT_NE(out.dropped[0].find("MPF"), std::string::npos);
    std::string head = JpegHeadInPlace(Bytes(file), file.size(), meta.layout, out);
    JpegLayout again;
    ASSERT_TRUE(WalkJpegMarkers(Bytes(head), head.size(), &again).Ok());
    std::vector<MetaKind> want = KindsOf(meta.layout);
    want.erase(want.begin() + 4);  // the MPF index
    EXPECT_EQ(KindsOf(again), want);
    EXPECT_EQ(again.scanData, head.size());
    // Every segment as the photo had it, but the orientation set to 1.
    size_t mpf = file.find("MPF");
    std::string expected = file.substr(0, meta.layout.scanData);
    expected.erase(mpf - 4, meta.layout.segments[4].size);
    size_t exifAt = expected.find("Exif") + 6;
    expected[exifAt + 18] = 1;
    expected[expected.find("Orientation=\"6\"") + 13] = '1';
    EXPECT_TRUE(head == expected);
}

TEST(MetaWriter, ANewFileCarriesExifProfileXmpAndIptcInThatOrderTheProfileInChunks) {
    PhotoMeta meta;
    meta.exif = Tiff(8);
    meta.icc = std::string(70000, 'p');
    meta.xmp = "<x/>";
    meta.iptc = std::string("Photoshop 3.0\0", 14) + "8BIM";
    std::vector<JpegMarkerOut> segments = JpegSegmentsEncoded(meta);
    ASSERT_EQ(segments.size(), 5u);
    const uint8_t markers[5] = {0xE1, 0xE2, 0xE2, 0xE1, 0xED};
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(segments[k].marker, markers[k]) << k;
        EXPECT_LE(segments[k].payload.size(), 65533u) << k;
    }
    EXPECT_EQ(ExifOrientation(segments[0].payload.substr(6)), 1);
    EXPECT_EQ(segments[1].payload.substr(0, 14), std::string("ICC_PROFILE\0\x01\x02", 14));
    EXPECT_EQ(segments[2].payload.substr(0, 14), std::string("ICC_PROFILE\0\x02\x02", 14));
    EXPECT_EQ(segments[1].payload.size() + segments[2].payload.size() - 28, 70000u);
    EXPECT_EQ(segments[3].payload, kXmpHead + "<x/>");
    EXPECT_EQ(segments[4].payload, meta.iptc);
    // PNG: the profile deflated, EXIF, XMP, the Photoshop resources as a
    // raw profile.
    std::vector<PngChunkOut> chunks = PngMetaChunks(meta);
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(std::string(chunks[0].type, 4), "iCCP");
    EXPECT_EQ(std::string(chunks[1].type, 4), "eXIf");
    EXPECT_EQ(std::string(chunks[2].type, 4), "iTXt");
    EXPECT_EQ(std::string(chunks[3].type, 4), "zTXt");
}

namespace {

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);
const std::string kIhdr = Chunk("IHDR", std::string("\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 13));

// ImageMagick's text of a raw profile: its name, its length (right in
// eight places), its bytes in hex lines of 72 characters.
std::string RawText(const std::string& name, const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string length = std::to_string(bytes.size());
    std::string text = "\n" + name + "\n" + std::string(8 - length.size(), ' ') + length + "\n";
    for (size_t k = 0; k < bytes.size(); ++k) {
        text += kHex[uint8_t(bytes[k]) >> 4];
        text += kHex[uint8_t(bytes[k]) & 15];
        if (k % 36 == 35 || k + 1 == bytes.size()) {
            text += '\n';
        }
    }
    return text;
}

std::string Deflate(const std::string& text) {
    uLongf packed = compressBound(uLong(text.size()));
    std::string z(packed, '\0');
    compress2(reinterpret_cast<Bytef*>(&z[0]), &packed, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9);
    z.resize(packed);
    return z;
}

// A text chunk of `type` with `keyword` holding `text` (deflated in zTXt,
// and in iTXt when `packed`).
std::string TextChunk(const char* type, const std::string& keyword, const std::string& text, bool packed = true) {
    std::string k = keyword + std::string(1, '\0');
    if (strcmp(type, "tEXt") == 0) {
        return Chunk(type, k + text);
    }
    if (strcmp(type, "zTXt") == 0) {
        return Chunk(type, k + std::string(1, '\0') + Deflate(text));
    }
    return Chunk(type, k + std::string{char(packed ? 1 : 0), 0, 0, 0} + (packed ? Deflate(text) : text));
}

std::string PngWith(const std::string& chunks) {
    return kPngSignature + kIhdr + chunks + Chunk("IDAT", "zz") + Chunk("IEND", "");
}

const std::string kPhotoshop("Photoshop 3.0\0", 14);
const std::string kIim("\x1c\x02\x50\0\x03" "Ana", 8);  // an IPTC record: a by-line
// The resource that holds an IPTC record, padded to an even size.
const std::string kIimResource = std::string("8BIM\x04\x04\0\0\0\0\0\x08", 12) + kIim;
const std::string kPacket = "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/><?xpacket end=\"w\"?>";

}  // namespace

TEST(RawProfiles, AreReadFromEveryTextChunkAsTheStandardChunksAre) {
    const std::string tiff = Tiff(3);
    const std::string exif = std::string("Exif\0\0", 6) + tiff;
    const std::string icc(300, 'c');
    const struct {
        const char* name;
        std::string chunks;
        std::string PhotoMeta::*field;
        std::string want;  // the field read; empty: nothing read
    } cases[] = {
        {"exif in zTXt, with the Exif header", TextChunk("zTXt", "Raw profile type exif", RawText("exif", exif)),
         &PhotoMeta::exif, tiff},
        {"exif in tEXt, a bare TIFF block", TextChunk("tEXt", "Raw profile type exif", RawText("exif", tiff)),
         &PhotoMeta::exif, tiff},
        {"APP1 in iTXt holding EXIF", TextChunk("iTXt", "Raw profile type APP1", RawText("APP1", exif)),
         &PhotoMeta::exif, tiff},
        {"APP1 in uncompressed iTXt holding XMP",
         TextChunk("iTXt", "Raw profile type APP1", RawText("APP1", kXmpHead + kPacket), false), &PhotoMeta::xmp,
         kPacket},
        {"xmp", TextChunk("zTXt", "Raw profile type xmp", RawText("xmp", kPacket)), &PhotoMeta::xmp, kPacket},
        {"icc", TextChunk("zTXt", "Raw profile type icc", RawText("icc", icc)), &PhotoMeta::icc, icc},
        {"icm", TextChunk("tEXt", "Raw profile type icm", RawText("icm", icc)), &PhotoMeta::icc, icc},
        {"an IPTC record, held in its resource",
         TextChunk("zTXt", "Raw profile type iptc", RawText("iptc", kIim)), &PhotoMeta::iptc,
         kPhotoshop + kIimResource},
        {"Photoshop resources as iptc", TextChunk("zTXt", "Raw profile type iptc", RawText("iptc", kIimResource)),
         &PhotoMeta::iptc, kPhotoshop + kIimResource},
        {"8bim", TextChunk("zTXt", "Raw profile type 8bim", RawText("8bim", kIimResource)), &PhotoMeta::iptc,
         kPhotoshop + kIimResource},
        {"upper-case hex over uneven lines",
         TextChunk("tEXt", "Raw profile type exif", "\nexif\n   26\n" "4949 2A00\n0800000001001201030001000000\n0300000000000000\n"),
         &PhotoMeta::exif, tiff},
        {"after the pixels", Chunk("IDAT", "zz") + TextChunk("zTXt", "Raw profile type exif", RawText("exif", exif)),
         &PhotoMeta::exif, tiff},
        // Not one: nothing read, nothing sized by the length it says.
        {"fewer bytes than it says", TextChunk("tEXt", "Raw profile type exif", "\nexif\n      27\n" + RawText("x", tiff).substr(12)),
         &PhotoMeta::exif, ""},
        {"a length beyond what is trusted", TextChunk("tEXt", "Raw profile type icc", "\nicc\n99999999999\n00\n"),
         &PhotoMeta::icc, ""},
        {"a character that is no hex digit", TextChunk("tEXt", "Raw profile type icc", "\nicc\n2\n0g\n"),
         &PhotoMeta::icc, ""},
        {"exif that is no TIFF block", TextChunk("tEXt", "Raw profile type exif", RawText("exif", "JUNKJUNK")),
         &PhotoMeta::exif, ""},
        {"an unknown profile", TextChunk("tEXt", "Raw profile type exif2", RawText("exif", tiff)), &PhotoMeta::exif,
         ""},
        {"zTXt that does not inflate", Chunk("zTXt", std::string("Raw profile type exif\0\0xx", 25)), &PhotoMeta::exif,
         ""},
        // The standard's own chunk wins, before or after the raw profile.
        {"eXIf before", Chunk("eXIf", Tiff(6)) + TextChunk("zTXt", "Raw profile type exif", RawText("exif", exif)),
         &PhotoMeta::exif, Tiff(6)},
        {"eXIf after", TextChunk("zTXt", "Raw profile type exif", RawText("exif", exif)) + Chunk("eXIf", Tiff(6)),
         &PhotoMeta::exif, Tiff(6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = PngWith(c.chunks);
        PhotoMeta meta;
        ASSERT_TRUE(ReadPhotoMeta(file, &meta).Ok());
        EXPECT_TRUE(meta.*c.field == c.want) << (meta.*c.field).size() << " bytes read, want " << c.want.size();
        if (c.field == &PhotoMeta::exif && !c.want.empty()) {
            EXPECT_EQ(meta.orientation, ExifOrientation(c.want));
        }
    }
}

TEST(RawProfiles, AnIptcRecordGoesOutAsAnApp13AndAsARawProfileInPng) {
    PhotoMeta meta;
    ASSERT_TRUE(ReadPhotoMeta(PngWith(TextChunk("zTXt", "Raw profile type iptc", RawText("iptc", kIim))), &meta).Ok());
    PhotoMeta out = MetaForOutput(meta, false, true);
    std::vector<JpegMarkerOut> segments = JpegSegmentsEncoded(out);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].marker, 0xED);
    EXPECT_EQ(segments[0].payload, kPhotoshop + kIimResource);
    // Written back to PNG and read again: the same resources.
    std::string chunks;
    for (const PngChunkOut& c : PngMetaChunks(out)) {
        chunks += Chunk(std::string(c.type, 4).c_str(), c.data);
    }
    PhotoMeta again;
    ASSERT_TRUE(ReadPhotoMeta(PngWith(chunks), &again).Ok());
    EXPECT_EQ(again.iptc, kPhotoshop + kIimResource);
}

TEST(JpegSegments, XmpAfterJunkBytesIsReadAndWrittenFromItsPacket) {
    const struct {
        const char* name;
        std::string between;  // bytes between the namespace and the packet
    } cases[] = {{"none", ""}, {"NULs and a blank", std::string("\0\0\x01 ", 4)}, {"a line break", "\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string packet = "<?xpacket begin=\"\"?><x:xmpmeta tiff:Orientation=\"6\"/><?xpacket end=\"w\"?>";
        std::string file = std::string("\xFF\xD8", 2) + Segment(0xE1, kXmpHead + c.between + packet) +
                           Segment(0xC0, std::string("\x08\0\x10\0\x10\x01\x01\x11\0", 9)) +
                           Segment(0xDA, std::string("\x01\x01\0\0\x3F\0", 6)) + "data";
        PhotoMeta meta;
        ASSERT_TRUE(ReadPhotoMeta(file, &meta).Ok());
        EXPECT_EQ(meta.xmp, packet);
        EXPECT_EQ(meta.orientation, 6);
        PhotoMeta out = MetaForOutput(meta, false, false);
        std::string upright = packet;
        upright[upright.find("\"6\"") + 1] = '1';
        ASSERT_EQ(out.blocks.size(), 1u);
        EXPECT_EQ(out.blocks[0].payload, kXmpHead + upright);
        EXPECT_EQ(out.xmp, upright);
    }
    // A packet that has neither start is taken as it is.
    std::string file = std::string("\xFF\xD8", 2) + Segment(0xE1, kXmpHead + "  <rdf:RDF/>") +
                       Segment(0xDA, std::string("\x01\x01\0\0\x3F\0", 6));
    PhotoMeta meta;
    ReadPhotoMeta(file, &meta);
    EXPECT_EQ(meta.xmp, "  <rdf:RDF/>");
}

TEST(JpegSegments, ANewFileKeepsEveryApp13AndCommentInThePhotosOrder) {
    std::string ps = kPhotoshop + kIimResource;
    std::string second = kPhotoshop + std::string("8BIM\x04\x0A\0\0\0\0\0\x01\x01\0", 14);
    std::string file = std::string("\xFF\xD8", 2) + Segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14)) +
                       Segment(0xED, ps) + Segment(0xFE, "a comment") + Segment(0xE1, kXmpHead + "<x/>") +
                       Segment(0xED, second) + Segment(0xE1, std::string("Exif\0\0", 6) + Tiff(6)) +
                       Segment(0xEE, std::string("Adobe\0\x64\0\0\0\0\0", 12)) +
                       Segment(0xDA, std::string("\x01\x01\0\0\x3F\0", 6));
    PhotoMeta meta;
    ASSERT_TRUE(ReadPhotoMeta(file, &meta).Ok());
    std::vector<JpegMarkerOut> segments = JpegSegmentsEncoded(MetaForOutput(meta, false, false));
    // The encoder writes its own JFIF header; the Adobe segment describes
    // the photo's own coding.
    ASSERT_EQ(segments.size(), 5u);
    const uint8_t markers[5] = {0xED, 0xFE, 0xE1, 0xED, 0xE1};
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(segments[k].marker, markers[k]) << k;
    }
    EXPECT_EQ(segments[0].payload, ps);
    EXPECT_EQ(segments[1].payload, "a comment");
    EXPECT_EQ(segments[3].payload, second);
    EXPECT_EQ(ExifOrientation(segments[4].payload.substr(6)), 1);
    // PNG: both segments' resources in one raw profile.
    PhotoMeta out = MetaForOutput(meta, false, true);
    std::string chunks;
    for (const PngChunkOut& c : PngMetaChunks(out)) {
        chunks += Chunk(std::string(c.type, 4).c_str(), c.data);
    }
    PhotoMeta again;
    ASSERT_TRUE(ReadPhotoMeta(PngWith(chunks), &again).Ok());
    EXPECT_EQ(again.iptc, ps + second.substr(14));
}

TEST(JpegSegments, AProfileCutShortIsNotWrittenAnewButKeptWithThePhotosSegments) {
    std::string whole(200, 'p');
    whole.replace(0, 4, std::string("\0\0\0\xC8", 4));  // 200 bytes, as its header says
    const struct {
        const char* name;
        std::string icc;
        bool written;
    } cases[] = {
        {"7 bytes", "7 bytes", false},
        {"127 bytes", whole.substr(0, 127), false},
        {"a header's 128 bytes", whole.substr(0, 128), true},
        {"whole", whole, true},
        {"padded after its size", whole + std::string(20, '\0'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = std::string("\xFF\xD8", 2) + Segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + c.icc) +
                           Segment(0xDA, std::string("\x01\x01\0\0\x3F\0", 6));
        PhotoMeta meta;
        ASSERT_TRUE(ReadPhotoMeta(file, &meta).Ok());
        PhotoMeta out = MetaForOutput(meta, false, true);
        std::vector<PngChunkOut> chunks = PngMetaChunks(out);
        EXPECT_EQ(!chunks.empty() && std::string(chunks[0].type, 4) == "iCCP", c.written);
        EXPECT_EQ(JpegSegmentsEncoded(out).size(), c.written ? 1u : 0u);
        EXPECT_EQ(out.dropped.size(), c.written ? 0u : 1u);
        ASSERT_EQ(out.blocks.size(), 1u);  // the photo's own segment stays with the ways that keep them
    }
}

TEST(JpegSegments, AProfileAfterTheFrameGoesJustBeforeItInTheSplicesHead) {
    std::string profile = Segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(40, 'p'));
    std::string sof = Segment(0xC0, std::string("\x08\0\x10\0\x10\x01\x01\x11\0", 9));
    std::string before = std::string("\xFF\xD8", 2) + Segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14)) +
                         Segment(0xDB, std::string(65, '\x01'));
    std::string after = Segment(0xFE, "after the frame") + Segment(0xC4, std::string(17, '\0')) +
                        Segment(0xDA, std::string("\x01\x01\0\0\x3F\0", 6));
    std::string file = before + sof + profile + after + "data";
    PhotoMeta meta;
    ASSERT_TRUE(ReadPhotoMeta(file, &meta).Ok());
    EXPECT_EQ(meta.icc, std::string(40, 'p'));
    std::string head = JpegHeadInPlace(Bytes(file), file.size(), meta.layout, MetaForOutput(meta, false, false));
    EXPECT_TRUE(head == before + profile + sof + after) << head.size();
}

TEST(JpegSegments, AProfileBetweenAProgressivePhotosScansIsRead) {
    std::string frame = Segment(0xC2, std::string("\x08\0\x10\0\x10\x01\x01\x11\0", 9));
    std::string scan = Segment(0xDA, std::string("\x01\x01\0\0\x3F\0", 6));
    std::string part1 = std::string("ICC_PROFILE\0\x01\x02", 14) + "first";
    std::string part2 = std::string("ICC_PROFILE\0\x02\x02", 14) + "second";
    const struct {
        const char* name;
        std::string frame;
        std::string between;  // the coded data and segments after the first scan
        std::string icc;
    } cases[] = {
        {"both chunks between the scans",
         frame, std::string("\x12\xFF\0\x34\xFF\xD0\x56", 7) + Segment(0xE2, part1) + Segment(0xC4, std::string(17, 0)) +
                    Segment(0xE2, part2) + scan + "\x78" + std::string("\xFF\xD9", 2),
         "firstsecond"},
        {"a chunk cut short", frame, std::string("\x12", 1) + std::string("\xFF\xE2\x01\x00", 4) + part1, ""},
        {"a baseline photo is not walked past its scan", Segment(0xC0, std::string("\x08\0\x10\0\x10\x01\x01\x11\0", 9)),
         Segment(0xE2, part1) + Segment(0xE2, part2), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = std::string("\xFF\xD8", 2) + c.frame + scan + c.between;
        PhotoMeta meta;
        ASSERT_TRUE(ReadPhotoMeta(file, &meta).Ok());
        EXPECT_EQ(meta.icc, c.icc);
        // The kept blocks write every block before the frame: the profile
        // is among them when it was read.
        size_t profiles = 0;
        for (const JpegMarkerOut& s : JpegSegmentsInPlace(MetaForOutput(meta, false, false), false)) {
            profiles += s.marker == 0xE2 ? 1 : 0;
        }
        EXPECT_EQ(profiles, c.icc.empty() ? 0u : 2u);
    }
}
