// JPEG in and out of addtext-render through libjpeg-turbo: every kind of
// JPEG a camera or an editor writes decodes exactly as the library's own
// djpeg decodes it (CMYK and YCCK, which go through a colour profile, are
// checked against a colour-managed reference in check_colour.py) (damaged files it reads through too, with the library's
// warning; one cut short is refused, see check_originals.py), the
// refusals say what a file is and why, the banded encoder writes the bytes
// of one library instance with the same restart interval, the asked
// sampling is written, and the worker pool is made once and reused.
#include "tests/render/ToolFixture.h"

#include <functional>
#include <set>

#include "imaging/jpeg/JpegLib.h"
#include "imaging/jpeg/JpegWriter.h"
#include "imaging/meta/PhotoMeta.h"
#include "imaging/png/PngWriter.h"
#include "imaging/core/WorkPool.h"

namespace {

class JpegTool : public Tool {};

// A photo-like picture: gradients, waves and fine grain, so every
// transform coefficient and both chroma planes carry something.
std::vector<uint8_t> Texture(int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    uint32_t seed = 7;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            int grain = int(seed >> 28) - 8;
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(std::clamp(x * 255 / w + grain, 0, 255));
            p[1] = uint8_t(std::clamp(int(128 + 100 * sin(y / 9.0)) + grain, 0, 255));
            p[2] = uint8_t(std::clamp((x + 2 * y) % 256 + grain, 0, 255));
        }
    }
    return rgb;
}

enum class Colour { Ycc, Rgb, Grey };
enum class Damage { None, StrayBytesBeforeMarker, ShortSegmentLength };

struct Kind {
    const char* name;
    Colour colour;
    int h, v;  // luma sampling factors (chroma 1x1)
    bool progressive;
    bool arithmetic;
    int restartRows;
    Damage damage;
    const char* warning;  // the library's warning, when it gives one
};

std::string Be16(unsigned v) { return std::string{char(v >> 8), char(v)}; }

// The offset of the first frame header (SOF0..SOF15) marker in a JPEG.
size_t FrameHeader(const std::string& jpeg) {
    for (size_t i = 2; i + 4 <= jpeg.size();) {
        uint8_t m = uint8_t(jpeg[i + 1]);
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            return i;
        }
        i += 2 + (size_t(uint8_t(jpeg[i + 2])) << 8 | uint8_t(jpeg[i + 3]));
    }
    return std::string::npos;
}

