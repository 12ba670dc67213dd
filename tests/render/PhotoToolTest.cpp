// addtext-render on camera photos: EXIF orientation, the colour profile and
// EXIF carried to the output, batches. The photos are real JPEG and PNG
// files made here, with the metadata segments a camera writes.
#include "tests/render/ToolFixture.h"

namespace {

// The tool's fixture under a suite name of its own.
class PhotoTool : public Tool {};

std::string Le16(unsigned v) { return std::string{char(v), char(v >> 8)}; }
std::string Le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string Be16(unsigned v) { return std::string{char(v >> 8), char(v)}; }

const char kMake[] = "VelTest";  // 7 characters and the terminator

// A little-endian TIFF block with IFD0 holding Make and Orientation.
std::string MakeExif(int orientation) {
    std::string t = "II*";
    t.push_back('\0');
    t += Le32(8);
    t += Le16(2);
    // Make: ASCII, 8 bytes, kept after the IFD at offset 8 + 2 + 24 + 4.
    t += Le16(0x010F) + Le16(2) + Le32(8) + Le32(38);
    t += Le16(0x0112) + Le16(3) + Le32(1) + Le16(unsigned(orientation)) + Le16(0);
    t += Le32(0);  // no next IFD
    t.append(kMake, 8);
    return t;
}

// A stand-in profile of `size` bytes: a pattern that is not all one value.
std::string MakeProfile(size_t size) {
    std::string p(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        p[i] = char((i * 131 + i / 251) & 0xFF);
    }
    memcpy(&p[36], "acsp", 4);  // where a profile has its signature
    return p;
}

// A JPEG of `w` x `h` pixels from `rgb`, with APP1 (EXIF) and APP2 (profile,
// split into as many segments as needed) right after the start of image.
std::string MakeJpeg(const std::vector<uint8_t>& rgb, int w, int h, const std::string& exif, const std::string& icc) {
    std::string jpeg;
    stbi_write_jpg_to_func(Append, &jpeg, w, h, 3, rgb.data(), 95);
    std::string meta;
    if (!exif.empty()) {
        meta += "\xFF\xE1" + Be16(unsigned(2 + 6 + exif.size())) + std::string("Exif\0\0", 6) + exif;
    }
    const size_t part = 65519;
    size_t parts = (icc.size() + part - 1) / part;
    for (size_t k = 0; k < parts; ++k) {
        std::string piece = icc.substr(k * part, part);
        meta += "\xFF\xE2" + Be16(unsigned(2 + 14 + piece.size())) + std::string("ICC_PROFILE\0", 12) + char(k + 1) +
                char(parts) + piece;
    }
    return jpeg.substr(0, 2) + meta + jpeg.substr(2);
}

// The APP1 EXIF block and the profile (APP2 segments joined) of a JPEG.
void ReadJpegMeta(const std::string& jpeg, std::string* exif, std::string* icc) {
    exif->clear();
    icc->clear();
    size_t i = 2;
    while (i + 4 <= jpeg.size() && uint8_t(jpeg[i]) == 0xFF && uint8_t(jpeg[i + 1]) != 0xDA) {
        uint8_t marker = uint8_t(jpeg[i + 1]);
        size_t length = size_t(uint8_t(jpeg[i + 2])) << 8 | uint8_t(jpeg[i + 3]);
        std::string payload = jpeg.substr(i + 4, length - 2);
        if (marker == 0xE1 && payload.compare(0, 6, std::string("Exif\0\0", 6)) == 0) {
            *exif = payload.substr(6);
        } else if (marker == 0xE2 && payload.compare(0, 12, std::string("ICC_PROFILE\0", 12)) == 0) {
            *icc += payload.substr(14);
        }
        i += 2 + length;
    }
}

// The eXIf block and the inflated iCCP profile of a PNG; false when a chunk
// before IDAT is not where the format puts it.
void ReadPngMeta(const std::string& png, std::string* exif, std::string* icc, bool* beforeData) {
    exif->clear();
    icc->clear();
    *beforeData = true;
    bool seenData = false;
    for (size_t i = 8; i + 12 <= png.size();) {
        uint32_t n = uint32_t(uint8_t(png[i])) << 24 | uint32_t(uint8_t(png[i + 1])) << 16 |
                     uint32_t(uint8_t(png[i + 2])) << 8 | uint8_t(png[i + 3]);
        std::string type = png.substr(i + 4, 4);
        std::string data = png.substr(i + 8, n);
        if (type == "IDAT") {
            seenData = true;
        } else if (type == "eXIf" || type == "iCCP") {
            *beforeData = *beforeData && !seenData;
        }
        if (type == "eXIf") {
            *exif = data;
        } else if (type == "iCCP") {
            size_t zero = data.find('\0');
            int size = 0;
            char* out = stbi_zlib_decode_malloc(data.data() + zero + 2, int(data.size() - zero - 2), &size);
            if (out) {
                icc->assign(out, size_t(size));
                free(out);
            }
        }
        i += 12 + n;
    }
}

int TiffOrientation(const std::string& tiff) {
    // The block made above, or the same layout written back.
    if (tiff.size() < 30) {
        return -1;
    }
    for (size_t e = 10; e + 12 <= tiff.size(); e += 12) {
        if (uint8_t(tiff[e]) == 0x12 && uint8_t(tiff[e + 1]) == 0x01) {
            return uint8_t(tiff[e + 8]) | uint8_t(tiff[e + 9]) << 8;
        }
    }
    return -1;
}

// A photo of grey with a red block in its stored top-left corner.
std::vector<uint8_t> CornerPhoto(int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            bool corner = x < w / 4 && y < h / 4;
            p[0] = corner ? 255 : 128;
            p[1] = corner ? 0 : 128;
            p[2] = corner ? 0 : 128;
        }
    }
    return rgb;
}

