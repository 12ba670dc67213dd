// RenderText driven as a host drives it: through VelAddText.dll, with the
// stand-in text engine and framework images.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "hosttools/support/SettingsRecords.h"
#include "platform/VelAddText.h"
#include "standins/qel/image_api.h"
#include "standins/kytext/kytext_standin.h"
#include "standins/qel/standin_api.h"
#include "tests/support/StandinChecks.h"

namespace {

class PluginRender : public ::testing::Test {
protected:
    void SetUp() override {
        m_plugin = CVelAddText::Instance();
        ASSERT_NE(m_plugin, nullptr);
        m_liveObjects = QelStandinLiveObjects();
        QelStandinGetHeapStats(&m_heap);
        m_settings = PlainSettings(m_text, 72);
        KyStandinResetTiming();
    }
    void TearDown() override {
        QelStandinHeapStats heap;
        QelStandinGetHeapStats(&heap);
        EXPECT_EQ(QelStandinLiveObjects(), m_liveObjects) << "framework objects left behind";
        EXPECT_EQ(heap.liveBlocks, m_heap.liveBlocks) << "framework heap blocks left behind";
        CVelAddText::DeInstance();
        ExpectNoStandinViolations();
    }

    KyStandinTiming Timing() {
        KyStandinTiming t;
        KyStandinGetTiming(&t);
        return t;
    }