// Encodes `rgb` as `kind` says with the library itself.
std::string Encode(const Kind& kind, const std::vector<uint8_t>& rgb, int w, int h) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    info.input_components = kind.colour == Colour::Grey ? 1 : 3;
    info.in_color_space = kind.colour == Colour::Grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (kind.colour == Colour::Rgb) {
        jpeg_set_colorspace(&info, JCS_RGB);
    }
    info.comp_info[0].h_samp_factor = kind.h;
    info.comp_info[0].v_samp_factor = kind.v;
    for (int c = 1; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    info.arith_code = kind.arithmetic;
    info.restart_in_rows = kind.restartRows;
    if (kind.progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = &rgb[size_t(y) * w * 3];
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = src + x * 3;
            if (kind.colour == Colour::Grey) {
                row[size_t(x)] = uint8_t((p[0] * 3 + p[1] * 6 + p[2]) / 10);
            } else {
                memcpy(&row[size_t(x) * 3], p, 3);
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string jpeg(reinterpret_cast<const char*>(out), size);
    free(out);

    switch (kind.damage) {
        case Damage::None:
            break;
        case Damage::StrayBytesBeforeMarker:
            // A stuffed zero byte between two segments of the header.
            jpeg.insert(FrameHeader(jpeg), std::string("\xFF\x00", 2));
            break;
        case Damage::ShortSegmentLength: {
            // A comment whose length is 3 short: its tail is read as junk
            // before the next marker.
            std::string comment = "\xFF\xFE" + std::string{0, char(2 + 5)} + "shortdef";
            jpeg.insert(2, comment);
            break;
        }
    }
    return jpeg;
}

TEST_F(JpegTool, EveryKindDecodesAsTheLibrarysOwnToolDecodesIt) {
    // Sides that are no multiple of any MCU, so edge blocks are padded.
    const int w = 203;
    const int h = 141;
    const Kind kinds[] = {
        {"baseline 4:2:0", Colour::Ycc, 2, 2, false, false, 0, Damage::None, nullptr},
        {"baseline 4:2:2", Colour::Ycc, 2, 1, false, false, 0, Damage::None, nullptr},
        {"baseline 4:4:0", Colour::Ycc, 1, 2, false, false, 0, Damage::None, nullptr},
        {"baseline 4:4:4", Colour::Ycc, 1, 1, false, false, 0, Damage::None, nullptr},
        {"baseline 4:1:1", Colour::Ycc, 4, 1, false, false, 0, Damage::None, nullptr},
        {"restart markers", Colour::Ycc, 2, 2, false, false, 1, Damage::None, nullptr},
        {"progressive 4:2:0", Colour::Ycc, 2, 2, true, false, 0, Damage::None, nullptr},
        {"arithmetic 4:2:2", Colour::Ycc, 2, 1, false, true, 0, Damage::None, nullptr},
        {"progressive arithmetic", Colour::Ycc, 2, 2, true, true, 0, Damage::None, nullptr},
        {"grey", Colour::Grey, 1, 1, false, false, 0, Damage::None, nullptr},
        {"progressive grey", Colour::Grey, 1, 1, true, false, 0, Damage::None, nullptr},
        {"stored as RGB", Colour::Rgb, 1, 1, false, false, 0, Damage::None, nullptr},
        {"stray bytes before a marker", Colour::Ycc, 2, 2, false, false, 0, Damage::StrayBytesBeforeMarker,
         "Corrupt JPEG data: 2 extraneous bytes before marker 0xc0"},
        {"a segment length too short", Colour::Ycc, 2, 2, false, false, 0, Damage::ShortSegmentLength,
         "Corrupt JPEG data: 3 extraneous bytes before marker"},
    };
    std::vector<uint8_t> rgb = Texture(w, h);
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        WriteBytes(L"kind.jpg", Encode(kind, rgb, w, h));
        // The text is drawn with no opacity: the file is the decoded photo.
        Result r = Run(L"--photo kind.jpg --text x --opacity 0 --threads 4 --out kind.png");
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        if (kind.warning) {
            EXPECT_NE(r.err.find("warning: 'kind.jpg': " + std::string(kind.warning)), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        Png mine = LoadPng(m_folder + L"kind.png", 3);
        Png reference = Djpeg(L"kind.jpg", kind.warning != nullptr);
        ASSERT_EQ(mine.width, w);
        ASSERT_EQ(mine.height, h);
        ASSERT_EQ(reference.width, w);
        ASSERT_EQ(reference.height, h);
        size_t differ = 0;
        size_t first = 0;
        for (size_t i = 0; i < mine.pixels.size(); ++i) {
            if (mine.pixels[i] != reference.pixels[i] && differ++ == 0) {
                first = i;
            }
        }
        EXPECT_EQ(differ, 0u) << "first difference at pixel " << first / 3 << ": " << int(mine.pixels[first])
                              << " against djpeg's " << int(reference.pixels[first]);
    }
}

TEST_F(JpegTool, RefusesWhatItCannotReadInAPhotographersWords) {
    const Kind plain = {"plain", Colour::Ycc, 2, 2, false, false, 0, Damage::None, nullptr};
    std::string jpeg = Encode(plain, Texture(64, 48), 64, 48);
    size_t sof = FrameHeader(jpeg);
    ASSERT_NE(sof, std::string::npos);
    std::string twelveBit = jpeg;
    twelveBit[sof + 4] = 12;  // the sample precision
    std::string lossless = jpeg;
    lossless[sof + 1] = char(0xC3);
    std::string hierarchical = jpeg;
    hierarchical[sof + 1] = char(0xC5);
    std::string huge = jpeg;
    huge.replace(sof + 5, 4, Be16(65000) + Be16(65000));  // height, then width
    std::string header = jpeg.substr(0, sof + 19);        // up to the frame header's end

    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"12-bit", twelveBit, "12-bit JPEG is not supported"},
        {"lossless", lossless, "lossless JPEG is not supported"},
        {"hierarchical", hierarchical, "hierarchical JPEG is not supported"},
        {"too large", huge, "the picture is 65000x65000 (4225 megapixels): too large for this 32-bit program's "
                            "memory: written as PNG it needs about "},
        {"header only", header, "the JPEG file ends before its picture begins"},
        {"empty", std::string(), "the file is empty"},
        {"text", "just some words, not a picture", "not a picture: the file is neither JPEG nor PNG"},
        {"GIF", "GIF89a\x10\x00\x10\x00", "the file is a GIF picture: only JPEG and PNG photos can be read"},
        {"TIFF", std::string("II*\0\x08\0\0\0", 8), "the file is a TIFF picture"},
        {"damaged PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16),
         "the PNG file is cut short: it ends inside a chunk's header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(L"bad.jpg", c.bytes);
        Result r = Run(L"--photo bad.jpg --out out.png");
        EXPECT_EQ(r.exitCode, 1u);
        EXPECT_NE(r.err.find("cannot read photo 'bad.jpg': " + std::string(c.message)), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(m_folder + L"out.png"));
    }
}

// The luma sampling factors of a JPEG's frame header, as "HxV".
std::string LumaSampling(const std::string& jpeg) {
    size_t sof = FrameHeader(jpeg);
    if (sof == std::string::npos || sof + 11 >= jpeg.size()) {
        return "none";
    }
    uint8_t f = uint8_t(jpeg[sof + 11]);
    return std::to_string(f >> 4) + "x" + std::to_string(f & 15);
}

TEST_F(JpegTool, WritesTheAskedSampling) {
    const Kind k420 = {"4:2:0", Colour::Ycc, 2, 2, false, false, 0, Damage::None, nullptr};
    const Kind k422 = {"4:2:2", Colour::Ycc, 2, 1, false, false, 0, Damage::None, nullptr};
    const Kind grey = {"grey", Colour::Grey, 1, 1, false, false, 0, Damage::None, nullptr};
    std::vector<uint8_t> rgb = Texture(96, 64);
    WriteBytes(L"s420.jpg", Encode(k420, rgb, 96, 64));
    WriteBytes(L"s422.jpg", Encode(k422, rgb, 96, 64));
    WriteBytes(L"grey.jpg", Encode(grey, rgb, 96, 64));
    const struct {
        const wchar_t* photo;
        const wchar_t* args;
        const char* sampling;
    } cases[] = {
        {L"s420.jpg", L"--subsampling 444", "1x1"},
        {L"s420.jpg", L"--subsampling 422", "2x1"},
        {L"s422.jpg", L"--subsampling 420", "2x2"},
        {L"s422.jpg", L"--subsampling keep", "2x1"},
        {L"s420.jpg", L"--subsampling keep", "2x2"},
        {L"grey.jpg", L"--subsampling keep --quality 80", "1x1"},  // grey stays grey: one plane
        // Made colour by the text: no colour planes to keep, by the quality.
        {L"grey.jpg", L"--subsampling keep --quality 80 --color #FF0000", "2x2"},
        {L"s422.jpg", L"--quality 92", "1x1"},                     // none asked: full colour above 90
        {L"s422.jpg", L"--quality 90", "2x2"},                     // and 4:2:0 up to 90
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.photo) + " " + Narrow(c.args));
        Result r = Run(L"--photo " + std::wstring(c.photo) + L" " + c.args + L" --out out.jpg");
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        EXPECT_EQ(LumaSampling(ReadAll(m_folder + L"out.jpg")), c.sampling);
    }
    Result r = Run(L"--subsampling 411 --out out.jpg");
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.err.find("--subsampling: expected 444, 422, 420 or keep, got '411'"), std::string::npos) << r.err;
}

