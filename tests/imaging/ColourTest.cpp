// The colour conversions on profiles as photos carry them, good and bad:
// a CMYK photo's own profile is used when Little CMS can use it and the
// standard one otherwise, saying why; the text's colours are converted
// only into an RGB profile other than sRGB; a damaged or truncated profile
// is never a crash (the native build runs this under AddressSanitizer).
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "imaging/colour/ColourTransform.h"
#include "imaging/photo/PhotoImage.h"

namespace {

std::string Saved(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    std::string bytes;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, &bytes[0], &size);
    }
    if (profile) {
        cmsCloseProfile(profile);
    }
    return bytes;
}

// An RGB profile of the given primaries (D65 white) and tone curve.
std::string RgbProfile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    std::string bytes = Saved(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return bytes;
}

const cmsCIExyYTRIPLE kAdobePrimaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
const cmsCIExyYTRIPLE kSrgbPrimaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};

std::string AdobeRgb() { return RgbProfile(kAdobePrimaries, cmsBuildGamma(nullptr, 563.0 / 256)); }
std::string Srgb() { return Saved(cmsCreate_sRGBProfile()); }
std::string Grey() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    std::string bytes = Saved(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return bytes;
}
std::string GammaSrgb() { return RgbProfile(kSrgbPrimaries, cmsBuildGamma(nullptr, 2.2)); }

// A header that says "CMYK" (or `space`) and nothing a reader can use.
std::string HeaderOnly(const char* space, size_t size) {
    std::string bytes(size, '\0');
    bytes[0] = char(size >> 24);
    bytes[1] = char(size >> 16);
    bytes[2] = char(size >> 8);
    bytes[3] = char(size);
    memcpy(&bytes[16], space, 4);
    memcpy(&bytes[36], "acsp", 4);
    for (size_t i = 128; i < size; ++i) {
        bytes[i] = char(i * 37);
    }
    return bytes;
}

}  // namespace

TEST(Colour, ACmykPhotosOwnProfileIsUsedWhenItCanBeAndTheStandardOneOtherwise) {
    // The standard profile's own bytes, carried by a photo, are "its own".
    ColourTransform standard;
    std::string unused;
    ASSERT_TRUE(standard.CmykToSrgb("", true, &unused).Ok());
    const struct {
        const char* name;
        std::string icc;
        const char* note;
    } cases[] = {
        {"none", "", "through the standard CMYK profile ('Artifex CMYK SWOP Profile', built in): the photo carries none"},
        {"an RGB profile", AdobeRgb(), "the standard CMYK profile ('Artifex CMYK SWOP Profile', built in): the "
                                       "photo's profile is for RGB colours, not CMYK"},
        {"a CMYK header with nothing behind it", HeaderOnly("CMYK", 600), "the photo's CMYK profile cannot be used"},
        {"a CMYK header longer than its bytes", HeaderOnly("CMYK", 128), "the photo's CMYK profile cannot be used"},
        {"not an ICC profile", std::string(300, 'x'), "the photo's profile is not an ICC profile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ColourTransform t;
        std::string note;
        Status made = t.CmykToSrgb(c.icc, true, &note);
        ASSERT_TRUE(made.Ok()) << made.Message();
        EXPECT_NE(note.find(c.note), std::string::npos) << note;
        EXPECT_NE(note.find("written without a profile (sRGB)"), std::string::npos) << note;
        EXPECT_EQ(t.ProfileName(), kStandardCmykName);
        // No ink (255 in Adobe's inverted form) is the paper: white on the
        // screen, relative colorimetric; full ink of all four is black.
        const uint8_t cmyk[8] = {255, 255, 255, 255, 0, 0, 0, 0};
        uint8_t rgb[6] = {};
        t.Convert(cmyk, rgb, 2);
        EXPECT_EQ(rgb[0], 255);
        EXPECT_EQ(rgb[1], 255);
        EXPECT_EQ(rgb[2], 255);
        EXPECT_LE(rgb[3] + rgb[4] + rgb[5], 3);
    }
}

TEST(Colour, TextColoursAreConvertedOnlyIntoAnotherRgbSpace) {
    std::string truncated = AdobeRgb();
    truncated.resize(truncated.size() / 2);
    const struct {
        const char* name;
        std::string icc;
        bool converted;
    } cases[] = {
        {"no profile", "", false},
        {"Little CMS's sRGB", Srgb(), false},
        {"Adobe RGB", AdobeRgb(), true},
        // sRGB's primaries with a plain 2.2 curve are not sRGB.
        {"sRGB primaries, gamma 2.2", GammaSrgb(), true},
        {"a grey profile", Grey(), false},
        {"a CMYK header", HeaderOnly("CMYK", 600), false},
        {"an RGB profile cut in half", truncated, false},
        {"an RGB header with nothing behind it", HeaderOnly("RGB ", 600), false},
    };
    TextOverlay overlay;
    overlay.width = 2;
    overlay.height = 1;
    overlay.pixels = {255, 0, 0, 128, 128, 128};
    overlay.alpha = {255, 255};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextOverlay converted;
        const TextOverlay* text = nullptr;
        Status done = TextColoursForPhoto(c.icc, overlay, &converted, &text);
        ASSERT_TRUE(done.Ok()) << done.Message();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text == &converted, c.converted);
        if (c.converted) {
            EXPECT_NE(text->pixels, overlay.pixels);
            EXPECT_EQ(text->alpha, overlay.alpha);
        } else {
            EXPECT_EQ(text, &overlay);
        }
    }
    // sRGB red in Adobe RGB, as Little CMS converts it (relative
    // colorimetric): less red in the wider space, the grey kept.
    TextOverlay converted;
    const TextOverlay* text = nullptr;
    ASSERT_TRUE(TextColoursForPhoto(AdobeRgb(), overlay, &converted, &text).Ok());
    EXPECT_NEAR(text->pixels[0], 219, 1);
    EXPECT_LE(text->pixels[1], 1);
    EXPECT_LE(text->pixels[2], 1);
    for (int k = 3; k < 6; ++k) {
        EXPECT_NEAR(text->pixels[size_t(k)], 128, 1);
    }
}

