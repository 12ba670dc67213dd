// The splice on photos whose Huffman tables were made for the photo (as
// ImageMagick, GIMP or jpegtran -optimize write them): the text's MCUs are
// coded with the photo's own tables, a value they have no code for as the
// nearest one they have (a DC category the DC table lacks is added to it),
// and every other MCU stays the photo's own. Each case: the file decodes
// with no warning; outside the MCUs under the text the coefficients and
// the pixels (decoded without fancy upsampling) are the photo's; every DC
// is the composed block's; inside them the pixels stay near those of the
// full way, which writes every block again on tables made for the file.
#include <math.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/jpeg/JpegLib.h"
#include "imaging/jpeg/JpegLossless.h"
#include "imaging/jpeg/JpegSplice.h"
#include "imaging/photo/PhotoImage.h"
#include "tests/imaging/TestPhotos.h"

namespace {

int Category(int v) {
    unsigned a = unsigned(v < 0 ? -v : v);
    return a ? 32 - __builtin_clz(a) : 0;
}

// A photo written by libjpeg at `quality` with `optimise`d tables: grey,
// or the sampling h x v of luma over chroma.
std::string WritePhoto(const RgbPhoto& photo, int quality, bool grey, int h, int v, bool optimise) {
    LibjpegSettings settings;
    settings.quality = quality;
    settings.grey = grey;
    settings.h = h;
    settings.v = v;
    settings.optimise = optimise;
    return LibjpegFileWith(photo, settings);
}

// A change to a block of a plane.
using BlockOrder = std::function<void(int plane, JCOEF* block)>;

// `jpeg` with its coefficients changed by `change`, called on every block
// of each plane in the order the scan codes them (4:4:4 or grey: raster
// order), written again with tables made for the result, so that they lack
// every code for a value `change` leaves out.
std::string Reworked(const std::string& jpeg, const BlockOrder& change) {
    jpeg_decompress_struct src;
    jpeg_compress_struct dst;
    JpegErrorTrap srcTrap, dstTrap;
    InstallJpegErrorTrap(reinterpret_cast<j_common_ptr>(&src), &srcTrap);
    InstallJpegErrorTrap(reinterpret_cast<j_common_ptr>(&dst), &dstTrap);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::string result;
    jpeg_create_decompress(&src);
    jpeg_create_compress(&dst);
    if (setjmp(srcTrap.jump) == 0 && setjmp(dstTrap.jump) == 0) {
        jpeg_mem_src(&src, reinterpret_cast<const unsigned char*>(jpeg.data()), (unsigned long)jpeg.size());
        jpeg_read_header(&src, TRUE);
        jvirt_barray_ptr* arrays = jpeg_read_coefficients(&src);
        for (int c = 0; c < src.num_components; ++c) {
            const jpeg_component_info& comp = src.comp_info[c];
            for (JDIMENSION by = 0; by < comp.height_in_blocks; ++by) {
                JBLOCKARRAY row =
                    (*src.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&src), arrays[c], by, 1, TRUE);
                for (JDIMENSION bx = 0; bx < comp.width_in_blocks; ++bx) {
                    change(c, row[0][bx]);
                }
            }
        }
        jpeg_mem_dest(&dst, &out, &size);
        jpeg_copy_critical_parameters(&src, &dst);
        dst.optimize_coding = TRUE;
        jpeg_write_coefficients(&dst, arrays);
        jpeg_finish_compress(&dst);
        jpeg_finish_decompress(&src);
        result.assign(reinterpret_cast<const char*>(out), size);
    }
    jpeg_destroy_compress(&dst);
    jpeg_destroy_decompress(&src);
    free(out);
    return result;
}

// Every AC value of magnitude 4 to 7 made 3: the tables lack magnitude
// category 3 after every run.
void DropAcCategory3(int, JCOEF* block) {
    for (int k = 1; k < 64; ++k) {
        if (Category(block[k]) == 3) {
            block[k] = JCOEF(block[k] < 0 ? -3 : 3);
        }
    }
}