TEST_F(JpegTool, OnePoolServesEveryParallelStep) {
    // A turned photo through every step on 8 threads: the turn, the
    // composing and the encoding each run in parallel on the same 7
    // workers; a pool that made threads per step would show more.
    const Kind k = {"4:2:0", Colour::Ycc, 2, 2, false, false, 0, Damage::None, nullptr};
    std::string jpeg = Encode(k, Texture(640, 480), 640, 480);
    // EXIF orientation 6 in an APP1 segment after the start of image.
    std::string tiff = std::string("II*\0\x08\0\0\0\x01\0", 10) +
                       std::string("\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 12) + std::string(4, '\0');
    jpeg.insert(2, "\xFF\xE1" + Be16(unsigned(2 + 6 + tiff.size())) + std::string("Exif\0\0", 6) + tiff);
    WriteBytes(L"turned.jpg", jpeg);
    const wchar_t* outs[] = {L"out.jpg", L"out.png"};
    for (const wchar_t* out : outs) {
        SCOPED_TRACE(Narrow(out));
        Result r = Run(L"--photo turned.jpg --threads 8 --timings --out " + std::wstring(out));
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        size_t at = r.err.find("pool: ");
        ASSERT_NE(at, std::string::npos) << r.err;
        long made = -1;
        long steps = -1;
        ASSERT_EQ(sscanf(r.err.c_str() + at, "pool: %ld thread(s) made, %ld parallel step(s)", &made, &steps), 2)
            << r.err;
        EXPECT_GE(steps, 2) << r.err;
        EXPECT_EQ(made, 7) << r.err;
    }
}

TEST_F(JpegTool, StreamedJpegIsTheComposedPictureEncodedAtOnce) {
    // A JPEG photo to JPEG is encoded band by band while it decodes, and
    // the bands under the text again once the text is there. The file must
    // be the one the composed picture (the same run to PNG) gives encoded
    // at once: a band left without its text, or encoded from rows not yet
    // decoded, shows as a difference.
    const Kind k = {"4:2:0", Colour::Ycc, 2, 2, false, false, 0, Damage::None, nullptr};
    const int w = 900;
    const int h = 700;
    std::string plain = Encode(k, Texture(w, h), w, h);
    std::string tiff = std::string("II*\0\x08\0\0\0\x01\0", 10) +
                       std::string("\x12\x01\x03\0\x01\0\0\0\x02\0\0\0", 12) + std::string(4, '\0');
    std::string mirrored = plain;
    mirrored.insert(2, "\xFF\xE1" + Be16(unsigned(2 + 6 + tiff.size())) + std::string("Exif\0\0", 6) + tiff);
    WriteBytes(L"plain.jpg", plain);
    WriteBytes(L"mirrored.jpg", mirrored);
    const struct {
        const wchar_t* photo;
        const wchar_t* args;
    } cases[] = {
        {L"plain.jpg", L"--size 120 --threads 8"},                    // over a band boundary
        {L"plain.jpg", L"--size 40 --at 300,5 --threads 1"},          // cut by the top edge, one thread
        {L"plain.jpg", L"--size 60 --at 450,690 --subsampling 444"},  // the short last band
        {L"mirrored.jpg", L"--size 80 --at 200,300 --threads 4"},     // mirrored by its orientation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.photo) + " " + Narrow(c.args));
        // The full way (a JPEG photo would keep its coded data by default).
        std::wstring common = L"--photo " + std::wstring(c.photo) + L" --reencode --text Streamed " + c.args;
        Result r = Run(common + L" --out streamed.jpg");
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        r = Run(common + L" --out whole.png");
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        Png composed = LoadPng(m_folder + L"whole.png", 3);
        ASSERT_EQ(composed.width, w);
        PhotoMeta meta;
        meta.exif = wcsstr(c.photo, L"mirrored") ? tiff : std::string();
        JpegOptions options;
        options.quality = 92;
        options.sampling = wcsstr(c.args, L"444") ? JpegSampling{1, 1} : DefaultJpegSampling(92);
        options.meta = &meta;
        std::string want;
        ASSERT_TRUE(WriteJpeg(composed.pixels.data(), w, h, options, &want).Ok());
        std::string got = ReadAll(m_folder + L"streamed.jpg");
        EXPECT_TRUE(got == want) << got.size() << " bytes against " << want.size();
    }
}

// The pool itself, in this process.
TEST(WorkPool, ThreadsAreMadeOnceAndReusedByLoopsAndTaskGroups) {
    ParallelFor(64, 8, [](int) { Sleep(0); });
    WorkPoolStats before = GetWorkPoolStats();
    EXPECT_GE(before.threadsMade, 7);
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    std::set<DWORD> threads;
    for (int round = 0; round < 40; ++round) {
        std::vector<int> seen(200, 0);
        ParallelFor(200, 8, [&](int i) {
            ++seen[size_t(i)];
            Sleep(i % 20 == 0 ? 1 : 0);
            EnterCriticalSection(&lock);
            threads.insert(GetCurrentThreadId());
            LeaveCriticalSection(&lock);
        });
        ASSERT_EQ(std::count(seen.begin(), seen.end(), 1), 200) << "a piece ran twice or not at all";
    }
    // Loops inside loops on the workers, and tasks handed over one by one.
    volatile LONG inner = 0;
    ParallelFor(8, 8, [&](int) { ParallelFor(16, 8, [&](int) { InterlockedIncrement(&inner); }); });
    EXPECT_EQ(inner, 8 * 16);
    volatile LONG tasks = 0;
    {
        TaskGroup group(8);
        for (int i = 0; i < 100; ++i) {
            group.Run([&] { InterlockedIncrement(&tasks); });
        }
        group.Wait();
        EXPECT_EQ(tasks, 100);
    }
    DeleteCriticalSection(&lock);
    WorkPoolStats after = GetWorkPoolStats();
    EXPECT_EQ(after.threadsMade, before.threadsMade) << "threads were made after the first step";
    EXPECT_GE(after.parallelSteps - before.parallelSteps, 40 + 1);
    EXPECT_GT(threads.size(), 1u) << "the loops ran on the calling thread alone";
}

// The banded encoder against one library instance, made here with the
// library's own restart-in-rows setting and the same markers.
std::string OneInstance(const std::vector<uint8_t>& rgb, int w, int h, int quality, JpegSampling s,
                        const PhotoMeta* meta) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.dct_method = JDCT_ISLOW;
    info.comp_info[0].h_samp_factor = s.h;
    info.comp_info[0].v_samp_factor = s.v;
    info.restart_in_rows = 8;
    jpeg_start_compress(&info, TRUE);
    if (meta) {
        std::string app1 = std::string("Exif\0\0", 6) + meta->exif;
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()), unsigned(app1.size()));
        jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET*>(meta->icc.data()), unsigned(meta->icc.size()));
    }
    for (int y = 0; y < h; ++y) {
        JSAMPROW r = const_cast<JSAMPROW>(&rgb[size_t(y) * w * 3]);
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string jpeg(reinterpret_cast<const char*>(out), size);
    free(out);
    return jpeg;
}

