// Memory that goes round: released images hand their planes to the next
// images and freed tile buffers are handed out again. None of what an
// earlier image or tile held may show through: a tile that is never written
// reads as the plane's fill value, whichever memory the plane came from.
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/render/PatternTextObject.h"
#include "platform/fwcalls.h"
#include "tests/render/RenderFixture.h"
#include "render/RenderRecord.h"
#include "render/TextRenderer.h"
#include "settings/TextSettingsOps.h"
#include "render/TileTransfer.h"
#include "standins/qel/image_api.h"
#include "standins/qel/standin_api.h"

namespace {

bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// How many bytes of the image and its alpha plane differ from what they
// should hold: 0 inside `failed` (image coordinates) unless `allDrawn`, the
// pattern everywhere else. -1 when the pixels cannot be read.
long WrongBytes(FwHandle image, const RECT& bbox, int bits, const RECT& failed, bool allDrawn) {
    QelStandinImageInfo info;
    if (!QelStandinImageGetInfo(image, &info)) {
        return -1;
    }
    const uint8_t* colour = QelStandinImagePixels(image);
    const uint8_t* alpha = QelStandinImageAlphaPixels(image);
    if (!colour || !alpha) {
        return -1;
    }
    int bpp = bits == 24 ? 3 : 1;
    long wrong = 0;
    for (int y = 0; y < info.height; ++y) {
        for (int x = 0; x < info.width; ++x) {
            bool in = allDrawn || !Inside(failed, x, y);
            int ex = bbox.left + x;
            int ey = bbox.top - y;
            const uint8_t* c = colour + (size_t(y) * info.width + x) * bpp;
            for (int k = 0; k < bpp; ++k) {
                uint8_t want = !in ? 0 : (bits == 24 ? PatternByte(ex, ey, k) : PatternGrey(ex, ey));
                wrong += c[k] != want;
            }
            wrong += alpha[size_t(y) * info.width + x] != (in ? PatternByte(ex, ey, 3) : 0);
        }
    }
    return wrong;
}

struct FailedTileCase {
    const char* name;
    RECT bbox;    // engine coordinates
    RECT failed;  // the tile the engine fails, image coordinates
};

const FailedTileCase kFailedTileCases[] = {
    {"first of a row", {-300, 150, 300, -150}, {0, 0, 256, 256}},
    {"middle of a row", {-300, 150, 300, -150}, {256, 0, 512, 256}},
    {"last of a row", {-300, 150, 300, -150}, {512, 0, 600, 256}},
    {"bottom row", {-300, 150, 300, -150}, {256, 256, 512, 300}},
    {"the only tile", {0, 100, 200, 0}, {0, 0, 200, 100}},
    {"narrow rows", {0, 300, 20, 0}, {0, 0, 20, 256}},
};

class FailedTileAfterReuse : public RenderFixture, public ::testing::WithParamInterface<std::tuple<int, int>> {};

// The same box is rendered whole (its planes and tile buffers then go back
// for reuse), then again with one tile failing: that tile must read 0 in
// colour and alpha, the rest the pattern.
TEST_P(FailedTileAfterReuse, ReadsAsZero) {
    const FailedTileCase& c = kFailedTileCases[std::get<0>(GetParam())];
    const int bits = std::get<1>(GetParam());
    const int width = c.bbox.right - c.bbox.left;
    const int height = c.bbox.top - c.bbox.bottom;
    TextRenderRecord* record = BuildRenderRecord(&m_settings, 0, 0, 0, bits);
    ASSERT_NE(record, nullptr);

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "whole" : "one tile failing");
        PatternTextObject engine;
        engine.failOneTile = pass == 1;
        engine.failLeft = c.bbox.left + c.failed.left;
        engine.failTop = c.bbox.top - c.failed.top;
        FwHandle image = CreateImage(width, height, bits);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(TransferTiles(&engine, image, record, c.bbox, bits), 1);
        EXPECT_EQ(WrongBytes(image, c.bbox, bits, c.failed, pass == 0), 0);
        Qel0Release(image);
    }
    FreeRenderRecord(record);
}

INSTANTIATE_TEST_SUITE_P(Tiles, FailedTileAfterReuse,
                         ::testing::Combine(::testing::Range(0, int(sizeof(kFailedTileCases) /
                                                                    sizeof(kFailedTileCases[0]))),
                                            ::testing::Values(24, 8)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             std::string name = kFailedTileCases[std::get<0>(info.param)].name;
                             for (char& ch : name) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name + "_" + std::to_string(std::get<1>(info.param)) + "bit";
                         });

