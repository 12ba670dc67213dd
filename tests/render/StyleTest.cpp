// Text styles through RenderText, as a host asks for them: the settings'
// style and option fields travel unchanged through the plug-in to the text
// engine, which gives them their meaning (docs/text-engine-record.md).
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "VelAddText.h"
#include "image_api.h"
#include "standin_api.h"

namespace {

// A rendered image read back: its rectangle from the anchor, colour (b, g, r
// or grey) and alpha.
struct Rendered {
    bool ok = false;
    RECT rect = {0, 0, 0, 0};
    int width = 0;
    int height = 0;
    int bpp = 3;
    std::vector<uint8_t> colour;
    std::vector<uint8_t> alpha;

    int Alpha(int x, int y) const { return alpha[size_t(y) * width + x]; }
    const uint8_t* Colour(int x, int y) const { return &colour[(size_t(y) * width + x) * bpp]; }
};

// FNV-1a over a byte run, chained.
uint64_t Fnv(uint64_t h, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ p[i]) * 0x100000001B3ull;
    }
    return h;
}

class Styles : public ::testing::Test {
protected:
    void SetUp() override {
        m_plugin = CVelAddText::Instance();
        ASSERT_NE(m_plugin, nullptr);
        m_liveObjects = QelStandinLiveObjects();
        m_settings = Defaults(m_text);
    }
    void TearDown() override {
        EXPECT_EQ(QelStandinLiveObjects(), m_liveObjects) << "framework objects left behind";
        CVelAddText::DeInstance();
    }

    // The record a panel reports when nothing was changed.
    static TextSettings Defaults(wchar_t* text) {
        TextSettings s;
        memset(&s, 0, sizeof(s));
        s.cbSize = sizeof(s);
        s.pszText = text;
        wcscpy(s.szFaceName, L"Arial");
        s.nFontSize = 72;
        s.nShadowPercent = 50;
        s.nShadowX = 8;
        s.nShadowY = -8;
        return s;
    }

    Rendered Render(const TextSettings& s, int bits = 24) {
        Rendered r;
        FwHandle image = m_plugin->RenderText(const_cast<TextSettings*>(&s), 0, 0, 0, bits);
        if (!image) {
            return r;
        }
        QelStandinImageInfo info;
        if (QelStandinImageGetInfo(image, &info)) {
            r.ok = true;
            r.rect = info.rect;
            r.width = info.width;
            r.height = info.height;
            r.bpp = bits / 8;
            size_t n = size_t(info.width) * info.height;
            const uint8_t* c = QelStandinImagePixels(image);
            const uint8_t* a = QelStandinImageAlphaPixels(image);
            if (n) {
                r.colour.assign(c, c + n * r.bpp);
                r.alpha.assign(a, a + n);
            }
        }
        Qel0Release(image);
        return r;
    }

    CVelAddText* m_plugin = nullptr;
    long m_liveObjects = 0;
    wchar_t m_text[64] = L"Enter text here";
    TextSettings m_settings;
};

// Records made before the styles existed hold 0 in every style field and
// must keep rendering exactly as they did: these digests were taken from the
// engine before the styles were added.
TEST_F(Styles, TheDefaultRecordRendersByteForByteAsBefore) {
    wchar_t twoLines[] = L"Centred lines\nof two widths";
    const struct {
        wchar_t* text;
        int bits;
        uint64_t digest;
    } cases[] = {
        {m_text, 24, 0x9be196172b3e123eull},
        {m_text, 8, 0x3b108dbe81d15baeull},
        {twoLines, 24, 0x3cc210c55fd0031aull},
    };
    for (const auto& c : cases) {
        m_settings.pszText = c.text;
        Rendered r = Render(m_settings, c.bits);
        ASSERT_TRUE(r.ok);
        uint64_t h = 0xCBF29CE484222325ull;
        h = Fnv(h, &r.rect, sizeof(r.rect));
        h = Fnv(h, r.colour.data(), r.colour.size());
        h = Fnv(h, r.alpha.data(), r.alpha.size());
        EXPECT_EQ(h, c.digest) << c.bits << "-bit: 0x" << std::hex << h << std::dec << ", " << r.width << "x"
                               << r.height << " at (" << r.rect.left << "," << r.rect.top << ")";
    }
}

}  // namespace