TEST_F(PhotoTool, TurnsThePhotoUprightBeforeTheTextGoesOn) {
    // Stored 200x120; a viewer shows it turned by its orientation. The red
    // block lands in the upright picture's corner named below, and the green
    // text lies horizontally, centred on the upright picture.
    const int w = 200;
    const int h = 120;
    const struct {
        int orientation;
        int width, height;  // upright
        bool redRight, redBottom;
    } cases[] = {
        {1, 200, 120, false, false},
        {3, 200, 120, true, true},
        {6, 120, 200, true, false},
        {8, 120, 200, false, true},
    };
    std::vector<uint8_t> rgb = CornerPhoto(w, h);
    for (const auto& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        WriteBytes(L"turned.jpg", MakeJpeg(rgb, w, h, MakeExif(c.orientation), std::string()));
        Result r = Run(L"--photo turned.jpg --text WIDE --size 24 --color #00FF00 --shadow-offset 0,0 --out up.png");
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        Png out = LoadPng(m_folder + L"up.png", 3);
        ASSERT_EQ(out.width, c.width);
        ASSERT_EQ(out.height, c.height);

        // The red block: the mean colour of each upright corner.
        auto redAt = [&](int cx, int cy) {
            const uint8_t* p = &out.pixels[(size_t(cy) * out.width + cx) * 3];
            return p[0] > 200 && p[1] < 60 && p[2] < 60;
        };
        int x = c.redRight ? out.width - 4 : 3;
        int y = c.redBottom ? out.height - 4 : 3;
        EXPECT_TRUE(redAt(x, y)) << "no red in the expected corner";
        EXPECT_FALSE(redAt(out.width - 1 - x, out.height - 1 - y)) << "red in the opposite corner";

        // The text's ink: pure-ish green pixels.
        int left = out.width, right = -1, top = out.height, bottom = -1;
        for (int yy = 0; yy < out.height; ++yy) {
            for (int xx = 0; xx < out.width; ++xx) {
                const uint8_t* p = &out.pixels[(size_t(yy) * out.width + xx) * 3];
                if (p[1] > 200 && p[0] < 80 && p[2] < 80) {
                    left = std::min(left, xx);
                    right = std::max(right, xx);
                    top = std::min(top, yy);
                    bottom = std::max(bottom, yy);
                }
            }
        }
        ASSERT_GE(right, 0) << "no text on the picture";
        int inkW = right - left + 1;
        int inkH = bottom - top + 1;
        EXPECT_GT(inkW, 2 * inkH) << "the text is not horizontal on the upright picture";
        EXPECT_NEAR((left + right) / 2.0, out.width / 2.0, 3.0) << "not centred across";
        EXPECT_NEAR((top + bottom) / 2.0, out.height / 2.0, 6.0) << "not centred up and down";
    }
}

