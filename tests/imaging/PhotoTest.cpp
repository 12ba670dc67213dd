// The photo library on the test photos: each kind decodes with its
// metadata, and a text composed by keeping blocks (the splice and the
// full coefficient way) gives a file that decodes cleanly with every block
// away from the text the photo's own. Also writes the fuzz targets' seed
// corpus into the folder IMAGING_CORPUS names.
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "imaging/jpeg/JpegLossless.h"
#include "imaging/photo/PhotoImage.h"
#include "tests/imaging/TestPhotos.h"

TEST(Photos, EachKindDecodesWithItsMetadata) {
    for (const TestPhoto& photo : MakeTestPhotos()) {
        SCOPED_TRACE(photo.name);
        ASSERT_FALSE(photo.bytes.empty());
        RgbPhoto decoded;
        PhotoMeta meta;
        Status status = DecodePhoto(photo.bytes, &decoded, &meta);
        ASSERT_TRUE(status.Ok()) << status.Message();
        EXPECT_GT(decoded.width, 0);
        EXPECT_EQ(decoded.rgb.size(), size_t(decoded.width) * decoded.height * 3);
        EXPECT_TRUE(meta.warnings.empty());
        // The files made with metadata carry orientation 6, but for the one
        // our JPEG writer wrote: it writes upright pixels, so it says 1.
        bool withMeta = photo.name.find("meta") != std::string::npos || photo.name == "libjpeg-420.jpg" ||
                        photo.name == "progressive.jpg" || photo.name == "grey.png";
        if (withMeta) {
            EXPECT_EQ(meta.orientation, photo.name == "baseline-444-meta.jpg" ? 1 : 6);
            EXPECT_FALSE(meta.exif.empty());
            EXPECT_FALSE(meta.icc.empty());
            EXPECT_FALSE(meta.xmp.empty() && photo.name.find(".png") != std::string::npos);
        } else {
            EXPECT_EQ(meta.orientation, 1);
            EXPECT_TRUE(meta.exif.empty());
        }
    }
}

// Every JPEG kind through both ways of keeping blocks, the text at a few
// places: inside, across an edge, off the photo.
TEST(Photos, KeptBlocksAreThePhotosOwnAwayFromTheText) {
    TextOverlay overlay = MakeOverlay(30, 14, PhotoRect{-4, -3, 26, 11});
    const int anchors[][2] = {{40, 30}, {2, 2}, {90, 60}, {500, 500}};
    int spliced = 0;
    for (const TestPhoto& photo : MakeTestPhotos()) {
        if (photo.name.find(".jpg") == std::string::npos) {
            continue;
        }
        for (const auto& anchor : anchors) {
            SCOPED_TRACE(photo.name + " at " + std::to_string(anchor[0]) + "," + std::to_string(anchor[1]));
            const uint8_t* data = reinterpret_cast<const uint8_t*>(photo.bytes.data());
            {
                JpegBlockComposer composer;
                Status opened = composer.Open(data, photo.bytes.size());
                ASSERT_TRUE(opened.Ok()) << opened.Message();
                if (composer.PrepareSplice().Ok()) {
                    Placement placement;
                    SpliceResult result;
                    if (composer.Splice(overlay, anchor[0], anchor[1], &placement, &result).Ok()) {
                        ++spliced;
                        EXPECT_EQ(KeptBlocksDiffer(photo.bytes, result.file, overlay, anchor[0], anchor[1]), "")
                            << "spliced";
                    } else {
                        EXPECT_TRUE(result.file.empty()) << "a refused splice left a file";
                    }
                }
            }
            JpegBlockComposer composer;
            Status step = composer.Open(data, photo.bytes.size());
            ASSERT_TRUE(step.Ok()) << step.Message();
            step = composer.ReadCoefficients();
            ASSERT_TRUE(step.Ok()) << step.Message();
            Placement placement;
            step = composer.Compose(overlay, anchor[0], anchor[1], &placement);
            ASSERT_TRUE(step.Ok()) << step.Message();
            std::string file;
            step = composer.Write(3, &file);
            ASSERT_TRUE(step.Ok()) << step.Message();
            ASSERT_FALSE(file.empty());
            EXPECT_EQ(KeptBlocksDiffer(photo.bytes, file, overlay, anchor[0], anchor[1]), "") << "coefficients";
        }
    }
    EXPECT_GT(spliced, 0) << "no test photo took the splice";
}