TEST(Colour, OnlyAnSrgbProfileIsTakenForSrgb) {
    EXPECT_TRUE(IsSrgbProfile(Srgb()));
    EXPECT_FALSE(IsSrgbProfile(AdobeRgb()));
    EXPECT_FALSE(IsSrgbProfile(GammaSrgb()));
    EXPECT_FALSE(IsSrgbProfile(""));
    EXPECT_FALSE(IsSrgbProfile(HeaderOnly("RGB ", 128)));
    std::string cut = Srgb();
    cut.resize(200);
    EXPECT_FALSE(IsSrgbProfile(cut));
}

TEST(Colour, AGreyProfilesLevelsBecomeTheSrgbTheyShowAs) {
    std::vector<uint16_t> levels;
    ASSERT_TRUE(GreyLevelsInSrgb(Grey(), 8, &levels).Ok());
    ASSERT_EQ(levels.size(), 256u * 3);
    // Gamma 2.2 against sRGB's curve: black and white stay, the shadows
    // come out darker (10 is 3 in sRGB), the middle near where it was.
    EXPECT_EQ(levels[0], 0);
    EXPECT_EQ(levels[255 * 3], 255);
    EXPECT_NEAR(levels[10 * 3], 3, 1);
    EXPECT_NEAR(levels[128 * 3], 129, 1);
    for (int v = 1; v < 256; ++v) {
        EXPECT_GE(levels[size_t(v) * 3], levels[size_t(v - 1) * 3]);
        EXPECT_EQ(levels[size_t(v) * 3], levels[size_t(v) * 3 + 1]);
        EXPECT_EQ(levels[size_t(v) * 3], levels[size_t(v) * 3 + 2]);
    }
    ASSERT_TRUE(GreyLevelsInSrgb(Grey(), 16, &levels).Ok());
    ASSERT_EQ(levels.size(), 65536u * 3);
    EXPECT_NEAR(levels[0x20FF * 3], 6966, 1);  // the formula: 6966.3
    EXPECT_FALSE(GreyLevelsInSrgb(Srgb(), 8, &levels).Ok());
    EXPECT_FALSE(GreyLevelsInSrgb(HeaderOnly("GRAY", 300), 8, &levels).Ok());
}