TEST_F(PhotoTool, CarriesTheProfileAndExifWithTheOrientationReset) {
    // A profile larger than one APP2 segment holds, so it comes in two.
    std::string profile = MakeProfile(70000);
    std::vector<uint8_t> rgb = CornerPhoto(64, 48);
    WriteBytes(L"camera.jpg", MakeJpeg(rgb, 64, 48, MakeExif(6), profile));
    const struct {
        const wchar_t* out;
        bool jpeg;
    } cases[] = {{L"carried.jpg", true}, {L"carried.png", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.out));
        Result r = Run(L"--photo camera.jpg --text x --size 10 --quality 80 --out " + std::wstring(c.out));
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        std::string written = ReadAll(m_folder + c.out);
        std::string exif;
        std::string icc;
        if (c.jpeg) {
            ReadJpegMeta(written, &exif, &icc);
        } else {
            bool beforeData = false;
            ReadPngMeta(written, &exif, &icc, &beforeData);
            EXPECT_TRUE(beforeData) << "eXIf or iCCP after the image data";
        }
        EXPECT_TRUE(icc == profile) << "profile of " << icc.size() << " bytes, want " << profile.size();
        ASSERT_FALSE(exif.empty()) << "no EXIF";
        EXPECT_EQ(TiffOrientation(exif), 1);
        std::string original = MakeExif(6);
        std::string want = original;
        want[10 + 12 + 8] = 1;  // the orientation value of the second entry
        EXPECT_TRUE(exif == want) << "the EXIF block changed beyond its orientation";
        // The picture itself is upright and decodes.
        Png decoded = LoadPng(m_folder + c.out, 3);
        ASSERT_FALSE(decoded.pixels.empty()) << "the written file does not decode";
        EXPECT_EQ(decoded.width, 48);
        EXPECT_EQ(decoded.height, 64);
    }
}

TEST_F(PhotoTool, JpegOutIsTheComposedPhotoAtTheAskedQuality) {
    // A large photo of soft gradients and waves through the banded encoder:
    // the file decodes to the photo within JPEG's loss for the quality (a
    // wrong quantisation or transform shows as a large error), and a lower
    // quality gives a smaller file. The text is drawn with no opacity.
    const int w = 1001;
    const int h = 1500;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x / 5 + 30 + 20 * sin(y / 7.0));
            p[1] = uint8_t(y / 7 + 20);
            p[2] = uint8_t(128 + 60 * sin((x + y) / 11.0));
        }
    }
    std::string source;
    stbi_write_png_to_func(Append, &source, w, h, 3, rgb.data(), w * 3);
    std::wstring photo = WriteBytes(L"waves.png", source);
    // The mean error each quality may have (this encoder: 0.54 and 1.74).
    const struct {
        int quality;
        double meanError;
    } cases[] = {{95, 0.7}, {60, 2.0}};
    std::vector<size_t> sizes;
    for (const auto& c : cases) {
        int quality = c.quality;
        SCOPED_TRACE("quality " + std::to_string(quality));
        std::wstring out = L"q" + std::to_wstring(quality) + L".jpg";
        Result r = Run(L"--photo \"" + photo + L"\" --text x --opacity 0 --quality " + std::to_wstring(quality) +
                       L" --threads 8 --out " + out);
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        Png decoded = LoadPng(m_folder + out, 3);
        ASSERT_EQ(decoded.width, w);
        ASSERT_EQ(decoded.height, h);
        double error = 0;
        for (size_t i = 0; i < decoded.pixels.size(); ++i) {
            error += abs(int(decoded.pixels[i]) - int(rgb[i]));
        }
        error /= double(decoded.pixels.size());
        EXPECT_LT(error, c.meanError) << "the picture is far from the photo";
        std::string jpeg = ReadAll(m_folder + out);
        sizes.push_back(jpeg.size());
        // Strict decoders want the restart markers numbered 0 to 7 in turn.
        int expected = 0;
        int markers = 0;
        bool interval = false;
        for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
            if (uint8_t(jpeg[i]) != 0xFF) {
                continue;
            }
            uint8_t m = uint8_t(jpeg[i + 1]);
            interval = interval || m == 0xDD;
            if (m >= 0xD0 && m <= 0xD7) {
                EXPECT_EQ(m - 0xD0, expected) << "restart marker " << markers;
                expected = (expected + 1) % 8;
                ++markers;
            }
        }
        EXPECT_TRUE(interval) << "restart markers without a restart interval";
        EXPECT_GT(markers, 8) << "the photo was not cut into bands (or the numbers did not wrap round)";
    }
    EXPECT_LT(sizes[1], sizes[0]);
}