// Photo after photo read into one store that holds the last photo's
// coefficients (here filled with junk): every coefficient comes out as the
// library reads it into its own memory, progressive scans (which add to
// what the earlier scans left) and larger photos included.
TEST(Photos, CoefficientsReadIntoAKeptStoreAreTheLibrarysOwn) {
    TextOverlay overlay = MakeOverlay(30, 14, PhotoRect{-4, -3, 26, 11});
    std::vector<uint8_t> store;
    int read = 0;
    for (int round = 0; round < 2; ++round) {
        for (const TestPhoto& photo : MakeTestPhotos()) {
            if (photo.name.find(".jpg") == std::string::npos) {
                continue;
            }
            SCOPED_TRACE(photo.name + ", round " + std::to_string(round));
            store.assign(store.size(), 0x5A);
            JpegBlockComposer composer;
            composer.SetCoefficientStore(&store);
            Status step = composer.Open(reinterpret_cast<const uint8_t*>(photo.bytes.data()), photo.bytes.size());
            ASSERT_TRUE(step.Ok()) << step.Message();
            step = composer.ReadCoefficients();
            ASSERT_TRUE(step.Ok()) << step.Message();
            std::string file;
            step = composer.Write(3, &file);
            if (composer.Uncodable()) {
                continue;
            }
            ASSERT_TRUE(step.Ok()) << step.Message();
            ++read;
            // The text off the photo: every block is compared.
            EXPECT_EQ(KeptBlocksDiffer(photo.bytes, file, overlay, 5000, 5000), "");
        }
        EXPECT_FALSE(store.empty());
    }
    EXPECT_GT(read, 4);
}

