// The engine's request record and the shadow values it carries.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "render/RenderRecord.h"
#include "settings/TextSettingsOps.h"
#include "render/TileTransfer.h"
#include "standins/qel/standin_api.h"

namespace {

// Offsets have y counting upwards, so (0, 5) is 90 and a negative y points down. The expected
// angle is in whole degrees and runs from -90 to 270, not from 0 to 359.
struct AngleCase {
    int x;
    int y;
    int angle;
};

// The cases fit the arctangent of y / x, with 180 added when x is negative: (-8, 8) gives -45 +
// 180 = 135, and (-3, -4) gives 53.13 + 180, cut to 233. With x at 0 there is no quotient, so
// those rows pin their results separately.
TEST(ShadowValues, AngleOfEachOffset) {
    // clang-format off
    const AngleCase cases[] = {
        {8, -8, -45}, {1, 1, 45},  {-8, 8, 135}, {-8, -8, 225}, {3, 4, 53},
        {-3, -4, 233}, {0, 0, 270}, {0, 5, 90},   {5, 0, 0},     {-5, 0, 180},
        {0, -5, 270},  // straight down is 270, like (0, 0)
        {100, -1, 0},          // -0.57 truncates toward zero
        {1, -1000, -89},
        {1, -1000000, -90},    // the engine's degree factor reaches 90 near the axis
        {-1, -1000000, 270},
    };
    // clang-format on
    for (const AngleCase& c : cases) {
        EXPECT_EQ(ShadowAngle(c.x, c.y), c.angle) << "(" << c.x << ", " << c.y << ")";
    }
}

struct DistanceCase {
    int x;
    int y;
    int distance;
};

// Squares must be summed in something wider than 32 bits: 46341 squared is 2147488281, just past
// INT32_MAX.
TEST(ShadowValues, DistanceWithoutOverflow) {
    // clang-format off
    const DistanceCase cases[] = {
        {8, -8, 11},          // the defaults
        {0, 0, 0},
        {3, 4, 5},
        {-46340, 0, 46340},   // the largest square that fitted in 32 bits
        {46341, 0, 46341},    // the first that did not
        {100000, 0, 100000},
        {100000, -100000, 141421},
        {46341, 46341, 65536},
        {INT32_MIN, INT32_MIN, INT32_MAX},  // 3037000499.97, held at the limit
    };
    // clang-format on
    for (const DistanceCase& c : cases) {
        EXPECT_EQ(ShadowDistance(c.x, c.y), c.distance) << "(" << c.x << ", " << c.y << ")";
    }
}

// The values fit 255 * (100 - percent) / 100, plus 0.5, truncated toward zero. For 33 that is
// 170.85 + 0.5, so 171. Percentages outside 0 to 100 are not clamped: 101 gives -2.55 + 0.5 =
// -2.05, hence -2, stored as 0xFFFE.
TEST(ShadowValues, GreyLevelOfEachPercentage) {
    const struct {
        int percent;
        uint16_t grey;
    } cases[] = {{0, 255}, {1, 252}, {33, 171}, {50, 128}, {99, 3}, {100, 0}, {101, 0xFFFE}, {-1, 258}};
    for (const auto& c : cases) {
        EXPECT_EQ(ShadowGrey(c.percent), c.grey) << c.percent << "%";
    }
}

// The record as the engine must see it, written out field by field.
std::vector<uint8_t> ExpectedRecord(const TextSettings& s, int x, int y, int engineValue, int colour24, int angle,
                                    int distance, uint16_t grey) {
    // Starting from zeros makes every offset not written below an expectation too: the gaps, such
    // as 96 to 99 and 168 to 191, must be 0 in the record.
    std::vector<uint8_t> b(192, 0);
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { memcpy(&b[at], &v, 2); };
    put32(0, 192);
    // Bytes 8 to 79 of the settings are expected unchanged at the same offsets, so the two layouts
    // must agree over this range.
    memcpy(&b[8], reinterpret_cast<const uint8_t*>(&s) + 8, 72);
    put32(80, uint32_t(engineValue));
    // Each colour channel widens to 16 bits, lowest byte first: 0xAA112233 becomes 0x33, 0x22,
    // 0x11, and the top byte is dropped.
    put16(84, uint16_t(s.crTextColor & 0xFF));
    put16(86, uint16_t((s.crTextColor >> 8) & 0xFF));
    put16(88, uint16_t((s.crTextColor >> 16) & 0xFF));
    put16(90, 255);
    put32(92, uint32_t(colour24));
    put32(100, uint32_t(s.nOption1));
    put32(104, uint32_t(s.nOption2));
    put32(108, uint32_t(angle));
    put32(112, uint32_t(distance));
    put32(116, 255);
    put16(120, grey);
    put16(122, grey);
    put16(124, grey);
    put16(126, 255);
    put32(128, uint32_t(s.nOption3));
    // The anchor is expected twice, as two identical x, y pairs.
    put32(152, uint32_t(x));
    put32(156, uint32_t(y));
    put32(160, uint32_t(x));
    put32(164, uint32_t(y));
    return b;
}

// All bytes but the text pointer, which must be the record's own copy.
void ExpectRecordBytes(const TextRenderRecord* record, std::vector<uint8_t> expected, const wchar_t* text) {
    ASSERT_NE(record, nullptr);
    std::vector<uint8_t> actual(192);
    memcpy(actual.data(), record, 192);
    // The pointer's value changes from run to run, so its four bytes are blanked to match the
    // zeros in the expected record; the text is checked below.
    memset(&actual[4], 0, 4);
    for (size_t i = 0; i < 192; ++i) {
        EXPECT_EQ(actual[i], expected[i]) << "byte " << i;
    }
    if (text) {
        ASSERT_NE(record->pszText, nullptr);
        // A different address with equal content shows a copy, so the record does not depend on
        // the caller's buffer.
        EXPECT_NE(record->pszText, text);
        EXPECT_STREQ(record->pszText, text);
    } else {
        EXPECT_EQ(record->pszText, nullptr);
    }
}

TEST(RenderRecord, FromTheDefaultsByteForByte) {
    TextSettings s;
    SettingsSetDefaults(&s, L"Enter text here");
    ASSERT_STREQ(s.szFaceName, L"Arial");

    TextRenderRecord* record = BuildRenderRecord(&s, -7, 1234, 0, 24);
    // The default offset (8, -8) gives angle -45 and distance 11 (from 11.31), and grey 128 is
    // what 50 percent gives.
    ExpectRecordBytes(record, ExpectedRecord(s, -7, 1234, 0, 1, -45, 11, 128), s.pszText);
    // Reading by field name ties the struct's members to the raw offsets compared above.
    EXPECT_EQ(record->rgbaShade[0], 128);
    EXPECT_EQ(record->nShadowAngle, -45);
    EXPECT_EQ(record->nShadowDistance, 11);
    FreeRenderRecord(record);
    SettingsFreeText(&s);
}

TEST(RenderRecord, CarriesEveryFieldAndTheRawFontBlock) {
    TextSettings s;
    memset(&s, 0, sizeof(s));
    s.cbSize = 108;
    wchar_t text[] = L"two\r\nlines";
    s.pszText = text;
    // Bytes behind the face's terminator go along as they are.
    memset(s.szFaceName, 0xAB, sizeof(s.szFaceName));
    // Sixteen units are the 15 letters and the terminator, so the 0xAB filler survives behind
    // them.
    memcpy(s.szFaceName, L"Liberation Sans", 16 * sizeof(wchar_t));
    s.nFontSize = 300;
    s.nFontStyle = 0x55AA;
    s.crTextColor = 0xAA112233;  // byte 3 is ignored
    s.nOption1 = 11;
    s.nOption2 = -22;
    s.nShadowPercent = 101;
    s.nShadowX = -3;
    s.nShadowY = -4;
    s.nOption3 = 33;

    // The extreme coordinates must arrive unchanged, and a depth of 8 gives colour flag 0 where 24
    // gave 1.
    TextRenderRecord* record = BuildRenderRecord(&s, INT32_MIN, INT32_MAX, 0x12345678, 8);
    ExpectRecordBytes(record, ExpectedRecord(s, INT32_MIN, INT32_MAX, 0x12345678, 0, 233, 5, 0xFFFE), text);
    EXPECT_EQ(record->rgbaText[0], 0x33);
    EXPECT_EQ(record->rgbaText[2], 0x11);
    FreeRenderRecord(record);
}

TEST(RenderRecord, NullTextStaysNull) {
    TextSettings s;
    SettingsSetDefaults(&s, L"x");
    // The case relies on this call leaving pszText null as well as freeing the text.
    SettingsFreeText(&s);
    TextRenderRecord* record = BuildRenderRecord(&s, 0, 0, 0, 24);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->pszText, nullptr);
    FreeRenderRecord(record);
    FreeRenderRecord(nullptr);
}

TEST(TileBuffers, HeapHandleInFrontAndGivenBack) {
    QelStandinHeapStats before;
    QelStandinGetHeapStats(&before);
    uint8_t* p = static_cast<uint8_t*>(TileBufferAlloc(1000));
    ASSERT_NE(p, nullptr);
    QelStandinHeapStats during;
    QelStandinGetHeapStats(&during);
    EXPECT_EQ(during.liveBlocks, before.liveBlocks + 1);
    // The 4 extra bytes hold the heap handle, stored just before the pointer the caller gets.
    EXPECT_EQ(during.liveBytes, before.liveBytes + 1004);
    void* handle;
    memcpy(&handle, p - 4, 4);
    // Locking the stored handle must lead back to the block's start, which proves that it is the
    // handle of this very block.
    EXPECT_EQ(qelHeapLock(0, handle, 0), p - 4);
    qelHeapUnlock(0, handle, 0);
    memset(p, 0x5A, 1000);  // all of it is usable
    TileBufferFree(p);
    QelStandinHeapStats after;
    QelStandinGetHeapStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.liveBytes, before.liveBytes);
}

}  // namespace