    CVelAddText* m_plugin = nullptr;
    long m_liveObjects = 0;
    QelStandinHeapStats m_heap = {};
    wchar_t m_text[64] = L"Enter text here";
    TextSettings m_settings;
};

TEST_F(PluginRender, DefaultsGiveATextImageWithAlphaAroundTheAnchor) {
    for (int bits : {24, 8}) {
        SCOPED_TRACE(bits);
        FwHandle image = m_plugin->RenderText(&m_settings, 640, 400, 0, bits);
        ASSERT_NE(image, nullptr);
        QelStandinImageInfo info;
        ASSERT_TRUE(QelStandinImageGetInfo(image, &info));
        EXPECT_EQ(info.bitsPerPixel, bits);
        EXPECT_GT(info.width, 400);
        EXPECT_GT(info.height, 72);
        EXPECT_EQ(info.rect.right - info.rect.left, info.width);
        EXPECT_EQ(info.rect.bottom - info.rect.top, info.height);
        // The reference point, where the anchor goes, lies within the text.
        EXPECT_LT(info.rect.left, 0);
        EXPECT_GT(info.rect.right, 0);
        EXPECT_LT(info.rect.top, 0);
        EXPECT_GT(info.rect.bottom, 0);

        QelStandinImageInfo plane;
        ASSERT_TRUE(QelStandinImageGetInfo(info.alpha, &plane));
        EXPECT_EQ(plane.bitsPerPixel, 8);
        EXPECT_EQ(plane.width, info.width);
        EXPECT_EQ(plane.height, info.height);

        // Glyph pixels: fully covered black text and the grey shadow.
        const uint8_t* colour = QelStandinImagePixels(image);
        const uint8_t* alpha = QelStandinImageAlphaPixels(image);
        int bpp = bits / 8;
        long text = 0;
        long shade = 0;
        for (long i = 0; i < long(info.width) * info.height; ++i) {
            text += alpha[i] == 255 && colour[i * bpp] == 0;
            shade += alpha[i] == 255 && colour[i * bpp] == 128;
        }
        EXPECT_GT(text, 1000);
        EXPECT_GT(shade, 1000);

        // One box, one layout, one drawing per 256-pixel tile.
        KyStandinTiming t = Timing();
        EXPECT_EQ(t.boundsCalls, 1);
        EXPECT_EQ(t.layoutCalls, 1);
        EXPECT_EQ(t.drawCalls, ((info.width + 255) / 256) * ((info.height + 255) / 256));
        KyStandinResetTiming();
        Qel0Release(image);
    }
}

TEST_F(PluginRender, TheRectangleDoesNotDependOnTheAnchor) {
    FwHandle a = m_plugin->RenderText(&m_settings, 0, 0, 0, 24);
    FwHandle b = m_plugin->RenderText(&m_settings, -3000, 12345, 0, 24);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    QelStandinImageInfo ia;
    QelStandinImageInfo ib;
    QelStandinImageGetInfo(a, &ia);
    QelStandinImageGetInfo(b, &ib);
    EXPECT_EQ(memcmp(&ia.rect, &ib.rect, sizeof(RECT)), 0);
    ASSERT_EQ(ia.width, ib.width);
    ASSERT_EQ(ia.height, ib.height);
    EXPECT_EQ(memcmp(QelStandinImagePixels(a), QelStandinImagePixels(b), size_t(ia.width) * ia.height * 3), 0);
    Qel0Release(a);
    Qel0Release(b);
}

// A single line longer than 16-bit coordinates reach renders whole: the
// image is as wide as the line, grows with it, and every 256-pixel column
// of tiles holds ink up to the line's end.
TEST_F(PluginRender, ALineWiderThanSixteenBitCoordinatesRendersWhole) {
    const std::wstring period = L"Hello world ";
    int widthOf1000 = 0;
    for (int length : {1000, 2000, 3000}) {
        SCOPED_TRACE(length);
        std::wstring text;
        while (int(text.size()) < length) {
            text += period;
        }
        text.resize(size_t(length));
        m_settings.pszText = &text[0];
        m_settings.nFontSize = 40;
        FwHandle image = m_plugin->RenderText(&m_settings, 0, 0, 0, 24);
        ASSERT_NE(image, nullptr);
        QelStandinImageInfo info;
        ASSERT_TRUE(QelStandinImageGetInfo(image, &info));
        if (length == 1000) {
            widthOf1000 = info.width;
        } else {
            EXPECT_GT(info.width, 32767);
            // Whole periods of the same text: within a glyph's width of the
            // proportional width.
            EXPECT_NEAR(info.width, double(widthOf1000) * length / 1000, 40.0);
        }
        const uint8_t* alpha = QelStandinImageAlphaPixels(image);
        ASSERT_NE(alpha, nullptr);
        int emptyBands = 0;
        for (int band = 0; band < info.width; band += 256) {
            bool ink = false;
            for (int y = 0; y < info.height && !ink; ++y) {
                for (int x = band; x < band + 256 && x < info.width && !ink; ++x) {
                    ink = alpha[size_t(y) * size_t(info.width) + size_t(x)] != 0;
                }
            }
            emptyBands += !ink;
        }
        EXPECT_EQ(emptyBands, 0) << "of " << (info.width + 255) / 256 << " bands";
        Qel0Release(image);
    }
    m_settings.pszText = m_text;
}

TEST_F(PluginRender, OtherDepthsAndRefusedSizesGiveNull) {
    EXPECT_EQ(m_plugin->RenderText(&m_settings, 0, 0, 0, 32), nullptr);
    EXPECT_EQ(m_plugin->RenderText(&m_settings, 0, 0, 0, 16), nullptr);
    KyStandinTiming t = Timing();
    EXPECT_EQ(t.boundsCalls + t.drawCalls + t.layoutCalls, 0) << "the engine was asked";

    m_settings.nFontSize = 0;  // the engine refuses it: no box, no image
    EXPECT_EQ(m_plugin->RenderText(&m_settings, 0, 0, 0, 24), nullptr);
    EXPECT_EQ(Timing().drawCalls, 0);
}

TEST_F(PluginRender, EmptyTextGivesAnEmptyImage) {
    for (wchar_t* text : {static_cast<wchar_t*>(nullptr), m_text + wcslen(m_text)}) {
        m_settings.pszText = text;
        FwHandle image = m_plugin->RenderText(&m_settings, 5, 6, 0, 24);
        ASSERT_NE(image, nullptr);
        QelStandinImageInfo info;
        QelStandinImageGetInfo(image, &info);
        EXPECT_EQ(info.width, 0);
        EXPECT_EQ(info.height, 0);
        EXPECT_NE(info.alpha, nullptr);
        Qel0Release(image);
    }
    EXPECT_EQ(Timing().drawCalls, 0);
}

TEST_F(PluginRender, TileBuffersStaySmallWhateverTheText) {
    wchar_t big[] = L"Big text\nof many tiles";
    m_settings.pszText = big;
    m_settings.nFontSize = 400;
    QelStandinHeapResetPeak();
    QelStandinHeapStats start;
    QelStandinGetHeapStats(&start);
    FwHandle image = m_plugin->RenderText(&m_settings, 0, 0, 0, 24);
    ASSERT_NE(image, nullptr);
    QelStandinHeapStats end;
    QelStandinGetHeapStats(&end);
    QelStandinImageInfo info;
    QelStandinImageGetInfo(image, &info);
    EXPECT_GT(info.width, 1024);
    EXPECT_GT(info.height, 512);
    // One full colour tile and one full alpha tile, each with its handle.
    EXPECT_EQ(end.peakBytes - start.liveBytes, 256u * 256 * 3 + 4 + 256 * 256 + 4);
    Qel0Release(image);
}

}  // namespace