TEST(JpegWriter, BandsJoinIntoTheFileOneInstanceWrites) {
    PhotoMeta meta;
    meta.exif = std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14);
    meta.icc = std::string(70000, 'p');  // two APP2 segments
    const struct {
        int w, h, quality;
        JpegSampling sampling;
        bool withMeta;
    } cases[] = {
        {1001, 777, 92, {1, 1}, true},  // 9 bands, restart numbers wrap past 7
        {1001, 777, 80, {2, 2}, false}, {640, 1300, 92, {2, 1}, false},
        {17, 300, 50, {2, 2}, true},    // narrow, a short last band
        {4000, 40, 92, {1, 1}, false},  // one band
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " sampling " + std::to_string(c.sampling.h) +
                     "x" + std::to_string(c.sampling.v));
        std::vector<uint8_t> rgb = Texture(c.w, c.h);
        JpegOptions options;
        options.quality = c.quality;
        options.sampling = c.sampling;
        options.meta = c.withMeta ? &meta : nullptr;
        std::string want = OneInstance(rgb, c.w, c.h, c.quality, c.sampling, options.meta);
        for (int threads : {1, 8}) {
            options.threads = threads;
            std::string got;
            ASSERT_TRUE(WriteJpeg(rgb.data(), c.w, c.h, options, &got).Ok());
            ASSERT_FALSE(got.empty());
            size_t differ = 0;
            while (differ < std::min(got.size(), want.size()) && got[differ] == want[differ]) {
                ++differ;
            }
            EXPECT_TRUE(got == want) << "on " << threads << " thread(s): " << got.size() << " bytes against "
                                     << want.size() << ", first difference at byte " << differ;
        }
    }
}