// Every DC step of 8 to 15 (from the block before, in raster order,
// which is the scan's order at 4:4:4) made 7: the DC tables lack
// category 4.
struct DropDcCategory4 {
    int predictor[4] = {};
    void operator()(int plane, JCOEF* block) {
        int diff = block[0] - predictor[plane];
        if (Category(diff) == 4) {
            block[0] = JCOEF(predictor[plane] + (diff < 0 ? -7 : 7));
        }
        predictor[plane] = block[0];
    }
};

// Whether one of the file's Huffman tables of a kind has a symbol `has`
// holds for.
bool AnyTableHas(const std::string& jpeg, bool dcTables, const std::function<bool(int symbol)>& has) {
    jpeg_decompress_struct info;
    JpegErrorTrap trap;
    InstallJpegErrorTrap(reinterpret_cast<j_common_ptr>(&info), &trap);
    bool found = false;
    jpeg_create_decompress(&info);
    if (setjmp(trap.jump) == 0) {
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), (unsigned long)jpeg.size());
        jpeg_read_header(&info, TRUE);
        for (int t = 0; t < NUM_HUFF_TBLS; ++t) {
            const JHUFF_TBL* table = dcTables ? info.dc_huff_tbl_ptrs[t] : info.ac_huff_tbl_ptrs[t];
            int n = 0;
            for (int l = 1; table && l <= 16; ++l) {
                n += table->bits[l];
            }
            for (int k = 0; k < n; ++k) {
                found = found || has(table->huffval[k]);
            }
        }
    }
    jpeg_destroy_decompress(&info);
    return found;
}

// The picture as djpeg -nosmooth decodes it: no fancy upsampling, so each
// pixel depends on the blocks of its own MCU only.
struct Decoded {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
};
bool DecodeNoSmooth(const std::string& jpeg, Decoded* d) {
    jpeg_decompress_struct info;
    JpegErrorTrap trap;
    InstallJpegErrorTrap(reinterpret_cast<j_common_ptr>(&info), &trap);
    bool ok = false;
    jpeg_create_decompress(&info);
    if (setjmp(trap.jump) == 0) {
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), (unsigned long)jpeg.size());
        jpeg_read_header(&info, TRUE);
        info.do_fancy_upsampling = FALSE;
        jpeg_start_decompress(&info);
        d->width = int(info.output_width);
        d->height = int(info.output_height);
        d->channels = info.output_components;
        d->pixels.resize(size_t(d->width) * d->height * d->channels);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = &d->pixels[size_t(info.output_scanline) * d->width * d->channels];
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        ok = trap.warnings == 0;
    }
    jpeg_destroy_decompress(&info);
    return ok;
}

// A text-like overlay: strokes two pixels wide in a light colour over a
// box of width x height, placed with its top-left at the anchor.
TextOverlay Strokes(int width, int height) {
    TextOverlay overlay;
    overlay.rect = PhotoRect{0, 0, width, height};
    overlay.width = width;
    overlay.height = height;
    overlay.pixels.assign(size_t(width) * height * 3, 0);
    overlay.alpha.assign(size_t(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            size_t i = size_t(y) * width + x;
            bool stroke = (x % 7 < 2) || (y % 11 < 2) || ((x + y) % 13 < 2);
            overlay.alpha[i] = stroke ? 255 : 0;
            overlay.pixels[i * 3] = 255;
            overlay.pixels[i * 3 + 1] = uint8_t(230 - y);
            overlay.pixels[i * 3 + 2] = uint8_t(40 + x);
        }
    }
    return overlay;
}

struct Case {
    const char* name;
    std::function<std::string()> photo;
    bool approximated;  // the text needs a code the tables lack
    // The PSNR inside the text's MCUs against the full way, at least.
    double floorDb;
    // The photo's tables lack a whole category, checked on the fixture.
    std::function<bool(const std::string&)> lacks;
};

}  // namespace