TEST_F(PhotoTool, SameFileOnOneThreadAsOnMany) {
    // Decoding and encoding both use many threads; the file must not
    // depend on how many. A textured photo, as JPEG with
    // full-resolution colour (quality 95) and with subsampled colour (80).
    const int w = 700;
    const int h = 900;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    uint32_t seed = 99;
    for (size_t i = 0; i < rgb.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        rgb[i] = uint8_t((i / 3 % w) / 3 + (seed >> 27));
    }
    for (int quality : {95, 80}) {
        SCOPED_TRACE("photo quality " + std::to_string(quality));
        std::string jpeg;
        stbi_write_jpg_to_func(Append, &jpeg, w, h, 3, rgb.data(), quality);
        WriteBytes(L"textured.jpg", jpeg);
        std::string files[2];
        const wchar_t* threads[2] = {L"1", L"8"};
        for (int k = 0; k < 2; ++k) {
            Result r = Run(L"--photo textured.jpg --threads " + std::wstring(threads[k]) + L" --out t.png");
            ASSERT_EQ(r.exitCode, 0u) << r.err;
            files[k] = ReadAll(m_folder + L"t.png");
        }
        ASSERT_FALSE(files[0].empty());
        EXPECT_TRUE(files[0] == files[1]) << "the file written on 8 threads differs from the one on 1";
        // And the decoder agrees with the library's own tool.
        Png mine = LoadPng(m_folder + L"t.png", 3);
        Png plain = Djpeg(L"textured.jpg");
        ASSERT_EQ(plain.width, w);
        ASSERT_EQ(plain.height, h);
        long differ = 0;
        for (int yy = 0; yy < h; yy += 1) {
            // Rows above and below the centred text.
            if (yy > h / 2 - 80 && yy < h / 2 + 80) {
                continue;
            }
            differ += memcmp(&mine.pixels[size_t(yy) * w * 3], &plain.pixels[size_t(yy) * w * 3], size_t(w) * 3) != 0;
        }
        EXPECT_EQ(differ, 0) << "rows decoded differently from the plain decoder";
    }
}

// A batch ends as its last photo is written, not at the next tick of its
// progress line (every 200 ms): small photos are done a few ms after the
// text, which comes once the plug-in is loaded.
TEST_F(PhotoTool, BatchEndsWithItsLastPhoto) {
    ASSERT_TRUE(CreateDirectoryW((m_folder + L"in").c_str(), nullptr));
    const uint8_t grey[3] = {128, 128, 128};
    WritePhoto(L"in\\a.png", 64, 48, grey);
    WritePhoto(L"in\\b.png", 48, 64, grey);
    Result r = Run(L"--photo in --text B --size 20 --out-dir out --timings");
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    // The milliseconds --timings gives after `label`; -1 when it gives none.
    auto ms = [&](const char* label) {
        double value = -1;
        size_t at = r.err.find(label);
        if (at != std::string::npos && sscanf(r.err.c_str() + at + strlen(label), "%lf ms", &value) != 1) {
            value = -1;
        }
        return value;
    };
    double waited = ms("waited for "), render = ms("render "), total = ms("photo(s) in ");
    ASSERT_GE(waited, 0) << r.err;
    ASSERT_GE(render, 0) << r.err;
    ASSERT_GE(total, 0) << r.err;
    // Beside the wait for the plug-in and the text's render: the folder
    // listed, two small photos read, composed and written.
    EXPECT_LT(total - waited - render, 50.0) << r.err;
}