TEST(Photos, WritesTheSeedCorpus) {
    const char* folder = getenv("IMAGING_CORPUS");
    if (!folder || !*folder) {
        GTEST_SKIP() << "IMAGING_CORPUS names no folder";
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    EXPECT_TRUE(WriteCorpus(folder)) << folder;
}

TEST(Photos, AGreyTransparentValueIsMaskedToTheBitDepth) {
    auto chunk = [](const char* type, const std::string& data) {
        std::string body = std::string(type, 4) + data;
        uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
        uint32_t n = uint32_t(data.size());
        return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + body +
               std::string{char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    };
    // An 8x1 grey picture: its left half 0, its right half the value the
    // tRNS value means at its depth.
    const struct {
        int depth;
        unsigned trns;
        uint8_t right;  // the right half's samples, packed into one byte
    } cases[] = {
        {1, 0x00FF, 0x0F},  // 1
        {1, 0x0001, 0x0F},
        {2, 0xFFFE, 0xAA},  // 2
        {4, 0x00F5, 0x55},  // 5
        {4, 0x0005, 0x55},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        SCOPED_TRACE(c.trns);
        int bytes = c.depth;  // 8 samples of `depth` bits
        std::string row = c.depth == 1 ? std::string("\0\x0F", 2)
                                       : std::string(1 + size_t(bytes) / 2, '\0') + std::string(size_t(bytes) / 2, char(c.right));
        uLongf packed = compressBound(uLong(row.size()));
        std::string z(packed, '\0');
        compress2(reinterpret_cast<Bytef*>(&z[0]), &packed, reinterpret_cast<const Bytef*>(row.data()), uLong(row.size()), 9);
        z.resize(packed);
        std::string ihdr("\0\0\0\x08\0\0\0\x01", 8);
        ihdr += std::string{char(c.depth), 0, 0, 0, 0};
        std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
                          chunk("tRNS", std::string{char(c.trns >> 8), char(c.trns & 0xFF)}) + chunk("IDAT", z) +
                          chunk("IEND", "");
        RgbPhoto decoded;
        PhotoMeta meta;
        Status status = DecodePhoto(png, &decoded, &meta);
        ASSERT_TRUE(status.Ok()) << status.Message();
        ASSERT_EQ(decoded.alpha.size(), 8u);
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(decoded.alpha[size_t(x)], x < 4 ? 255 : 0) << x;
        }
    }
}

namespace {

unsigned Sample(const uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }

// The nearest 8-bit value of a 16-bit one (v / 257 is never halfway).
unsigned Nearest8(unsigned v) { return unsigned(std::lround(v / 257.0)); }

}  // namespace

// The 16-bit PNGs: read with keepDepth, their samples as written; read
// without, each rounded to the nearest 8-bit value (not cut to its high
// byte), and ReduceDepth gives the same; a text composed at 16 bits is
// its 8-bit colour and alpha times 257 where it is opaque, the "over"
// rule within rounding where it is partly, and leaves the rest alone; a
// grey one made colour keeps its greys; one on its side is turned like
// its 8-bit pixels.
TEST(Photos, SixteenBitPngsKeepTheirDepth) {
    struct Case {
        const char* name;
        int width, height, channels;
    };
    const Case cases[] = {{"grey16.png", 96, 64, 1},
                          {"grey-alpha16-odd.png", 37, 29, 2},
                          {"rgb16-meta.png", 96, 64, 3},
                          {"rgba16-odd.png", 37, 29, 4}};
    std::vector<TestPhoto> photos = MakeTestPhotos();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = std::find_if(photos.begin(), photos.end(), [&](const TestPhoto& p) { return p.name == c.name; });
        ASSERT_NE(file, photos.end());
        const std::vector<uint8_t> samples = DeepSamples(c.width, c.height, c.channels);
        const bool grey = c.channels <= 2;
        const bool transparent = c.channels % 2 == 0;
        const size_t count = size_t(c.width) * size_t(c.height);

        RgbPhoto deep;
        deep.keepDepth = true;
        PhotoMeta meta;
        Status read = DecodePhoto(file->bytes, &deep, &meta);
        ASSERT_TRUE(read.Ok()) << read.Message();
        EXPECT_TRUE(deep.deepFile);
        EXPECT_EQ(deep.greyFile, grey);
        EXPECT_EQ(deep.deepChannels, c.channels);
        EXPECT_TRUE(deep.rgb.empty() && deep.alpha.empty());
        ASSERT_TRUE(std::equal(deep.deep.begin(), deep.deep.end(), samples.begin(), samples.end()));

        RgbPhoto eight;
        ASSERT_TRUE(DecodePhoto(file->bytes, &eight, &meta).Ok());
        EXPECT_TRUE(eight.deepFile && eight.deep.empty());
        ASSERT_EQ(eight.rgb.size(), count * 3);
        ASSERT_EQ(eight.alpha.size(), transparent ? count : 0u);
        int wrong = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* s = &samples[i * size_t(c.channels) * 2];
            for (int k = 0; k < 3; ++k) {
                wrong += eight.rgb[i * 3 + k] != Nearest8(Sample(s + (grey ? 0 : k * 2)));
            }
            wrong += transparent && eight.alpha[i] != Nearest8(Sample(s + (c.channels - 1) * 2));
        }
        EXPECT_EQ(wrong, 0) << "samples not rounded to the nearest 8-bit value";
        RgbPhoto reduced = deep;
        ASSERT_TRUE(ReduceDepth(&reduced).Ok());
        EXPECT_TRUE(reduced.deep.empty());
        EXPECT_TRUE(reduced.rgb == eight.rgb && reduced.alpha == eight.alpha);

        TextOverlay overlay = MakeOverlay(30, 14, PhotoRect{-4, -3, 26, 11});
        if (grey) {
            for (size_t i = 0; i < overlay.alpha.size(); ++i) {
                overlay.pixels[i * 3] = overlay.pixels[i * 3 + 2] = overlay.pixels[i * 3 + 1];
            }
        }
        const int ax = 10;
        const int ay = 8;
        RgbPhoto composed = deep;
        Placement placement;
        ComposeOverlay(&composed, overlay, ax, ay, &placement);
        wrong = 0;
        const int colours = transparent ? c.channels - 1 : c.channels;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                size_t at = (size_t(y) * size_t(c.width) + size_t(x)) * size_t(c.channels) * 2;
                const uint8_t* got = &composed.deep[at];
                const uint8_t* was = &samples[at];
                int ox = x - (ax - 4);
                int oy = y - (ay - 3);
                bool on = ox >= 0 && oy >= 0 && ox < overlay.width && oy < overlay.height;
                size_t i = on ? size_t(oy) * size_t(overlay.width) + size_t(ox) : 0;
                double a = on ? overlay.alpha[i] / 255.0 : 0;
                double pa = transparent ? Sample(was + colours * 2) / 65535.0 : 1;
                double oa = a + pa * (1 - a);
                for (int k = 0; k < colours; ++k) {
                    double text = on ? overlay.pixels[i * 3 + k] * 257.0 : 0;
                    double want = (text * a + Sample(was + k * 2) * pa * (1 - a)) / oa;
                    wrong += std::fabs(Sample(got + k * 2) - want) > 0.5 + 1e-9;
                }
                wrong += transparent && std::fabs(Sample(got + colours * 2) - oa * 65535) > 0.5 + 1e-9;
            }
        }
        EXPECT_EQ(wrong, 0) << "the text not composed at 16 bits";

        if (grey) {
            RgbPhoto wide = deep;
            ASSERT_TRUE(MakeGreyPhotoColour(&wide, &meta).Ok());
            EXPECT_FALSE(wide.greyFile);
            ASSERT_EQ(wide.deepChannels, c.channels + 2);
            wrong = 0;
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* s = &samples[i * size_t(c.channels) * 2];
                const uint8_t* w = &wide.deep[i * size_t(wide.deepChannels) * 2];
                for (int k = 0; k < 3; ++k) {
                    wrong += Sample(w + k * 2) != Sample(s);
                }
                wrong += transparent && Sample(w + 6) != Sample(s + 2);
            }
            EXPECT_EQ(wrong, 0) << "greys changed when made colour";
        }

        std::string bytes = file->bytes;
        RgbPhoto upright;
        upright.keepDepth = true;
        ASSERT_TRUE(DecodeUpright(&bytes, &upright, &meta, 2).Ok());
        bytes = file->bytes;
        RgbPhoto upright8;
        ASSERT_TRUE(DecodeUpright(&bytes, &upright8, &meta, 2).Ok());
        ASSERT_EQ(upright.width, upright8.width);
        ASSERT_EQ(upright.height, upright8.height);
        EXPECT_EQ(upright.width, meta.orientation >= 5 ? c.height : c.width);
        ASSERT_TRUE(ReduceDepth(&upright).Ok());
        EXPECT_TRUE(upright.rgb == upright8.rgb && upright.alpha == upright8.alpha) << "turned otherwise";
    }
}