TEST(SpliceTables, TheTextsMcusAreCodedWithThePhotosTablesAndEveryOtherIsItsOwn) {
    const RgbPhoto scene = MakeSamplePhoto(256, 160);
    const Case cases[] = {
        {"standard tables 4:2:0", [&] { return WritePhoto(scene, 90, false, 2, 2, false); }, false, 99, nullptr},
        {"optimised 4:2:0", [&] { return WritePhoto(scene, 90, false, 2, 2, true); }, true, 37.5, nullptr},
        {"optimised 4:4:4", [&] { return WritePhoto(scene, 85, false, 1, 1, true); }, true, 30, nullptr},
        {"optimised grey", [&] { return WritePhoto(scene, 75, true, 1, 1, true); }, true, 30, nullptr},
        {"optimised 4:2:0 at quality 60", [&] { return WritePhoto(scene, 60, false, 2, 2, true); }, true, 22,
         nullptr},
        {"no AC category 3",
         [&] { return Reworked(WritePhoto(scene, 90, false, 2, 2, false), DropAcCategory3); }, true, 28.5,
         [](const std::string& jpeg) { return !AnyTableHas(jpeg, false, [](int rs) { return (rs & 15) == 3; }); }},
        {"no DC category 4",
         [&] { return Reworked(WritePhoto(scene, 90, false, 1, 1, false), DropDcCategory4()); }, true, 26,
         [](const std::string& jpeg) { return !AnyTableHas(jpeg, true, [](int s) { return s == 4; }); }},
    };
    const TextOverlay text = Strokes(70, 36);
    const struct {
        const char* name;
        int x, y;
    } places[] = {{"corner", 4, 3}, {"centre", 93, 61}, {"bottom-right edge", 200, 130}};

    for (const Case& c : cases) {
        const std::string photo = c.photo();
        ASSERT_FALSE(photo.empty()) << c.name;
        if (c.lacks) {
            ASSERT_TRUE(c.lacks(photo)) << c.name << ": the fixture's tables have the category";
        }
        Decoded before;
        ASSERT_TRUE(DecodeNoSmooth(photo, &before)) << c.name;
        std::vector<PlaneBlocks> blocksBefore;
        int maxH = 1, maxV = 1;
        ASSERT_TRUE(ReadBlocks(photo, &blocksBefore, &maxH, &maxV)) << c.name;
        const int mcuW = blocksBefore.size() == 1 ? 8 : 8 * maxH;
        const int mcuH = blocksBefore.size() == 1 ? 8 : 8 * maxV;
        const uint8_t* data = reinterpret_cast<const uint8_t*>(photo.data());

        int64_t approximated = 0;
        for (const auto& place : places) {
            SCOPED_TRACE(std::string(c.name) + ", text at the " + place.name);
            SpliceResult spliced;
            {
                JpegBlockComposer composer;
                ASSERT_TRUE(composer.Open(data, photo.size()).Ok());
                Status prepared = composer.PrepareSplice();
                ASSERT_TRUE(prepared.Ok()) << prepared.Message();
                Placement placement;
                Status done = composer.Splice(text, place.x, place.y, &placement, &spliced);
                ASSERT_TRUE(done.Ok()) << done.Message();
            }
            std::string full;
            {
                JpegBlockComposer composer;
                ASSERT_TRUE(composer.Open(data, photo.size()).Ok());
                ASSERT_TRUE(composer.ReadCoefficients().Ok());
                Placement placement;
                ASSERT_TRUE(composer.Compose(text, place.x, place.y, &placement).Ok());
                ASSERT_TRUE(composer.Write(1, &full).Ok());
            }
            approximated += spliced.blocksApproximated;
            std::string why;
            EXPECT_TRUE(DecodesCleanly(spliced.file, &why)) << why;

            // The MCUs under the text's visible pixels, in pixels.
            int64_t x0, y0, x1, y1;
            ASSERT_TRUE(VisibleTextBounds(text, place.x, place.y, before.width, before.height, &x0, &y0, &x1, &y1));
            const int64_t left = x0 / mcuW * mcuW, top = y0 / mcuH * mcuH;
            const int64_t right = (x1 + mcuW - 1) / mcuW * mcuW, bottom = (y1 + mcuH - 1) / mcuH * mcuH;

            // Away from them every block is the photo's own.
            std::vector<PlaneBlocks> blocksAfter;
            int h = 0, v = 0;
            ASSERT_TRUE(ReadBlocks(spliced.file, &blocksAfter, &h, &v));
            ASSERT_EQ(blocksAfter.size(), blocksBefore.size());
            int blocksDiffer = 0;
            for (size_t p = 0; p < blocksBefore.size(); ++p) {
                const PlaneBlocks& a = blocksBefore[p];
                const int bw = mcuW / (blocksBefore.size() == 1 ? 1 : a.h);
                const int bh = mcuH / (blocksBefore.size() == 1 ? 1 : a.v);
                for (int by = 0; by < a.heightInBlocks; ++by) {
                    for (int bx = 0; bx < a.widthInBlocks; ++bx) {
                        bool under = bx * bw >= left && bx * bw < right && by * bh >= top && by * bh < bottom;
                        size_t at = (size_t(by) * a.widthInBlocks + bx) * 64;
                        if (!under && memcmp(&a.coef[at], &blocksAfter[p].coef[at], 64 * sizeof(int16_t)) != 0) {
                            ++blocksDiffer;
                        }
                    }
                }
            }
            EXPECT_EQ(blocksDiffer, 0) << "blocks away from the text's MCUs changed";
            // Every DC is the composed block's own: a DC table lacking a
            // category gains it in the file.
            std::vector<PlaneBlocks> blocksFull;
            ASSERT_TRUE(ReadBlocks(full, &blocksFull, &h, &v));
            int dcDiffer = 0;
            for (size_t p = 0; p < blocksFull.size(); ++p) {
                for (size_t at = 0; at < blocksFull[p].coef.size(); at += 64) {
                    dcDiffer += blocksFull[p].coef[at] != blocksAfter[p].coef[at];
                }
            }
            EXPECT_EQ(dcDiffer, 0) << "DC values other than the composed blocks'";

            Decoded after, fullWay;
            ASSERT_TRUE(DecodeNoSmooth(spliced.file, &after));
            ASSERT_TRUE(DecodeNoSmooth(full, &fullWay));
            ASSERT_EQ(after.pixels.size(), before.pixels.size());
            ASSERT_EQ(fullWay.pixels.size(), before.pixels.size());
            int pixelsDiffer = 0;
            double sum = 0, n = 0;
            for (int y = 0; y < before.height; ++y) {
                for (int x = 0; x < before.width; ++x) {
                    bool under = x >= left && x < right && y >= top && y < bottom;
                    for (int k = 0; k < before.channels; ++k) {
                        size_t i = (size_t(y) * before.width + x) * before.channels + k;
                        if (!under) {
                            pixelsDiffer += after.pixels[i] != before.pixels[i];
                        } else {
                            double d = double(after.pixels[i]) - double(fullWay.pixels[i]);
                            sum += d * d;
                            n += 1;
                        }
                    }
                }
            }
            EXPECT_EQ(pixelsDiffer, 0) << "pixels away from the text's MCUs changed";
            double psnr = sum == 0 ? 99 : 10 * log10(255.0 * 255.0 * n / sum);
            EXPECT_GE(psnr, c.floorDb) << "inside the text's MCUs against the full way";
            printf("[ psnr     ] %s, %s: %.2f dB against the full way, %lld of %lld blocks coded to the nearest\n",
                   c.name, place.name, psnr, static_cast<long long>(spliced.blocksApproximated),
                   static_cast<long long>(spliced.blocksChanged));
        }
        EXPECT_EQ(approximated > 0, c.approximated) << c.name << ": " << approximated << " blocks coded to the nearest";
    }
}