// An encoder that refuses a picture says why, in words the user reads as
// they were made: no empty result for the caller to guess a reason for.
TEST(Encoders, ARefusalSaysWhy) {
    const uint8_t pixels[64] = {};
    JpegOptions good;
    JpegOptions quality0 = good;
    quality0.quality = 0;
    JpegOptions quality101 = good;
    quality101.quality = 101;
    JpegOptions sampling31 = good;
    sampling31.sampling = {3, 1};
    JpegOptions wideMany = good;
    wideMany.threads = 8;  // the banded path checks as the single one does
    const struct {
        const char* name;
        std::function<Status(std::string*)> encode;
        const char* message;
    } cases[] = {
        {"JPEG, a side over 65535", [&](std::string* out) { return WriteJpeg(pixels, 65536, 1, good, out); },
         "too large for JPEG (a side over 65535 pixels)"},
        {"JPEG in bands, a side over 65535",
         [&](std::string* out) { return WriteJpeg(pixels, 1, 70000, wideMany, out); },
         "too large for JPEG (a side over 65535 pixels)"},
        {"JPEG band writer, a side over 65535", [&](std::string*) { return JpegBandWriter().Begin(70000, 8, good); },
         "too large for JPEG (a side over 65535 pixels)"},
        {"JPEG, quality 0", [&](std::string* out) { return WriteJpeg(pixels, 4, 4, quality0, out); },
         "JPEG quality 0 is out of range (1 to 100)"},
        {"JPEG, quality 101", [&](std::string* out) { return WriteJpeg(pixels, 4, 4, quality101, out); },
         "JPEG quality 101 is out of range (1 to 100)"},
        {"JPEG, sampling 3x1", [&](std::string* out) { return WriteJpeg(pixels, 4, 4, sampling31, out); },
         "JPEG sampling 3x1 is not one of 1x1, 2x1, 1x2 or 2x2"},
        {"JPEG, no pixels", [&](std::string* out) { return WriteJpeg(nullptr, 4, 4, good, out); },
         "no pixels to encode"},
        {"JPEG, no rows", [&](std::string* out) { return WriteJpeg(pixels, 4, 0, good, out); },
         "the picture is 4x0: it has no pixels to encode"},
        {"PNG, five channels", [&](std::string* out) { return WritePng(pixels, 4, 4, 5, PngOptions(), out); },
         "5 channels: PNG takes 1 to 4"},
        {"PNG, no columns", [&](std::string* out) { return WritePng(pixels, 0, 4, 3, PngOptions(), out); },
         "the picture is 0x4: it has no pixels to encode"},
        {"PNG, a row of 1 GiB", [&](std::string* out) { return WritePng(pixels, 1 << 28, 1, 4, PngOptions(), out); },
         "too wide for PNG (268435456 pixels of 4 bytes, a row of 1 GiB or more)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "left over";
        Status status = c.encode(&out);
        EXPECT_EQ(status.Kind(), StatusKind::Refused);
        EXPECT_EQ(status.Message(), c.message);
        if (out != "left over") {
            EXPECT_EQ(out, "") << "bytes beside a refusal";
        }
    }
}

// And the reason reaches the user of the tool: a photo too wide for JPEG,
// written as JPEG alone (encoded while it is read) and in a batch (encoded
// once composed).
TEST_F(JpegTool, APhotoTooLargeForJpegIsRefusedWithTheReason) {
    const uint8_t grey[3] = {128, 128, 128};
    WritePhoto(L"wide.png", 65536, 2, grey);
    WritePhoto(L"small.png", 64, 48, grey);
    const struct {
        const wchar_t* args;
        const wchar_t* notWritten;
    } cases[] = {
        {L"--photo wide.png --text Wide --out wide.jpg", L"wide.jpg"},
        {L"--photo wide.png --photo small.png --text Wide --out-dir out --format jpg", L"out\\wide.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.args));
        Result r = Run(c.args);
        EXPECT_EQ(r.exitCode, 1u);
        EXPECT_NE(r.err.find("too large for JPEG (a side over 65535 pixels)"), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(m_folder + c.notWritten));
    }
}

}  // namespace

// The orientation an XMP packet gives, as an attribute or as an element,
// and that the output's packet is set to 1 in the same place. A closing
// tag is never taken for a value, even where a digit follows it.
TEST(XmpOrientation, IsReadFromTheAttributeOrTheElementAndSetInPlace) {
    const struct {
        const char* name;
        const char* xmp;
        int orientation;
        const char* upright;  // the packet with the orientation set to 1; null when it has none to set
    } cases[] = {
        {"attribute", "<rdf:Description tiff:Orientation=\"6\"/>", 6, "<rdf:Description tiff:Orientation=\"1\"/>"},
        {"attribute, blanks and single quotes", "<d tiff:Orientation = '8'/>", 8, "<d tiff:Orientation = '1'/>"},
        {"element", "<tiff:Orientation>3</tiff:Orientation>", 3, "<tiff:Orientation>1</tiff:Orientation>"},
        {"element on its own lines", "<tiff:Orientation>\n  5\n</tiff:Orientation>", 5,
         "<tiff:Orientation>\n  1\n</tiff:Orientation>"},
        {"an empty element, a digit after its closing tag", "<d><tiff:Orientation></tiff:Orientation>8</d>", 1,
         nullptr},
        {"a closing tag first, then the attribute",
         "<a><tiff:Orientation>x</tiff:Orientation>7</a><d tiff:Orientation=\"6\"/>", 6,
         "<a><tiff:Orientation>x</tiff:Orientation>7</a><d tiff:Orientation=\"1\"/>"},
        {"out of range", "<d tiff:Orientation=\"9\"/>", 1, "<d tiff:Orientation=\"1\"/>"},
        {"two digits", "<d tiff:Orientation=\"16\"/>", 1, nullptr},
        {"a longer name", "<d tiff:Orientations=\"6\"/>", 1, nullptr},
        {"none", "<d tiff:Make=\"6\"/>", 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(XmpOrientation(c.xmp), c.orientation);
        std::string upright = c.xmp;
        EXPECT_EQ(SetXmpOrientation(&upright, 1), c.upright != nullptr);
        EXPECT_EQ(upright, c.upright ? c.upright : c.xmp);
    }
}
