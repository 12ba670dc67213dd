// The tiled transfer and Render's own steps, through a pattern text object
// and the stand-in framework's real image objects, read back pixel by pixel
// and tile write by tile write.
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/render/PatternTextObject.h"
#include "platform/fwcalls.h"
#include "render/RenderRecord.h"
#include "render/TextRenderer.h"
#include "settings/TextSettingsOps.h"
#include "tests/render/RenderFixture.h"
#include "render/TileTransfer.h"
#include "standins/qel/image_api.h"
#include "standins/qel/standin_api.h"

namespace {

// Asks twice: the first call has no buffer and returns only the number of entries, which sizes the
// vector that the second call fills.
std::vector<QelStandinTileLogEntry> TileLog(FwHandle image) {
    long n = QelStandinImageTileLog(image, nullptr, 0);
    std::vector<QelStandinTileLogEntry> log(static_cast<size_t>(n));
    QelStandinImageTileLog(image, log.data(), n);
    return log;
}

// Rectangles are compared as text in the tests below, so a mismatch prints both sets of
// coordinates.
std::string Describe(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

// The engine rectangle of a tile given in image coordinates.
RECT EngineTile(const RECT& bbox, const RECT& image) {
    // The engine's y axis points up and the image's points down, so y is subtracted from the box's
    // top. With the box (-50,20)-(250,-20), image tile (256,0)-(300,40) becomes
    // (206,20)-(250,-20).
    return RECT{bbox.left + image.left, bbox.top - image.top, bbox.left + image.right, bbox.top - image.bottom};
}

// Right and bottom are exclusive, so a pixel on the seam of two tiles belongs to just one of them.
// The rectangle must be in image coordinates: an engine rectangle, with top at or above bottom,
// would contain nothing.
bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Every pixel of the image and its alpha plane: the pattern at the pixel's
// engine point inside the given tiles, zero elsewhere.
void ExpectPixels(FwHandle image, const RECT& bbox, int bits, const std::vector<RECT>& drawn) {
    QelStandinImageInfo info;
    ASSERT_TRUE(QelStandinImageGetInfo(image, &info));
    const uint8_t* colour = QelStandinImagePixels(image);
    const uint8_t* alpha = QelStandinImageAlphaPixels(image);
    int bpp = bits == 24 ? 3 : 1;
    int wrong = 0;
    // Both loops stop after five wrong pixels. One shifted tile would otherwise report tens of
    // thousands of failures.
    for (int y = 0; y < info.height && wrong < 5; ++y) {
        for (int x = 0; x < info.width && wrong < 5; ++x) {
            bool in = false;
            for (const RECT& t : drawn) {
                in = in || Inside(t, x, y);
            }
            // Image row 0 lies at the box's top and x counts from its left. With the box
            // (-50,20)-(250,-20), pixel (256,5) is engine point (206,15).
            int ex = bbox.left + x;
            int ey = bbox.top - y;
            // The index takes rows to be packed without padding: a row 257 pixels wide at 24 bits
            // is 771 bytes, not rounded up to 772.
            const uint8_t* c = colour + (size_t(y) * info.width + x) * bpp;
            uint8_t want[3];
            if (bits == 24) {
                for (int k = 0; k < 3; ++k) {
                    want[k] = in ? PatternByte(ex, ey, k) : 0;
                }
            } else {
                want[0] = in ? PatternGrey(ex, ey) : 0;
            }
            // Alpha is the pattern's fourth channel at both depths; only the colour check switches
            // to grey for 8 bits.
            uint8_t wantAlpha = in ? PatternByte(ex, ey, 3) : 0;
            // An image without an alpha plane has a null pointer here, and then the colour bytes
            // alone decide.
            bool ok = memcmp(c, want, size_t(bpp)) == 0 && (!alpha || alpha[size_t(y) * info.width + x] == wantAlpha);
            if (!ok) {
                ADD_FAILURE() << "pixel (" << x << "," << y << ") " << (in ? "of a drawn tile" : "outside the tiles")
                              << " is wrong";
                ++wrong;
            }
        }
    }
}

// Tiles are cut from the image's top left corner at 256 pixels a side, and the last column and row
// take what is left: 257 wide gives one tile of 256 and one of 1. A box without area has an empty
// list.
struct TilingCase {
    const char* name;
    RECT bbox;                // engine coordinates, top >= bottom
    std::vector<RECT> tiles;  // image coordinates, in the order of the walk
};

// clang-format off
const TilingCase kTilingCases[] = {
    {"300x40", {-50, 20, 250, -20}, {{0, 0, 256, 40}, {256, 0, 300, 40}}},
    {"256 wide", {0, 10, 256, 0}, {{0, 0, 256, 10}}},
    {"257 wide", {1000, 3, 1257, -2}, {{0, 0, 256, 5}, {256, 0, 257, 5}}},
    {"0 wide", {5, 10, 5, 0}, {}},
    {"0 high", {5, 10, 300, 10}, {}},
    {"top 100 bottom -300", {-7, 100, 13, -300}, {{0, 0, 20, 256}, {0, 256, 20, 400}}},
    {"600x300 walked by rows",
     {-300, 150, 300, -150},
     {{0, 0, 256, 256}, {256, 0, 512, 256}, {512, 0, 600, 256}, {0, 256, 256, 300}, {256, 256, 512, 300},
      {512, 256, 600, 300}}},
};
// clang-format on

class Tiling : public RenderFixture, public ::testing::WithParamInterface<std::tuple<int, int>> {};

// The parameter is an index into kTilingCases and a bit depth. The same list of expected tiles is
// held against three things in turn: the calls the engine got, the writes the framework logged,
// and the final pixels.
TEST_P(Tiling, EveryTileBlockAndEveryPixel) {
    const TilingCase& c = kTilingCases[std::get<0>(GetParam())];
    const int bits = std::get<1>(GetParam());
    const int bpp = bits == 24 ? 3 : 1;
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + " bits");

    PatternTextObject engine;
    TextRenderRecord* record = BuildRenderRecord(&m_settings, 0, 0, 0, bits);
    ASSERT_NE(record, nullptr);
    FwHandle image = CreateImage(c.bbox.right - c.bbox.left, c.bbox.top - c.bbox.bottom, bits);
    ASSERT_NE(image, nullptr);

    // The result is 1 for the boxes without area too, where the engine is not called and nothing
    // is written.
    EXPECT_EQ(TransferTiles(&engine, image, record, c.bbox, bits), 1);

    // The engine drew each tile once, in order, into framework heap buffers
    // of exactly the tile's size, with no more than the two tile buffers alive.
    ASSERT_EQ(engine.calls.size(), c.tiles.size());
    for (size_t i = 0; i < c.tiles.size(); ++i) {
        const PatternTextObject::Call& call = engine.calls[i];
        const RECT& t = c.tiles[i];
        int tw = t.right - t.left;
        int th = t.bottom - t.top;
        SCOPED_TRACE("tile " + std::to_string(i) + " " + Describe(t));
        EXPECT_EQ(call.slot, "DrawTile");
        EXPECT_EQ(call.record, record);
        EXPECT_EQ(Describe(call.tile), Describe(EngineTile(c.bbox, t)));
        EXPECT_EQ(call.reserved, 0);
        EXPECT_EQ(call.colourStride, tw * bpp);
        EXPECT_EQ(call.alphaStride, tw);
        EXPECT_TRUE(call.buffersFromHeap);
        // Counted while the engine draws. Buffers kept from an earlier tile would raise the number
        // above two from the second tile on.
        EXPECT_EQ(call.liveHeapBlocks, m_heap.liveBlocks + 2);
        // Each buffer is its pixels plus 4 bytes. A 256x40 tile at 24 bits takes 30720 + 4 for
        // colour and 10240 + 4 for alpha, 40972 bytes together.
        EXPECT_EQ(call.liveHeapBytes, m_heap.liveBytes + uint32_t(tw * bpp * th + 4) + uint32_t(tw * th + 4));
    }

    // Two writes per tile: colour into the image, alpha into its plane.
    std::vector<QelStandinTileLogEntry> colourLog = TileLog(image);
    QelStandinImageInfo info;
    ASSERT_TRUE(QelStandinImageGetInfo(image, &info));
    ASSERT_NE(info.alpha, nullptr);
    // The alpha plane is an image object of its own with its own log, so the two kinds of write
    // are counted apart.
    std::vector<QelStandinTileLogEntry> alphaLog = TileLog(info.alpha);
    ASSERT_EQ(colourLog.size(), c.tiles.size());
    ASSERT_EQ(alphaLog.size(), c.tiles.size());
    for (size_t i = 0; i < c.tiles.size(); ++i) {
        const RECT& t = c.tiles[i];
        int tw = t.right - t.left;
        SCOPED_TRACE("tile " + std::to_string(i) + " " + Describe(t));
        const TileBlock& cb = colourLog[i].block;
        const TileBlock& ab = alphaLog[i].block;
        EXPECT_EQ(colourLog[i].accepted, 1);
        EXPECT_EQ(alphaLog[i].accepted, 1);
        EXPECT_EQ(cb.nOne, 1);
        EXPECT_EQ(ab.nOne, 1);
        EXPECT_EQ(Describe(cb.rcTile), Describe(t));
        EXPECT_EQ(Describe(ab.rcTile), Describe(t));
        EXPECT_EQ(cb.nBitCount, bits);
        // The alpha block stays at 8 bits and a stride of one byte per pixel, whatever the depth
        // of the colour.
        EXPECT_EQ(ab.nBitCount, 8);
        EXPECT_EQ(cb.nStride, tw * bpp);
        EXPECT_EQ(ab.nStride, tw);
        EXPECT_NE(cb.pBits, nullptr);
        EXPECT_NE(ab.pBits, nullptr);
        // The logged pointers are only compared, not read through: colour and alpha must come from
        // two different buffers.
        EXPECT_NE(cb.pBits, ab.pBits);
        const int32_t zero[3] = {0, 0, 0};
        EXPECT_EQ(memcmp(cb.reserved32, zero, sizeof(zero)), 0);
        EXPECT_EQ(memcmp(ab.reserved32, zero, sizeof(zero)), 0);
    }

    ExpectPixels(image, c.bbox, bits, c.tiles);
    // The test made both the image and the record, and TransferTiles takes over neither, so both
    // are given back here.
    Qel0Release(image);
    FreeRenderRecord(record);
}

// Range leaves out its end, so the indices are 0 to 6; with two depths that makes 14 tests.
INSTANTIATE_TEST_SUITE_P(Boxes, Tiling,
                         ::testing::Combine(::testing::Range(0, int(sizeof(kTilingCases) / sizeof(kTilingCases[0]))),
                                            ::testing::Values(24, 8)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             std::string name = kTilingCases[std::get<0>(info.param)].name;
                             for (char& ch : name) {
                                 // GoogleTest does not accept spaces or signs in a parameter's
                                 // name, so they become underscores: "257 wide" at 8 bits is
                                 // "257_wide_8bit". The cast matters because isalnum is undefined
                                 // for negative char values.
                                 if (!isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name + "_" + std::to_string(std::get<1>(info.param)) + "bit";
                         });

TEST_F(RenderFixture, FailedTileIsMissingAndTheRestArePresent) {
    PatternTextObject engine;
    RECT bbox = {-300, 150, 300, -150};  // 3 x 2 tiles
    engine.failOneTile = true;
    // The failing tile is named by its engine corner, here (-44,150), which is image tile
    // (256,0)-(512,256).
    engine.failLeft = bbox.left + 256;  // middle column, top row
    engine.failTop = bbox.top;
    TextRenderRecord* record = BuildRenderRecord(&m_settings, 0, 0, 0, 24);
    FwHandle image = CreateImage(600, 300, 24);
    ASSERT_NE(image, nullptr);

    // One failed tile does not fail the transfer: the result is still 1 and the walk goes on, so
    // the engine sees all six tiles while only five are written.
    EXPECT_EQ(TransferTiles(&engine, image, record, bbox, 24), 1);

    EXPECT_EQ(engine.Count("DrawTile"), 6);
    std::vector<RECT> drawn = {
        {0, 0, 256, 256}, {512, 0, 600, 256}, {0, 256, 256, 300}, {256, 256, 512, 300}, {512, 256, 600, 300}};
    std::vector<QelStandinTileLogEntry> log = TileLog(image);
    ASSERT_EQ(log.size(), drawn.size());
    for (size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_EQ(Describe(log[i].block.rcTile), Describe(drawn[i]));
    }
    // The failed tile is left out of the list, so its area must still be zero in both colour and
    // alpha.
    ExpectPixels(image, bbox, 24, drawn);
    Qel0Release(image);
    FreeRenderRecord(record);
}

TEST_F(RenderFixture, ImageWithoutAlphaPlaneGetsColourOnly) {
    PatternTextObject engine;
    RECT bbox = {0, 40, 300, 0};
    TextRenderRecord* record = BuildRenderRecord(&m_settings, 0, 0, 0, 24);
    // The image is put together by hand instead of through CreateImage, so that it gets no alpha
    // plane.
    FwHandle image = Qel0CreateObj(kQelKindImage);
    RECT rect = {0, 0, 300, 40};
    ASSERT_EQ(FwInter(image, kFwImageAllocate, 0, &rect), 1);
    ASSERT_EQ(FwInter(image, kFwImageSetBitCount, 24, nullptr), 1);

    EXPECT_EQ(TransferTiles(&engine, image, record, bbox, 24), 1);

    EXPECT_EQ(engine.Count("DrawTile"), 2);
    EXPECT_EQ(TileLog(image).size(), 2u);
    EXPECT_EQ(QelStandinImageAlphaPixels(image), nullptr);
    ExpectPixels(image, bbox, 24, {{0, 0, 256, 40}, {256, 0, 300, 40}});
    Qel0Release(image);
    FreeRenderRecord(record);
}

// Render's own steps -----------------------------------------------------------

TEST_F(RenderFixture, OtherDepthsGiveNullWithoutAskingTheEngine) {
    for (int bits : {32, 16, 0, 1}) {
        PatternTextObject engine;
        // The box is a good one, so the depth alone can be the reason for the null result.
        engine.bounds = RECT{0, 10, 10, 0};
        EXPECT_EQ(RenderWithTextObject(&engine, &m_settings, 0, 0, 0, bits), nullptr) << bits;
        EXPECT_TRUE(engine.calls.empty()) << bits;
    }
    EXPECT_EQ(QelStandinLiveObjects(), m_liveObjects);
}

TEST_F(RenderFixture, FailingBoundsGiveNullAndNoImage) {
    PatternTextObject engine;
    engine.bounds = RECT{0, 10, 10, 0};
    // A result of 1 from the bounds call means failure. The single logged call shows that neither
    // tiles nor layout are asked for afterwards.
    engine.boundsResult = 1;
    EXPECT_EQ(RenderWithTextObject(&engine, &m_settings, 0, 0, 0, 24), nullptr);
    ASSERT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(engine.calls[0].slot, "GetBounds");
    EXPECT_EQ(RenderWithTextObject(nullptr, &m_settings, 0, 0, 0, 24), nullptr);
}

// Boxes that are not a text return null rather than an image of negative
// size.
TEST_F(RenderFixture, BoxTurnedInsideOutGivesNull) {
    // clang-format off
    const RECT boxes[] = {
        {10, 10, 9, 0},                // right left of left
        {0, 0, 10, 1},                 // bottom above top (the engine's axis points up)
        {INT32_MIN, 10, INT32_MAX, 0}, // wider than any 32-bit size
    };
    // clang-format on
    for (const RECT& box : boxes) {
        // The third box would be 4294967295 wide, which does not fit a signed 32-bit size, so the
        // width has to be checked without wrapping round.
        PatternTextObject engine;
        engine.bounds = box;
        EXPECT_EQ(RenderWithTextObject(&engine, &m_settings, 0, 0, 0, 24), nullptr) << Describe(box);
        EXPECT_EQ(engine.Count("DrawTile"), 0);
    }
}

// The expected left is bbox.left - originX and the top is originY - bbox.top, both cut toward
// zero; right and bottom then add the box's width and height. The third case gives 1000 - 1150 =
// -150 and 1980 - 2000 = -20.
struct PlacementCase {
    RECT bbox;
    double originX;
    double originY;
    RECT rect;  // the image's rectangle afterwards
};

TEST_F(RenderFixture, RectanglePlacedFromTheReferencePoint) {
    const PlacementCase cases[] = {
        // dx = -37 - (-100.75) = 63.75 -> 63; dy = 20.5 - 50 = -29.5 -> -29 (toward zero)
        {{-37, 50, 263, -30}, -100.75, 20.5, {63, -29, 363, 51}},
        {{0, 0, 10, -10}, 0.5, -0.5, {0, 0, 10, 10}},  // -0.5 and -0.5 both truncate to 0
        {{1000, 2000, 1300, 1960}, 1150.0, 1980.0, {-150, -20, 150, 20}},
        {{5, 5, 5, 5}, 0.0, 0.0, {5, -5, 5, -5}},  // an empty box is placed all the same
    };
    for (const PlacementCase& c : cases) {
        PatternTextObject engine;
        engine.bounds = c.bbox;
        engine.originX = c.originX;
        engine.originY = c.originY;
        // The expected rectangles follow from the box and the origin alone, so the 17 and -4
        // passed here must not shift them.
        FwHandle image = RenderWithTextObject(&engine, &m_settings, 17, -4, 0, 24);
        // The empty box gives an image of size 0, not null; only boxes turned inside out or too
        // wide are refused.
        ASSERT_NE(image, nullptr) << Describe(c.bbox);
        QelStandinImageInfo info;
        ASSERT_TRUE(QelStandinImageGetInfo(image, &info));
        EXPECT_EQ(Describe(info.rect), Describe(c.rect)) << Describe(c.bbox);
        EXPECT_EQ(info.width, c.bbox.right - c.bbox.left);
        EXPECT_EQ(info.height, c.bbox.top - c.bbox.bottom);
        Qel0Release(image);
    }
}

TEST_F(RenderFixture, OneRecordForBoundsTilesAndLayoutInThatOrder) {
    PatternTextObject engine;
    engine.bounds = RECT{-10, 300, 290, 0};  // 2 x 2 tiles
    FwHandle image = RenderWithTextObject(&engine, &m_settings, 3, 4, 99, 8);
    ASSERT_NE(image, nullptr);
    std::vector<std::string> order;
    for (const PatternTextObject::Call& call : engine.calls) {
        order.push_back(call.slot);
        // The record is compared by address only. A second record built for the tiles or the
        // layout would show up here.
        EXPECT_EQ(call.record, engine.calls[0].record);
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"GetBounds", "DrawTile", "DrawTile", "DrawTile", "DrawTile", "GetLayout"}));
    QelStandinImageInfo info;
    ASSERT_TRUE(QelStandinImageGetInfo(image, &info));
    EXPECT_EQ(info.bitsPerPixel, 8);
    EXPECT_EQ(info.opacity, 255);
    QelStandinImageInfo plane;
    ASSERT_TRUE(QelStandinImageGetInfo(info.alpha, &plane));
    EXPECT_EQ(plane.bitsPerPixel, 8);
    EXPECT_EQ(plane.isMask, 1);
    EXPECT_EQ(plane.width, 300);
    EXPECT_EQ(plane.height, 300);
    // The check goes pixel by pixel, so one rectangle over the whole image stands for the four
    // tiles.
    ExpectPixels(image, engine.bounds, 8, {{0, 0, 300, 300}});
    Qel0Release(image);
}

}  // namespace