// A mask plane's fill value holds for every byte no tile wrote, through
// reads between writes, a new fill and a new size; the plane's memory is
// reused memory each time.
TEST(PlaneFill, UnwrittenBytesReadAsTheFillValue) {
    const int w = 300;
    const int h = 200;
    std::vector<uint8_t> source(size_t(w) * h);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    auto writeTile = [&](FwHandle image, RECT rc) {
        TileBlock block = {};
        block.nOne = 1;
        block.pBits = source.data();
        block.rcTile = rc;
        block.nBitCount = 8;
        block.nStride = rc.right - rc.left;
        return FwInter(image, kFwImageWriteTile, 0, &block);
    };
    // Fill `fill` except inside the tiles, which hold the source bytes.
    auto wrong = [&](FwHandle image, const std::vector<RECT>& tiles, uint8_t fill) {
        const uint8_t* p = QelStandinImagePixels(image);
        if (!p) {
            return long(-1);
        }
        long n = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t want = fill;
                for (const RECT& t : tiles) {
                    if (Inside(t, x, y)) {
                        want = source[size_t(y - t.top) * (t.right - t.left) + size_t(x - t.left)];
                    }
                }
                n += p[size_t(y) * w + x] != want;
            }
        }
        return n;
    };
    long baseline = QelStandinLiveObjects();
    RECT size = {0, 0, w, h};

    // A plane of the same size full of other bytes goes back for reuse.
    FwHandle earlier = Qel0CreateObj(kQelKindImage);
    ASSERT_EQ(FwInter(earlier, kFwImageAllocate, 0, &size), 1);
    ASSERT_EQ(FwInter(earlier, kFwImageSetBitCount, 8, nullptr), 1);
    ASSERT_EQ(writeTile(earlier, size), 1);
    Qel0Release(earlier);

    FwHandle image = Qel0CreateObj(kQelKindImage);
    ASSERT_EQ(FwInter(image, kFwImageAllocate, 0, &size), 1);
    ASSERT_EQ(FwInter(image, kFwImageSetBitCount, 8, nullptr), 1);
    ASSERT_EQ(FwInter(image, kFwImageMakeMask, 77, nullptr), 1);

    const RECT middle = {100, 0, 200, 100};  // unwritten bytes before and after it in its rows
    const RECT left = {0, 100, 100, 200};
    ASSERT_EQ(writeTile(image, middle), 1);
    EXPECT_EQ(wrong(image, {middle}, 77), 0) << "after one tile";
    ASSERT_EQ(writeTile(image, left), 1);
    EXPECT_EQ(wrong(image, {middle, left}, 77), 0) << "a tile written after a read";

    EXPECT_EQ(FwInter(image, kFwImageMakeMask, 5, nullptr), 1);
    EXPECT_EQ(wrong(image, {}, 5), 0) << "a new fill sets every byte";
    ASSERT_EQ(writeTile(image, middle), 1);
    EXPECT_EQ(FwInter(image, kFwImageAllocate, 0, &size), 1);
    EXPECT_EQ(wrong(image, {}, 5), 0) << "a new plane starts from the fill again";

    Qel0Release(image);
    EXPECT_EQ(QelStandinLiveObjects(), baseline);
}

// A freed block is kept for reuse: it must never come back for a larger
// request, and the accounting counts only blocks handed out.
TEST(HeapReuse, FreedBlockServesOnlyItsOwnSize) {
    QelStandinHeapStats before;
    QelStandinGetHeapStats(&before);
    void* small = qelHeapAlloc(0, 65540, 0);
    ASSERT_NE(small, nullptr);
    ASSERT_EQ(qelHeapFree(0, small), 1);

    void* large = qelHeapAlloc(0, 196612, 0);
    ASSERT_NE(large, nullptr);
    EXPECT_NE(large, small);
    uint8_t* bytes = static_cast<uint8_t*>(qelHeapLock(0, large, 0));
    ASSERT_NE(bytes, nullptr);
    memset(bytes, 0xA5, 196612);
    qelHeapUnlock(0, large, 0);

    void* again = qelHeapAlloc(0, 65540, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, large);

    QelStandinHeapStats during;
    QelStandinGetHeapStats(&during);
    EXPECT_EQ(during.liveBlocks, before.liveBlocks + 2);
    EXPECT_EQ(during.liveBytes, before.liveBytes + 65540 + 196612);
    qelHeapFree(0, again);
    qelHeapFree(0, large);
    QelStandinHeapStats after;
    QelStandinGetHeapStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.liveBytes, before.liveBytes);
}

}  // namespace