// An image that refuses its alpha plane ((105, 28) failing, as for an image
// whose allocation failed) leaves the plane with the renderer, which
// releases it: the image comes without a plane and nothing is left.
TEST_F(PluginRender, AnAlphaPlaneTheImageRefusesIsReleased) {
    QelStandinFailCall(kQelFaultImageAttachAlpha, 1);
    FwHandle image = m_plugin->RenderText(&m_settings, 640, 400, 0, 24);
    EXPECT_EQ(QelStandinInjectedFailures(), 1);
    QelStandinFailCall(kQelFaultImageAttachAlpha, 0);
    ASSERT_NE(image, nullptr);
    QelStandinImageInfo info;
    ASSERT_TRUE(QelStandinImageGetInfo(image, &info));
    EXPECT_EQ(info.alpha, nullptr);
    Qel0Release(image);
    EXPECT_EQ(QelStandinLiveObjects(), m_liveObjects) << "the refused alpha plane was not released";
}

// The framework gives (105, 28) an effect and no result: whatever it
// returns, the plane belongs to the image when the image returns it from
// (105, 29), and only otherwise to the renderer, which releases it. A plane
// the image holds is written tile by tile and goes with the image.
TEST_F(PluginRender, TheAlphaPlaneBelongsToWhoeverTheImageSays) {
    const struct {
        const char* name;
        long attachResult;  // what (105, 28) returns; -1: its own result
        bool refused;       // the image refuses the plane
    } cases[] = {
        {"attached, returns 1", -1, false}, {"attached, returns 0", 0, false}, {"attached, returns 2", 2, false},
        {"refused, returns 0", -1, true},   {"refused, returns 1", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QelStandinSetAttachAlphaResult(c.attachResult);
        QelStandinFailCall(kQelFaultImageAttachAlpha, c.refused ? 1 : 0);
        FwHandle image = m_plugin->RenderText(&m_settings, 640, 400, 0, 24);
        QelStandinFailCall(kQelFaultImageAttachAlpha, 0);
        QelStandinSetAttachAlphaResult(-1);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(StandinViolationCount(), 0) << DescribeStandinViolations();
        QelStandinImageInfo info;
        ASSERT_TRUE(QelStandinImageGetInfo(image, &info));
        if (c.refused) {
            EXPECT_EQ(info.alpha, nullptr);
            EXPECT_EQ(QelStandinLiveObjects(), m_liveObjects + 1) << "the refused plane was not released";
        } else {
            // The plane is alive, attached and holds every tile's coverage.
            ASSERT_NE(info.alpha, nullptr) << "the image lost its plane";
            QelStandinImageInfo plane;
            ASSERT_TRUE(QelStandinImageGetInfo(info.alpha, &plane)) << "the plane is gone";
            const long tiles = ((info.width + 255) / 256) * ((info.height + 255) / 256);
            std::vector<QelStandinTileLogEntry> log(static_cast<size_t>(tiles) + 1);
            ASSERT_EQ(QelStandinImageTileLog(info.alpha, log.data(), long(log.size())), tiles);
            for (long i = 0; i < tiles; ++i) {
                EXPECT_EQ(log[size_t(i)].accepted, 1) << "tile " << i;
            }
            const uint8_t* alpha = QelStandinImageAlphaPixels(image);
            ASSERT_NE(alpha, nullptr);
            long covered = 0;
            for (long i = 0; i < long(info.width) * info.height; ++i) {
                covered += alpha[i] == 255;
            }
            EXPECT_GT(covered, 1000);
            EXPECT_EQ(QelStandinLiveObjects(), m_liveObjects + 2) << "image and plane";
        }
        Qel0Release(image);
        EXPECT_EQ(QelStandinLiveObjects(), m_liveObjects) << "the image did not take its plane along";
        ExpectNoStandinViolations();
    }
}
