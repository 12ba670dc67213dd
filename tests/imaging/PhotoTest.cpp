// The photo library on the test photos: each kind decodes with its
// metadata, and a text composed by keeping blocks (the splice and the
// full coefficient way) gives a file that decodes cleanly with every block
// away from the text the photo's own. Also writes the fuzz targets' seed
// corpus into the folder IMAGING_CORPUS names.
#include <stdlib.h>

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