TEST_F(PhotoTool, BatchGoesOnPastABrokenPhotoAndSaysSo) {
    ASSERT_TRUE(CreateDirectoryW((m_folder + L"in").c_str(), nullptr));
    const uint8_t colours[3][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}};
    std::vector<uint8_t> rgb(size_t(80) * 60 * 3);
    for (int k = 0; k < 3; ++k) {
        for (size_t i = 0; i < rgb.size(); ++i) {
            rgb[i] = colours[k][i % 3];
        }
        std::string png;
        stbi_write_png_to_func(Append, &png, 80, 60, 3, rgb.data(), 80 * 3);
        WriteBytes(L"in\\good" + std::to_wstring(k) + L".png", png);
    }
    WriteBytes(L"in\\broken.jpg", "this is not a picture");
    WriteBytes(L"in\\notes.txt", "not a photo either, and not taken");
    std::vector<std::string> before;
    for (const std::wstring& f : Files(L"in\\")) {
        before.push_back(ReadAll(m_folder + L"in\\" + f));
    }

    Result r = Run(L"--photo in --text B --size 20 --out-dir out");
    EXPECT_EQ(r.exitCode, 1u) << r.out << r.err;
    EXPECT_NE(r.err.find("broken.jpg"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("wrote 3 of 4"), std::string::npos) << r.out;
    std::vector<std::wstring> written = Files(L"out\\");
    std::sort(written.begin(), written.end());
    ASSERT_EQ(written.size(), 3u) << "a missing photo or a temporary file left behind";
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(written[size_t(k)], L"good" + std::to_wstring(k) + L".png");
        Png out = LoadPng(m_folder + L"out\\" + written[size_t(k)], 3);
        ASSERT_EQ(out.width, 80);
        // A corner is the photo's own colour; the centre has the text.
        EXPECT_EQ(out.pixels[0], colours[k][0]);
        EXPECT_EQ(out.pixels[1], colours[k][1]);
    }

    // Writing into the photos' own folder would replace them: each one
    // fails, and none is touched.
    r = Run(L"--photo in --text B --size 20 --out-dir in");
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_NE(r.err.find("overwrite"), std::string::npos) << r.err;
    // One photo written over itself: refused as well.
    r = Run(L"--photo in\\good1.png --text B --out in\\good1.png");
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_NE(r.err.find("never overwritten"), std::string::npos) << r.err;

    std::vector<std::string> after;
    for (const std::wstring& f : Files(L"in\\")) {
        after.push_back(ReadAll(m_folder + L"in\\" + f));
    }
    EXPECT_TRUE(before == after) << "an input was changed";
}

// A batch whose text fails (no plug-in beside the program) reads no photo
// after it: the photos held until then are let go unread, so their damage
// is never reported, and nothing is written.
TEST_F(PhotoTool, ABatchWhoseTextFailsReadsNoPhotoAfterIt) {
    std::wstring alone = m_folder + L"alone\\";
    ASSERT_TRUE(CreateDirectoryW(alone.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW((TestProgramFolder() + L"addtext-render.exe").c_str(),
                          (alone + L"addtext-render.exe").c_str(), FALSE));
    CreateDirectoryW((m_folder + L"in").c_str(), nullptr);
    const uint8_t grey[3] = {128, 128, 128};
    WritePhoto(L"in\\a.png", 64, 48, grey);
    for (const wchar_t* name : {L"in\\b.jpg", L"in\\c.png", L"in\\d.jpg"}) {
        WriteBytes(name, "not a photo");
    }
    SetEnvironmentVariableW(L"ADDTEXT_RENDER_HOLD_FROM", L"1");
    Result r = RunProgram(alone + L"addtext-render.exe", L"--photo in --threads 2 --out-dir out --text B", 60000);
    SetEnvironmentVariableW(L"ADDTEXT_RENDER_HOLD_FROM", nullptr);
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_NE(r.err.find("cannot load VelAddText.dll"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("cannot read"), std::string::npos) << r.err;
    EXPECT_TRUE(Files(L"out\\").empty());
}

}  // namespace
