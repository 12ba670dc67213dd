// A JPEG photo written as JPEG with --keep-blocks keeps its own blocks:
// read back through the coefficients, every block away from the text is
// the photo's own bit for bit, for every sampling and progressive photos;
// the blocks under the text show it as well as a full re-encode at the
// photo's quality does; the photo's tables, sampling and markers are kept;
// without it, and for photos of other kinds, the full way is taken (said);
// a batch makes the same choice per photo.
#include "tests/render/ToolFixture.h"

#include <setjmp.h>

#include <functional>

#include "imaging/jpeg/JpegLib.h"
#include "imaging/jpeg/JpegSplice.h"
#include "imaging/meta/PhotoMeta.h"

namespace {

class KeepTool : public Tool {};

// A photo-like picture: gradients, waves and fine grain, so every
// coefficient of every plane carries something.
std::vector<uint8_t> Scene(int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    uint32_t seed = 11;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            int grain = int(seed >> 28) - 8;
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(std::clamp(x * 255 / w + grain, 0, 255));
            p[1] = uint8_t(std::clamp(int(128 + 100 * sin(y / 7.0)) + grain, 0, 255));
            p[2] = uint8_t(std::clamp((3 * x + y) % 256 + grain, 0, 255));
        }
    }
    return rgb;
}

struct Kind {
    const char* name;
    int h, v;  // luma sampling factors over chroma (1x1)
    bool progressive;
    bool grey;
    bool optimised = false;  // Huffman tables made for the photo: the text's blocks need codes they lack
    int restartRows = 0;     // restart markers every so many MCU rows
    // How --timings says the blocks were kept: the photo's coded data
    // spliced (only the MCUs under the text coded again), or why not.
    const char* way = "kept, spliced:";
    // At 100 most blocks are coded to their last coefficient, with no end
    // of block, and with the longest codes and magnitudes.
    int quality = 90;
    // How far under the text the output may fall below the full way's
    // PSNR: the photo's tables made for the photo code some of the text's
    // values as the nearest ones they have.
    double psnrBelowFull = 0.2;
    bool arithmetic = false;
};

struct Segment {
    int marker;
    std::string data;
};

// The photo as the library writes it at the kind's quality, with
// `segments` after the JFIF header (`jfif`) or right after the start of
// image.
std::string MakePhoto(const Kind& kind, int w, int h, bool jfif = true, const std::vector<Segment>& segments = {}) {
    std::vector<uint8_t> rgb = Scene(w, h);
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
    jpeg_set_quality(&info, kind.quality, TRUE);
    if (kind.grey) {
        jpeg_set_colorspace(&info, JCS_GRAYSCALE);
    }
    info.write_JFIF_header = jfif;
    info.comp_info[0].h_samp_factor = kind.h;
    info.comp_info[0].v_samp_factor = kind.v;
    if (kind.progressive) {
        jpeg_simple_progression(&info);
    }
    info.optimize_coding = kind.optimised;
    info.arith_code = kind.arithmetic;
    info.restart_in_rows = kind.restartRows;
    jpeg_start_compress(&info, TRUE);
    for (const Segment& s : segments) {
        jpeg_write_marker(&info, s.marker, reinterpret_cast<const JOCTET*>(s.data.data()), unsigned(s.data.size()));
    }
    for (int y = 0; y < h; ++y) {
        JSAMPROW r = &rgb[size_t(y) * w * 3];
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string jpeg(reinterpret_cast<const char*>(out), size);
    free(out);
    return jpeg;
}

// A JPEG's coefficients as the library reads them.
struct Coefficients {
    int width = 0;
    int height = 0;
    int maxH = 1;
    int maxV = 1;
    bool progressive = false;
    struct Plane {
        int h = 1, v = 1;    // sampling factors
        int wb = 0, hb = 0;  // blocks across and down
        std::vector<JCOEF> blocks;
        std::vector<UINT16> quant;
        const JCOEF* Block(int bx, int by) const { return &blocks[(size_t(by) * wb + bx) * 64]; }
    };
    std::vector<Plane> planes;
};

bool ReadCoefficients(const std::string& jpeg, Coefficients* c) {
    jpeg_decompress_struct info;
    JpegErrorTrap trap;
    InstallJpegErrorTrap(reinterpret_cast<j_common_ptr>(&info), &trap);
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
    c->width = int(info.image_width);
    c->height = int(info.image_height);
    c->maxH = info.max_h_samp_factor;
    c->maxV = info.max_v_samp_factor;
    c->progressive = info.progressive_mode != 0;
    c->planes.resize(size_t(info.num_components));
    for (int k = 0; k < info.num_components; ++k) {
        jpeg_component_info& comp = info.comp_info[k];
        Coefficients::Plane& p = c->planes[size_t(k)];
        p.h = comp.h_samp_factor;
        p.v = comp.v_samp_factor;
        p.wb = int(comp.width_in_blocks);
        p.hb = int(comp.height_in_blocks);
        p.quant.assign(comp.quant_table->quantval, comp.quant_table->quantval + 64);
        p.blocks.resize(size_t(p.wb) * p.hb * 64);
        for (int by = 0; by < p.hb; ++by) {
            JBLOCKARRAY row = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info), arrays[k],
                                                              JDIMENSION(by), 1, FALSE);
            memcpy(&p.blocks[size_t(by) * p.wb * 64], row[0], size_t(p.wb) * sizeof(JBLOCK));
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Where the program says it placed the text box.
RECT PlacedAt(const std::string& out) {
    RECT r = {0, 0, 0, 0};
    size_t at = out.find("placed at (");
    if (at == std::string::npos ||
        sscanf(out.c_str() + at, "placed at (%ld,%ld)-(%ld,%ld)", &r.left, &r.top, &r.right, &r.bottom) != 4) {
        ADD_FAILURE() << "no placement in: " << out;
    }
    return r;
}

// Blocks of `got` that differ from `photo`'s, split by whether the block's
// pixels meet `box` (in photo pixels).
struct BlockCount {
    int outsideChanged = 0;
    int insideChanged = 0;
    int inside = 0;
};
BlockCount CompareBlocks(const Coefficients& photo, const Coefficients& got, const RECT& box) {
    BlockCount n;
    for (size_t k = 0; k < photo.planes.size(); ++k) {
        const Coefficients::Plane& a = photo.planes[k];
        const Coefficients::Plane& b = got.planes[k];
        int bw = 8 * photo.maxH / a.h;
        int bh = 8 * photo.maxV / a.v;
        for (int by = 0; by < a.hb; ++by) {
            for (int bx = 0; bx < a.wb; ++bx) {
                bool meets =
                    bx * bw < box.right && (bx + 1) * bw > box.left && by * bh < box.bottom && (by + 1) * bh > box.top;
                bool same = memcmp(a.Block(bx, by), b.Block(bx, by), sizeof(JBLOCK)) == 0;
                n.inside += meets;
                (meets ? n.insideChanged : n.outsideChanged) += !same;
            }
        }
    }
    return n;
}

// The PSNR of `a` against `b` (RGB, `w` wide) over `box` clipped to the picture.
double Psnr(const Png& a, const Png& b, RECT box) {
    box.left = std::max<LONG>(box.left, 0);
    box.top = std::max<LONG>(box.top, 0);
    box.right = std::min<LONG>(box.right, a.width);
    box.bottom = std::min<LONG>(box.bottom, a.height);
    double sum = 0;
    double n = 0;
    for (LONG y = box.top; y < box.bottom; ++y) {
        for (LONG x = box.left; x < box.right; ++x) {
            for (int c = 0; c < 3; ++c) {
                size_t i = (size_t(y) * a.width + x) * 3 + c;
                double d = double(a.pixels[i]) - double(b.pixels[i]);
                sum += d * d;
                n += 1;
            }
        }
    }
    return sum == 0 ? 99.0 : 10 * log10(255.0 * 255.0 * n / sum);
}

// The JPEG's segments from the start of image to the first scan: marker
// and data, APPn and COM only.
std::vector<Segment> Markers(const std::string& jpeg) {
    std::vector<Segment> out;
    for (size_t i = 2; i + 4 <= jpeg.size();) {
        int m = uint8_t(jpeg[i + 1]);
        size_t len = size_t(uint8_t(jpeg[i + 2])) << 8 | uint8_t(jpeg[i + 3]);
        if (m == 0xDA) {
            break;
        }
        if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
            out.push_back(Segment{m, jpeg.substr(i + 4, len - 2)});
        }
        i += 2 + len;
    }
    return out;
}

const Kind kKinds[] = {
    {"4:4:4", 1, 1, false, false},
    {"4:2:2", 2, 1, false, false},
    {"4:2:0", 2, 2, false, false},
    {"progressive 4:2:0", 2, 2, true, false, false, 0, "(not spliced: it is progressive)"},
    {"progressive 4:4:4", 1, 1, true, false, false, 0, "(not spliced: it is progressive)"},
    {"grey", 1, 1, false, true},
    {"4:2:0, optimised tables", 2, 2, false, false, true, 0, "kept, spliced:", 90, 6},
    {"4:2:0, restart markers", 2, 2, false, false, false, 1},
    {"4:4:4 at quality 100", 1, 1, false, false, false, 0, "kept, spliced:", 100},
    {"4:2:0 at quality 100", 2, 2, false, false, false, 0, "kept, spliced:", 100},
};

TEST_F(KeepTool, BlocksAwayFromTheTextAreThePhotosOwnAndTheTextShowsAsAFullReencodeShowsIt) {
    // Sides that are no whole number of MCUs: the edge blocks are padded.
    const int w = 333;
    const int h = 250;
    const struct {
        const char* name;
        const wchar_t* args;
        bool whole;  // the text covers the whole photo
    } places[] = {
        {"a corner", L"--text Hi --size 28 --at 30,20", false},
        {"across block boundaries", L"--text Mid --size 37 --at 167,125", false},
        {"cut by the bottom-right edges", L"--text Edge --size 40 --at 320,245", false},
        {"the whole photo", L"--text WWW --size 300 --at 166,160", true},
    };
    for (const Kind& kind : kKinds) {
        std::string photo = MakePhoto(kind, w, h);
        WriteBytes(L"photo.jpg", photo);
        Coefficients before;
        ASSERT_TRUE(ReadCoefficients(photo, &before));
        Png decoded = Djpeg(L"photo.jpg");
        for (const auto& place : places) {
            SCOPED_TRACE(std::string(kind.name) + ", " + place.name);
            std::wstring common = L"--photo photo.jpg " + std::wstring(place.args);
            Result r = Run(common + L" --keep-blocks --timings --out kept.jpg");
            ASSERT_EQ(r.exitCode, 0u) << r.err;
            EXPECT_NE(r.err.find("path: the photo's own blocks kept"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(kind.way), std::string::npos) << r.err;
            RECT box = PlacedAt(r.out);
            // The composed pixels (the photo decoded, the text on it), and
            // the full way at the photo's own quality and sampling.
            ASSERT_EQ(Run(common + L" --out composed.png").exitCode, 0u);
            std::wstring fullWay = L" --quality " + std::to_wstring(kind.quality) + L" --subsampling keep";
            ASSERT_EQ(Run(common + fullWay + L" --out full.jpg").exitCode, 0u);

            std::string kept = ReadAll(m_folder + L"kept.jpg");
            Coefficients after;
            ASSERT_TRUE(ReadCoefficients(kept, &after));
            ASSERT_EQ(after.planes.size(), before.planes.size());
            EXPECT_FALSE(after.progressive) << "written back as baseline";
            for (size_t k = 0; k < before.planes.size(); ++k) {
                EXPECT_EQ(after.planes[k].h, before.planes[k].h);
                EXPECT_EQ(after.planes[k].v, before.planes[k].v);
                EXPECT_TRUE(after.planes[k].quant == before.planes[k].quant) << "plane " << k;
            }
            BlockCount n = CompareBlocks(before, after, box);
            EXPECT_EQ(n.outsideChanged, 0) << "blocks away from the text written again";
            EXPECT_GT(n.insideChanged, n.inside / 4) << "of " << n.inside << " blocks under the text box";

            Png composed = LoadPng(m_folder + L"composed.png", 3);
            Png mine = Djpeg(L"kept.jpg");
            Png full = Djpeg(L"full.jpg");
            ASSERT_EQ(mine.width, w);
            ASSERT_EQ(mine.height, h);
            // Both quantise the same picture with the same tables; the
            // full way starts from the composed pixels themselves, so it
            // may come out ahead by a rounding's worth.
            double keptPsnr = Psnr(mine, composed, box);
            double fullPsnr = Psnr(full, composed, box);
            EXPECT_GE(keptPsnr, fullPsnr - kind.psnrBelowFull) << "under the text";
            printf("[ psnr     ] %s, %s: %.2f dB, the full way %.2f dB\n", kind.name, place.name, keptPsnr, fullPsnr);
            // The text is there: under it the output is far from the photo.
            EXPECT_LT(Psnr(mine, decoded, box), keptPsnr - 10);
            // The text adds its own detail; the rest costs what it did
            // (coded with the photo's own tables where the full way makes
            // its own, up to a per cent or two more).
            EXPECT_LE(kept.size(), ReadAll(m_folder + L"full.jpg").size() * 102 / 100);
            // A progressive photo written back as baseline costs a few per
            // cent more.
            if (!place.whole) {
                EXPECT_LE(kept.size(), photo.size() * (kind.progressive ? 110 : 105) / 100);
            }
        }
    }
}

TEST_F(KeepTool, TheNotSuitedsAreTakenWhenAskedForOrNeededAndSaid) {
    const Kind k420 = {"4:2:0", 2, 2, false, false};
    WriteBytes(L"photo.jpg", MakePhoto(k420, 160, 96));
    const Kind progressive = {"progressive 4:2:0", 2, 2, true, false};
    WriteBytes(L"progressive.jpg", MakePhoto(progressive, 160, 96));
    const Kind restarts = {"4:2:0, restart markers", 2, 2, false, false, false, 1};
    WriteBytes(L"restarts.jpg", MakePhoto(restarts, 160, 96));
    Kind arithmetic = k420;
    arithmetic.arithmetic = true;
    WriteBytes(L"arithmetic.jpg", MakePhoto(arithmetic, 160, 96));
    // Cut short and ended: its coded data stops before its last block (the
    // full way reads it through with the library's warning).
    {
        std::string cut = MakePhoto(k420, 160, 96);
        cut.resize(cut.size() * 2 / 3);
        WriteBytes(L"cut.jpg", cut + "\xFF\xD9");
        cut = MakePhoto(progressive, 160, 96);
        cut.resize(cut.size() * 2 / 3);
        WriteBytes(L"cut-progressive.jpg", cut + "\xFF\xD9");
    }
    // A CMYK photo: its planes are not brightness and colour.
    {
        std::vector<uint8_t> rgb = Scene(64, 48);
        jpeg_compress_struct info;
        jpeg_error_mgr err;
        info.err = jpeg_std_error(&err);
        jpeg_create_compress(&info);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&info, &out, &size);
        info.image_width = 64;
        info.image_height = 48;
        info.input_components = 4;
        info.in_color_space = JCS_CMYK;
        jpeg_set_defaults(&info);
        jpeg_start_compress(&info, TRUE);
        std::vector<uint8_t> row(64 * 4, 200);
        for (int y = 0; y < 48; ++y) {
            JSAMPROW r = row.data();
            jpeg_write_scanlines(&info, &r, 1);
        }
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        WriteBytes(L"cmyk.jpg", std::string(reinterpret_cast<const char*>(out), size));
        free(out);
    }
    const uint8_t blue[3] = {20, 40, 200};
    WritePhoto(L"photo.png", 64, 48, blue);
    const struct {
        const wchar_t* args;
        bool kept;
        const char* note;  // said on stderr, once
    } cases[] = {
        // By default a photo whose coded data can be spliced keeps its
        // blocks, and so does a progressive or arithmetic-coded one; any
        // other, and a damaged one, takes the full way without a word.
        {L"--photo photo.jpg", true, nullptr},
        {L"--photo photo.jpg --reencode", false, nullptr},
        {L"--photo photo.jpg --subsampling 420", false, nullptr},
        {L"--photo progressive.jpg", true, nullptr},
        {L"--photo arithmetic.jpg", true, nullptr},
        {L"--photo progressive.jpg --reencode", false, nullptr},
        {L"--photo restarts.jpg", true, nullptr},
        {L"--photo cmyk.jpg", false, nullptr},
        {L"--photo cut.jpg", false, nullptr},
        {L"--photo cut-progressive.jpg", false, nullptr},
        {L"--photo progressive.jpg --keep-blocks", true, nullptr},
        {L"--photo photo.jpg --keep-blocks", true, nullptr},
        {L"--photo photo.jpg --keep-blocks --subsampling keep", true, nullptr},
        {L"--photo photo.jpg --quality 92", false, nullptr},
        {L"--photo photo.png --keep-blocks", false, nullptr},
        {L"--photo cmyk.jpg --keep-blocks", false, "its colours are not coded as brightness and colour difference"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.args));
        Result r = Run(std::wstring(c.args) + L" --text Way --size 20 --timings --out out.jpg");
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        bool kept = r.err.find("path: the photo's own blocks kept") != std::string::npos;
        bool full = r.err.find("path: decoded and encoded anew") != std::string::npos;
        EXPECT_EQ(kept, c.kept) << r.err;
        EXPECT_EQ(full, !c.kept) << r.err;
        // The CMYK photo's note on the profile its colours are converted
        // through is said on every way; only the notes on the way count here.
        std::string err;
        for (size_t at = 0; at < r.err.size();) {
            size_t end = std::min(r.err.find('\n', at), r.err.size() - 1) + 1;
            std::string line = r.err.substr(at, end - at);
            if (line.find("the CMYK colours are converted") == std::string::npos) {
                err += line;
            }
            at = end;
        }
        size_t note = err.find("note: ");
        if (c.note) {
            EXPECT_EQ(note, err.find("note: 'cmyk.jpg': " + std::string(c.note))) << r.err;
            EXPECT_EQ(err.find("note: ", note + 1), std::string::npos) << "said more than once: " << r.err;
        } else {
            EXPECT_EQ(note, std::string::npos) << r.err;
        }
    }
}

TEST_F(KeepTool, ThePhotosOwnQualityAndSamplingAreNotAskedForTwice) {
    const Kind k420 = {"4:2:0", 2, 2, false, false};
    WriteBytes(L"photo.jpg", MakePhoto(k420, 64, 48));
    const struct {
        const wchar_t* args;
        const char* said;
    } cases[] = {
        {L"--keep-blocks --quality 92", "--keep-blocks keeps each JPEG photo's own quality"},
        {L"--subsampling 444 --keep-blocks", "--keep-blocks keeps each JPEG photo's own sampling"},
        {L"--keep-blocks --reencode", "--keep-blocks and --reencode ask for opposite ways"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.args));
        Result r = Run(L"--photo photo.jpg --text Q --out out.jpg " + std::wstring(c.args));
        EXPECT_EQ(r.exitCode, 2u);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(GetFileAttributesW((m_folder + L"out.jpg").c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

TEST_F(KeepTool, TheTextGoesWhereTheFullWayPutsItWithEveryPlacementOption) {
    const Kind k420 = {"4:2:0", 2, 2, false, false};
    WriteBytes(L"photo.jpg", MakePhoto(k420, 300, 200));
    CreateDirectoryW((m_folder + L"in").c_str(), nullptr);
    WriteBytes(L"in\\a.jpg", MakePhoto(k420, 300, 200));
    WriteBytes(L"in\\b.jpg", MakePhoto(k420, 160, 240));
    const wchar_t* placements[] = {
        L"--gravity south-east --margin 12",
        L"--gravity north --margin 5%",
        L"--gravity west --size 10%",
        L"--size 15% --at 40,50",
        L"--opacity 40",
    };
    for (const wchar_t* place : placements) {
        SCOPED_TRACE(Narrow(place));
        std::wstring common = L" --text Pq --size 24 " + std::wstring(place);
        Result kept = Run(L"--photo photo.jpg --keep-blocks --timings --out kept.jpg" + common);
        Result full = Run(L"--photo photo.jpg --timings --out full.jpg" + common);
        ASSERT_EQ(kept.exitCode, 0u) << kept.err;
        ASSERT_EQ(full.exitCode, 0u) << full.err;
        ASSERT_NE(kept.err.find("path: the photo's own blocks kept"), std::string::npos) << kept.err;
        RECT k = PlacedAt(kept.out);
        RECT f = PlacedAt(full.out);
        EXPECT_TRUE(EqualRect(&k, &f)) << kept.out << " against " << full.out;
        // A batch places it on each photo as one photo alone does.
        Result batch = Run(L"--photo in --keep-blocks --out-dir out --threads 2" + common);
        ASSERT_EQ(batch.exitCode, 0u) << batch.err;
        EXPECT_NE(batch.out.find("2 photo(s) kept their own JPEG blocks"), std::string::npos) << batch.out;
        for (const wchar_t* name : {L"a.jpg", L"b.jpg"}) {
            Result one = Run(L"--photo in\\" + std::wstring(name) + L" --keep-blocks --out one.jpg" + common);
            ASSERT_EQ(one.exitCode, 0u) << one.err;
            EXPECT_TRUE(ReadAll(m_folder + L"out\\" + name) == ReadAll(m_folder + L"one.jpg")) << Narrow(name);
        }
    }
}

// An EXIF APP1 payload whose only tag is the orientation.
std::string ExifWithOrientation(int orientation) {
    return std::string("Exif\0\0II*\0\x08\0\0\0\x01\0", 16) + std::string("\x12\x01\x03\0\x01\0\0\0", 8) +
           char(orientation) + std::string(3, '\0') + std::string(4, '\0');
}

// The photo's blocks as a lossless turn for `orientation` (3 or 6) puts
// them: moved, and each block's coefficients turned with it (a half turn
// negates the odd frequencies; a quarter turn clockwise transposes, then
// negates the odd horizontal ones).
Coefficients Turned(const Coefficients& c, int orientation) {
    Coefficients t = c;
    bool quarter = orientation == 6;
    if (quarter) {
        std::swap(t.width, t.height);
        std::swap(t.maxH, t.maxV);
    }
    for (size_t k = 0; k < c.planes.size(); ++k) {
        const Coefficients::Plane& a = c.planes[k];
        Coefficients::Plane& b = t.planes[k];
        if (quarter) {
            std::swap(b.h, b.v);
            std::swap(b.wb, b.hb);
        }
        for (int by = 0; by < b.hb; ++by) {
            for (int bx = 0; bx < b.wb; ++bx) {
                const JCOEF* from = quarter ? a.Block(by, a.hb - 1 - bx) : a.Block(a.wb - 1 - bx, a.hb - 1 - by);
                JCOEF* to = &b.blocks[(size_t(by) * b.wb + bx) * 64];
                for (int v = 0; v < 8; ++v) {
                    for (int u = 0; u < 8; ++u) {
                        to[v * 8 + u] = quarter ? JCOEF(from[u * 8 + v] * ((u & 1) ? -1 : 1))
                                                : JCOEF(from[v * 8 + u] * (((u + v) & 1) ? -1 : 1));
                    }
                }
            }
        }
    }
    return t;
}

TEST_F(KeepTool, APhotoOnItsSideIsTurnedInItsBlocksWhenTheyAreWhole) {
    const Kind k420 = {"4:2:0", 2, 2, false, false};
    const struct {
        int orientation;
        int w, h;    // as stored
        bool whole;  // a whole number of MCUs where the turn needs it
    } cases[] = {
        {6, 320, 240, true},
        {3, 320, 240, true},
        {6, 320, 250, false},  // the bottom's partial MCUs would go to the left edge
        {3, 330, 240, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation) + ", " + std::to_string(c.w) + "x" +
                     std::to_string(c.h));
        std::string photo = MakePhoto(k420, c.w, c.h, true, {{0xE1, ExifWithOrientation(c.orientation)}});
        WriteBytes(L"photo.jpg", photo);
        Result r =
            Run(L"--photo photo.jpg --keep-blocks --text Up --size 30 --gravity north-west --margin 8 --timings "
                L"--out out.jpg");
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        int upW = c.orientation == 6 ? c.h : c.w;
        int upH = c.orientation == 6 ? c.w : c.h;
        EXPECT_NE(r.out.find("(" + std::to_string(upW) + "x" + std::to_string(upH) + ")"), std::string::npos)
            << "not upright: " << r.out;
        std::string out = ReadAll(m_folder + L"out.jpg");
        std::vector<Segment> segments = Markers(out);
        auto exif = std::find_if(segments.begin(), segments.end(), [](const Segment& s) {
            return s.marker == 0xE1 && s.data.compare(0, 6, std::string("Exif\0\0", 6)) == 0;
        });
        ASSERT_NE(exif, segments.end());
        EXPECT_EQ(ExifOrientation(exif->data.substr(6)), 1);
        size_t note = r.err.find("note: ");
        if (c.whole) {
            EXPECT_NE(r.err.find("path: the photo's own blocks kept"), std::string::npos) << r.err;
            EXPECT_NE(
                r.err.find("turned upright from EXIF orientation " + std::to_string(c.orientation) + " without loss"),
                std::string::npos)
                << r.err;
            EXPECT_EQ(note, std::string::npos) << r.err;
            Coefficients before, after;
            ASSERT_TRUE(ReadCoefficients(photo, &before));
            ASSERT_TRUE(ReadCoefficients(out, &after));
            Coefficients want = Turned(before, c.orientation);
            ASSERT_EQ(after.width, want.width);
            ASSERT_EQ(after.height, want.height);
            BlockCount n = CompareBlocks(want, after, PlacedAt(r.out));
            EXPECT_EQ(n.outsideChanged, 0) << "blocks away from the text not the photo's own, turned";
            EXPECT_GT(n.insideChanged, 0);
        } else {
            EXPECT_NE(r.err.find("path: decoded and encoded anew"), std::string::npos) << r.err;
            EXPECT_NE(note, std::string::npos) << r.err;
            EXPECT_NE(r.err.find("without loss needs", note), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("note: ", note + 1), std::string::npos) << "said more than once: " << r.err;
        }
    }
}

TEST_F(KeepTool, ThePhotosMarkersAreCarriedAsTheyWere) {
    // EXIF (orientation 1), XMP, a profile in two parts, IPTC and a comment,
    // with and without a JFIF header before them.
    std::string tiff = std::string("II*\0\x08\0\0\0\x01\0", 10) +
                       std::string("\x12\x01\x03\0\x01\0\0\0\x01\0\0\0", 12) + std::string(4, '\0');
    std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta>label</x:xmpmeta>";
    std::string icc1 = std::string("ICC_PROFILE\0\x01\x02", 14) + std::string(300, 'a');
    std::string icc2 = std::string("ICC_PROFILE\0\x02\x02", 14) + std::string(200, 'b');
    std::string iptc = std::string("Photoshop 3.0\0", 14) + "8BIM\x04\x04" + std::string(10, '\x01');
    // clang-format off
    const std::vector<Segment> segments = {
        {0xE1, std::string("Exif\0\0", 6) + tiff}, {0xE1, xmp},   {0xE2, icc1},
        {0xE2, icc2},                              {0xED, iptc}, {0xFE, "a comment"},
    };
    // clang-format on
    const Kind k422 = {"4:2:2", 2, 1, false, false};
    for (bool jfif : {true, false}) {
        SCOPED_TRACE(jfif ? "after a JFIF header" : "without a JFIF header");
        std::string photo = MakePhoto(k422, 120, 80, jfif, segments);
        WriteBytes(L"photo.jpg", photo);
        Result r = Run(L"--photo photo.jpg --keep-blocks --text M --size 20 --timings --out out.jpg");
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        ASSERT_NE(r.err.find("path: the photo's own blocks kept"), std::string::npos) << r.err;
        std::vector<Segment> want = Markers(photo);
        std::vector<Segment> got = Markers(ReadAll(m_folder + L"out.jpg"));
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].marker, want[i].marker) << "segment " << i;
            EXPECT_TRUE(got[i].data == want[i].data) << "segment " << i;
        }
    }
}

TEST_F(KeepTool, ABatchKeepsTheBlocksOfEachPhotoThatCan) {
    const Kind k420 = {"4:2:0", 2, 2, false, false};
    std::string photo = MakePhoto(k420, 200, 120);
    CreateDirectoryW((m_folder + L"in").c_str(), nullptr);
    WriteBytes(L"in\\a.jpg", photo);
    WriteBytes(L"in\\b.jpg", MakePhoto(k420, 120, 200));
    const uint8_t grey[3] = {128, 128, 128};
    WritePhoto(L"in\\c.png", 64, 48, grey);
    const Kind progressive = {"progressive 4:2:0", 2, 2, true, false};
    WriteBytes(L"in\\d.jpg", MakePhoto(progressive, 120, 80));
    WriteBytes(L"in\\e.jpg", MakePhoto(k420, 160, 96, true, {{0xE1, ExifWithOrientation(6)}}));
    // By default the photo on its side takes the full way; --keep-blocks
    // turns its blocks and keeps them too.
    const struct {
        const wchar_t* way;
        const char* said;
    } ways[] = {
        {L"--keep-blocks", "4 photo(s) kept their own JPEG blocks, 1 decoded and encoded anew"},
        {L"", "3 photo(s) kept their own JPEG blocks, 2 decoded and encoded anew"},
    };
    for (const auto& w : ways) {
        Result r = Run(L"--photo in " + std::wstring(w.way) +
                       L" --text B --size 20 --at 30,30 --format jpg --threads 3 --out-dir out");
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        EXPECT_NE(r.out.find(w.said), std::string::npos) << r.out;
    }
    // The text box as one photo alone places it.
    Result one = Run(L"--photo in\\a.jpg --keep-blocks --text B --size 20 --at 30,30 --out one.jpg");
    ASSERT_EQ(one.exitCode, 0u) << one.err;
    std::string batched = ReadAll(m_folder + L"out\\a.jpg");
    EXPECT_TRUE(batched == ReadAll(m_folder + L"one.jpg")) << "a batch photo differs from the same photo alone";
    Coefficients before, after;
    ASSERT_TRUE(ReadCoefficients(photo, &before));
    ASSERT_TRUE(ReadCoefficients(batched, &after));
    BlockCount n = CompareBlocks(before, after, PlacedAt(one.out));
    EXPECT_EQ(n.outsideChanged, 0);
    EXPECT_GT(n.insideChanged, 0);
}

TEST_F(KeepTool, ABatchReadWhileTheTextIsRenderedWritesEachPhotoFromItsOwnBlocks) {
    // More photos than workers, each of its own size and sampling: they are
    // read while the plug-in loads and wait for the text, and the workers'
    // memory goes from photo to photo.
    const Kind kinds[] = {{"4:4:4", 1, 1, false, false}, {"4:2:2", 2, 1, false, false}, {"4:2:0", 2, 2, false, false}};
    const int count = 12;
    CreateDirectoryW((m_folder + L"in").c_str(), nullptr);
    std::vector<std::string> photos;
    for (int i = 0; i < count; ++i) {
        photos.push_back(MakePhoto(kinds[i % 3], 90 + 17 * i, 70 + 11 * i));
        WriteBytes(L"in\\p" + std::to_wstring(i) + L".jpg", photos.back());
    }
    const std::wstring text = L" --text B --size 20 --at 24,24";
    Result r = Run(L"--photo in --threads 3 --out-dir out" + text);
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.out.find(std::to_string(count) + " photo(s) kept their own JPEG blocks"), std::string::npos) << r.out;
    // The text lands alike on every photo: where it lands on the first.
    Result one = Run(L"--photo in\\p0.jpg --out one.jpg" + text);
    ASSERT_EQ(one.exitCode, 0u) << one.err;
    RECT box = PlacedAt(one.out);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("photo " + std::to_string(i));
        Coefficients before, after;
        ASSERT_TRUE(ReadCoefficients(photos[size_t(i)], &before));
        ASSERT_TRUE(ReadCoefficients(ReadAll(m_folder + L"out\\p" + std::to_wstring(i) + L".jpg"), &after));
        ASSERT_EQ(after.width, before.width);
        ASSERT_EQ(after.height, before.height);
        BlockCount n = CompareBlocks(before, after, box);
        EXPECT_EQ(n.outsideChanged, 0);
        EXPECT_GT(n.insideChanged, 0);
    }
}

// The bounds of the text's visible pixels, the blocks under which are coded
// again: every visible pixel inside, the last column and row included, and
// nothing of the photo outside it.
TEST(VisibleTextBounds, HoldEveryVisiblePixelClippedToThePhoto) {
    // A 6x4 text image whose visible pixels are given as (x, y) pairs.
    const struct {
        const char* name;
        std::vector<POINT> visible;
        int64_t left, top;  // where the text image's top-left lands on the 40x30 photo
        bool any;
        int64_t x0, y0, x1, y1;
    } cases[] = {
        {"one pixel", {{2, 1}}, 10, 20, true, 12, 21, 13, 22},
        {"the last column and row", {{5, 3}}, 10, 20, true, 15, 23, 16, 24},
        {"the first pixel", {{0, 0}}, 0, 0, true, 0, 0, 1, 1},
        {"two pixels in a row", {{0, 2}, {5, 2}}, 3, 4, true, 3, 6, 9, 7},
        {"a corner pair", {{1, 0}, {4, 3}}, 7, 5, true, 8, 5, 12, 9},
        {"cut at the photo's right and bottom", {{0, 0}, {5, 3}}, 37, 28, true, 37, 28, 40, 30},
        {"cut at the photo's left and top", {{0, 0}, {5, 3}}, -3, -2, true, 0, 0, 3, 2},
        {"the visible pixels off the photo", {{0, 0}}, 40, 10, false, 0, 0, 0, 0},
        {"nothing visible", {}, 10, 10, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextOverlay text;
        text.width = 6;
        text.height = 4;
        text.pixels.assign(6 * 4 * 3, 0);
        text.alpha.assign(6 * 4, 0);
        for (const POINT& p : c.visible) {
            text.alpha[size_t(p.y) * 6 + size_t(p.x)] = 1;
        }
        int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        ASSERT_EQ(VisibleTextBounds(text, c.left, c.top, 40, 30, &x0, &y0, &x1, &y1), c.any);
        if (c.any) {
            EXPECT_EQ(x0, c.x0);
            EXPECT_EQ(y0, c.y0);
            EXPECT_EQ(x1, c.x1);
            EXPECT_EQ(y1, c.y1);
        }
    }
}

// With ADDTEXT_RENDER_HOLD_FROM set, the batch's photos from that one on
// are read only once the text is rendered and the photos read before it
// have gone to the pool: the test sees photos read on both sides of that
// moment on any machine.
class HeldBatch : public KeepTool {
protected:
    void TearDown() override {
        SetEnvironmentVariableW(L"ADDTEXT_RENDER_HOLD_FROM", nullptr);
        KeepTool::TearDown();
    }
    // `count` photos of one kind in "in", made by `make(i)`.
    std::vector<std::string> WritePhotos(int count, const std::function<std::string(int)>& make) {
        CreateDirectoryW((m_folder + L"in").c_str(), nullptr);
        std::vector<std::string> photos;
        for (int i = 0; i < count; ++i) {
            photos.push_back(make(i));
            WriteBytes(L"in\\p" + std::to_wstring(i) + L".jpg", photos.back());
        }
        return photos;
    }
    Result RunHeld(const wchar_t* from, const std::wstring& args) {
        SetEnvironmentVariableW(L"ADDTEXT_RENDER_HOLD_FROM", from);
        // A photo that waited for the text and was never written would
        // keep the batch from ending: it fails here, not at the suite's limit.
        return RunProgram(TestProgramFolder() + L"addtext-render.exe", args, 60000);
    }
};

TEST_F(HeldBatch, PhotosReadAfterTheTextAreWrittenAsThoseReadBeforeIt) {
    const Kind kinds[] = {{"4:2:0", 2, 2, false, false}, {"4:4:4", 1, 1, false, false}};
    const int count = 6;
    std::vector<std::string> photos =
        WritePhotos(count, [&](int i) { return MakePhoto(kinds[i % 2], 90 + 13 * i, 70 + 9 * i); });
    const std::wstring text = L" --text B --size 20 --at 24,24";
    // One worker: the first two photos may wait for the text, the others
    // are read once it is there.
    Result r = RunHeld(L"2", L"--photo in --threads 1 --out-dir out" + text);
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.out.find("wrote 6 of 6 photos"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("6 photo(s) kept their own JPEG blocks"), std::string::npos) << r.out;
    Result one = Run(L"--photo in\\p0.jpg --out one.jpg" + text);
    ASSERT_EQ(one.exitCode, 0u) << one.err;
    RECT box = PlacedAt(one.out);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("photo " + std::to_string(i));
        Coefficients before, after;
        ASSERT_TRUE(ReadCoefficients(photos[size_t(i)], &before));
        ASSERT_TRUE(ReadCoefficients(ReadAll(m_folder + L"out\\p" + std::to_wstring(i) + L".jpg"), &after));
        BlockCount n = CompareBlocks(before, after, box);
        EXPECT_EQ(n.outsideChanged, 0);
        EXPECT_GT(n.insideChanged, 0);
    }
}

TEST_F(HeldBatch, EachPhotoIsReadIntoTheMemoryThePhotoBeforeLeft) {
    // Photos of one size read one after the other by one worker: only the
    // first needs new memory for its file.
    const Kind k420 = {"4:2:0", 2, 2, false, false};
    std::string photo = MakePhoto(k420, 160, 120);
    WritePhotos(6, [&](int) { return photo; });
    Result r = RunHeld(L"0", L"--photo in --threads 1 --timings --out-dir out --text B --size 20 --at 24,24");
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.err.find("memory: 5 of 6 photo file(s) read into memory an earlier photo left"), std::string::npos)
        << r.err;
}

// The photo with one more code in its Huffman table of class `tc`
// (0 DC, 1 AC) and slot 0: `symbol` at code length `length`.
std::string WithExtraCode(const std::string& jpeg, int tc, int length, int symbol) {
    for (size_t i = 2; i + 4 <= jpeg.size();) {
        int m = uint8_t(jpeg[i + 1]);
        size_t len = size_t(uint8_t(jpeg[i + 2])) << 8 | uint8_t(jpeg[i + 3]);
        // One table a segment, as the library writes them.
        if (m == 0xC4 && uint8_t(jpeg[i + 4]) == (tc << 4)) {
            std::string out = jpeg;
            size_t bits = i + 5;  // bits[1..16]
            size_t before = 0;
            for (int l = 1; l <= length; ++l) {
                before += uint8_t(jpeg[bits + size_t(l) - 1]);
            }
            out.insert(bits + 16 + before, 1, char(symbol));
            out[bits + size_t(length) - 1] = char(uint8_t(out[bits + size_t(length) - 1]) + 1);
            out[i + 2] = char((len + 1) >> 8);
            out[i + 3] = char((len + 1) & 0xFF);
            return out;
        }
        if (m == 0xDA) {
            break;
        }
        i += 2 + len;
    }
    ADD_FAILURE() << "no such table";
    return jpeg;
}

TEST_F(KeepTool, AHuffmanTableTheLibraryRefusesIsRefusedByEveryWay) {
    // The library's tables (lengths up to 9 for DC, 16 for AC, the code of
    // all ones left free) with one code more: the data codes the same.
    const Kind k420 = {"4:2:0", 2, 2, false, false};
    std::string photo = MakePhoto(k420, 160, 96);
    const struct {
        const char* name;
        std::string bytes;
    } tables[] = {
        {"a DC code of all ones", WithExtraCode(photo, 0, 9, 12)},
        {"a DC symbol above 15", WithExtraCode(photo, 0, 10, 16)},
        {"an AC code of all ones", WithExtraCode(photo, 1, 16, 0x0B)},
    };
    for (const auto& t : tables) {
        WriteBytes(L"bad.jpg", t.bytes);
        for (const wchar_t* way : {L"--out out.jpg", L"--keep-blocks --out out.jpg", L"--out out.png"}) {
            SCOPED_TRACE(std::string(t.name) + ", " + Narrow(way));
            Result r = Run(L"--photo bad.jpg --text Way --size 20 " + std::wstring(way));
            EXPECT_EQ(r.exitCode, 1u) << r.err;
            EXPECT_NE(r.err.find("cannot read photo 'bad.jpg': the JPEG file is damaged and cannot be read: a "
                                 "Huffman table is not one a JPEG reader accepts"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(Exists(m_folder + L"out.jpg") || Exists(m_folder + L"out.png")) << "a file was written";
            DeleteFileW((m_folder + L"out.jpg").c_str());
            DeleteFileW((m_folder + L"out.png").c_str());
        }
    }
}

// A grey JPEG written from coefficients by the library: `block(bx, by,
// coef)` fills each block (natural order); quantisation 1 throughout.
std::string FromCoefficients(int w, int h, bool arithmetic, const std::function<void(int, int, JCOEF*)>& block) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    info.arith_code = arithmetic;
    jvirt_barray_ptr arrays[1];
    int wb = (w + 7) / 8;
    int hb = (h + 7) / 8;
    arrays[0] = (*info.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, TRUE,
                                                 JDIMENSION(wb), JDIMENSION(hb), 1);
    jpeg_write_coefficients(&info, arrays);
    for (int by = 0; by < hb; ++by) {
        JBLOCKARRAY row =
            (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info), arrays[0], JDIMENSION(by), 1, TRUE);
        for (int bx = 0; bx < wb; ++bx) {
            memset(row[0][bx], 0, sizeof(JBLOCK));
            block(bx, by, row[0][bx]);
        }
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string jpeg(reinterpret_cast<const char*>(out), size);
    free(out);
    return jpeg;
}

// Bits written most significant first, as JPEG's coded data holds them,
// 0xFF bytes stuffed with a zero.
struct BitWriter {
    std::string bytes;
    uint32_t acc = 0;
    int bits = 0;
    void Put(uint32_t v, int n) {
        for (int k = n - 1; k >= 0; --k) {
            acc = acc << 1 | ((v >> k) & 1);
            if (++bits == 8) {
                bytes.push_back(char(acc));
                if ((acc & 0xFF) == 0xFF) {
                    bytes.push_back('\0');
                }
                acc = 0;
                bits = 0;
            }
        }
    }
    void Flush() {
        if (bits) {
            Put((1u << (8 - bits)) - 1, 8 - bits);
        }
    }
};

// A baseline grey JPEG whose every block steps its DC up by 2047: the DC
// the library reads is the sum in 16 bits, which wraps every 16 blocks.
// Its DC table codes every size (0 to 15), or with `fewSizes` only 0 and
// 11, so the text's blocks need sizes the table lacks; its AC table is the
// standard one; quantisation 1.
std::string WrappingDcPhoto(int w, int h, bool fewSizes) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    info.in_color_space = JCS_GRAYSCALE;
    info.input_components = 1;
    jpeg_set_defaults(&info);
    const JHUFF_TBL& ac = *info.ac_huff_tbl_ptrs[0];
    auto seg = [](int marker, const std::string& body) {
        return std::string{char(0xFF), char(marker), char((body.size() + 2) >> 8), char((body.size() + 2) & 0xFF)} +
               body;
    };
    std::string jpeg("\xFF\xD8", 2);
    jpeg += seg(0xDB, std::string(1, '\0') + std::string(64, '\1'));
    jpeg += seg(0xC0, std::string{8, char(h >> 8), char(h), char(w >> 8), char(w), 1, 1, 0x11, 0});
    // DC: sizes 0..14 four bits long, 15 five bits (11110); or 0 and 11
    // two bits long (00 and 01).
    std::string dc(1, '\0');
    std::string bits(16, '\0');
    if (fewSizes) {
        bits[1] = 2;
        dc += bits + std::string{0, 11};
    } else {
        bits[3] = 15;
        bits[4] = 1;
        dc += bits;
        for (int s = 0; s <= 15; ++s) {
            dc.push_back(char(s));
        }
    }
    jpeg += seg(0xC4, dc);
    std::string acBody(1, '\x10');
    int count = 0;
    for (int l = 1; l <= 16; ++l) {
        acBody.push_back(char(ac.bits[l]));
        count += ac.bits[l];
    }
    acBody.append(reinterpret_cast<const char*>(ac.huffval), size_t(count));
    jpeg += seg(0xC4, acBody);
    jpeg += seg(0xDA, std::string{1, 1, 0x00, 0, 63, 0});
    // The end-of-block code of the standard AC table: its first symbol of
    // length 4 (1010).
    jpeg_destroy_compress(&info);
    BitWriter data;
    int blocks = ((w + 7) / 8) * ((h + 7) / 8);
    for (int b = 0; b < blocks; ++b) {
        data.Put(fewSizes ? 1 : 11, fewSizes ? 2 : 4);  // size 11
        data.Put(2047, 11);                             // +2047
        data.Put(0x0A, 4);                              // end of block
    }
    data.Flush();
    return jpeg + data.bytes + "\xFF\xD9";
}

TEST_F(KeepTool, BlocksNoBaselineTableCodesAreWrittenAsTheLibraryReadsThem) {
    // -32768, which only arithmetic or progressive coding hold: size 16,
    // for which a Huffman table has no code, once right after the DC and
    // once after a run of 15 zeros.
    std::string arithmetic = FromCoefficients(96, 64, true, [](int bx, int by, JCOEF* c) {
        c[0] = JCOEF(16 * bx - 8 * by);
        if (bx == 10 && by == 6) {
            c[jpeg_natural_order[1]] = -32768;
        }
        if (bx == 2 && by == 7) {
            c[jpeg_natural_order[16]] = -32768;
        }
    });
    const struct {
        const char* name;
        std::string photo;
        const wchar_t* way;
        const char* path;  // how --timings says it was written
    } cases[] = {
        {"arithmetic-coded with -32768, kept", arithmetic, L"--keep-blocks",
         "path: decoded and encoded anew (its blocks hold a value a baseline JPEG cannot code)"},
        {"DC wrapping in 16 bits, spliced", WrappingDcPhoto(256, 64, false), L"",
         "path: the photo's own blocks kept, spliced"},
        // The sizes the text's DCs need are added to the photo's DC table.
        {"DC wrapping in 16 bits, few DC sizes, kept", WrappingDcPhoto(256, 64, true), L"--keep-blocks",
         "path: the photo's own blocks kept, spliced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(L"photo.jpg", c.photo);
        Png photo = Djpeg(L"photo.jpg");  // read cleanly by the library
        Result r = Run(L"--photo photo.jpg " + std::wstring(c.way) +
                       L" --text B --size 16 --at 40,16 --timings --out out.jpg");
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
        Png out = Djpeg(L"out.jpg");  // and the file written too, without a warning
        ASSERT_EQ(out.width, photo.width);
        ASSERT_EQ(out.height, photo.height);
        // Away from the text the picture is the photo as the library
        // reads it: its own blocks where they are kept, else encoded anew.
        RECT box = PlacedAt(r.out);
        Coefficients before, after;
        ASSERT_TRUE(ReadCoefficients(c.photo, &before));
        ASSERT_TRUE(ReadCoefficients(ReadAll(m_folder + L"out.jpg"), &after));
        RECT away = {0, box.bottom + 8, photo.width, photo.height};
        if (strstr(c.path, "spliced")) {
            EXPECT_EQ(CompareBlocks(before, after, box).outsideChanged, 0);
        }
        EXPECT_GT(Psnr(out, photo, away), 30.0);
    }
    // A batch writes such a photo the same way and counts it as encoded anew.
    CreateDirectoryW((m_folder + L"in").c_str(), nullptr);
    WriteBytes(L"in\\arithmetic.jpg", arithmetic);
    Result r = Run(L"--photo in --keep-blocks --text B --size 16 --at 40,16 --out-dir out");
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.out.find("0 photo(s) kept their own JPEG blocks, 1 decoded and encoded anew"), std::string::npos)
        << r.out;
    Png batched = Djpeg(L"out\\arithmetic.jpg");
    EXPECT_EQ(batched.width, 96);
}

TEST_F(KeepTool, TheTablesMadeForTheFileAreTheLibrarysOptimalTables) {
    // A progressive photo's blocks are written with tables made from the
    // file's own symbol counts: the tables the library makes from the same
    // blocks with optimize_coding, restart for restart.
    const Kind progressive = {"progressive 4:2:0", 2, 2, true, false};
    WriteBytes(L"photo.jpg", MakePhoto(progressive, 333, 250));
    Result r = Run(L"--photo photo.jpg --keep-blocks --text Tables --size 40 --at 160,120 --out kept.jpg");
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    std::string kept = ReadAll(m_folder + L"kept.jpg");

    jpeg_decompress_struct src;
    jpeg_compress_struct dst;
    jpeg_error_mgr err;
    src.err = jpeg_std_error(&err);
    dst.err = jpeg_std_error(&err);
    jpeg_create_decompress(&src);
    jpeg_mem_src(&src, reinterpret_cast<const unsigned char*>(kept.data()), static_cast<unsigned long>(kept.size()));
    jpeg_read_header(&src, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&src);
    jpeg_create_compress(&dst);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&dst, &out, &size);
    jpeg_copy_critical_parameters(&src, &dst);
    dst.optimize_coding = TRUE;
    dst.restart_interval = src.restart_interval;
    ASSERT_GT(src.restart_interval, 0u);
    jpeg_write_coefficients(&dst, arrays);
    jpeg_finish_compress(&dst);
    jpeg_destroy_compress(&dst);

    jpeg_decompress_struct again;
    again.err = jpeg_std_error(&err);
    jpeg_create_decompress(&again);
    jpeg_mem_src(&again, out, size);
    jpeg_read_header(&again, TRUE);
    for (int slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const JHUFF_TBL* const ours[2] = {src.dc_huff_tbl_ptrs[slot], src.ac_huff_tbl_ptrs[slot]};
        const JHUFF_TBL* const libraries[2] = {again.dc_huff_tbl_ptrs[slot], again.ac_huff_tbl_ptrs[slot]};
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(ours[k] && libraries[k]);
            EXPECT_EQ(memcmp(ours[k]->bits, libraries[k]->bits, sizeof(ours[k]->bits)), 0) << (k ? "AC" : "DC");
            EXPECT_EQ(memcmp(ours[k]->huffval, libraries[k]->huffval, sizeof(ours[k]->huffval)), 0)
                << (k ? "AC" : "DC");
        }
    }
    jpeg_destroy_decompress(&again);
    jpeg_destroy_decompress(&src);
    free(out);
}

// Whether the entropy-coded data after the one scan header of `jpeg`
// holds restart markers numbered 0 to 7 in turn, one before each interval
// of the DRI segment's MCUs after the first, for `mcus` MCUs in all, and
// then the end of image; `why` says what is wrong.
bool RestartsValid(const std::string& jpeg, int64_t mcus, std::string* why) {
    auto byte = [&](size_t i) { return uint8_t(jpeg[i]); };
    unsigned interval = 0;
    size_t at = 2;
    int scans = 0;
    size_t data = 0;
    while (at + 4 <= jpeg.size() && !data) {
        if (byte(at) != 0xFF) {
            *why = "no marker at byte " + std::to_string(at);
            return false;
        }
        int m = byte(at + 1);
        size_t len = size_t(byte(at + 2)) << 8 | byte(at + 3);
        if (m == 0xDD && len == 4) {
            interval = unsigned(byte(at + 4)) << 8 | byte(at + 5);
        }
        if (m == 0xDA) {
            ++scans;
            data = at + 2 + len;
        }
        at += 2 + len;
    }
    if (!data || interval == 0) {
        *why = data ? "no restart interval" : "no scan";
        return false;
    }
    int64_t expected = (mcus + interval - 1) / interval - 1;
    int64_t seen = 0;
    for (size_t i = data; i + 1 < jpeg.size(); ++i) {
        if (byte(i) != 0xFF || byte(i + 1) == 0x00) {
            continue;
        }
        int m = byte(i + 1);
        if (m == 0xD9) {
            if (seen != expected || i + 2 != jpeg.size()) {
                *why = std::to_string(seen) + " restart markers of " + std::to_string(expected) + ", end of image at " +
                       std::to_string(i) + " of " + std::to_string(jpeg.size());
                return false;
            }
            return scans == 1;
        }
        if (m != 0xD0 + int(seen % 8)) {
            *why = "marker " + std::to_string(m) + " where restart " + std::to_string(seen % 8) + " belongs";
            return false;
        }
        ++seen;
        ++i;
    }
    *why = "no end of image";
    return false;
}

// The library's warnings reading all of `jpeg`'s pixels.
int DecodeWarnings(const std::string& jpeg) {
    jpeg_decompress_struct info;
    JpegErrorTrap trap;
    InstallJpegErrorTrap(reinterpret_cast<j_common_ptr>(&info), &trap);
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&info);
        return 1000;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    std::vector<JSAMPLE> row(size_t(info.output_width) * size_t(info.output_components));
    while (info.output_scanline < info.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&info, &r, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return trap.warnings;
}

TEST_F(KeepTool, AProgressivePhotoKeepsItsBlocksByDefaultWrittenInBandsJoinedByRestarts) {
    // Tall enough for many bands, so the restart numbers wrap; sides that
    // are no whole number of MCUs.
    const int w = 333;
    const int h = 700;
    const Kind kinds[] = {
        {"progressive 4:2:0", 2, 2, true, false},
        {"progressive 4:4:4", 1, 1, true, false},
        {"progressive grey", 1, 1, true, true},
    };
    const struct {
        const char* name;
        const wchar_t* args;
    } places[] = {
        {"corner", L"--gravity south-east --margin 24"},
        {"centre", L"--gravity centre"},
    };
    // Metadata the way out carries: EXIF upright as stored, a comment.
    const std::vector<Segment> segments = {{0xE1, ExifWithOrientation(1)}, {0xFE, "taken at dusk"}};
    for (const Kind& kind : kinds) {
        std::string photo = MakePhoto(kind, w, h, true, segments);
        WriteBytes(L"photo.jpg", photo);
        // The same picture baseline, whose coded data is spliced.
        Kind baselineKind = kind;
        baselineKind.progressive = false;
        WriteBytes(L"baseline.jpg", MakePhoto(baselineKind, w, h, true, segments));
        Coefficients before;
        ASSERT_TRUE(ReadCoefficients(photo, &before));
        Png decoded = Djpeg(L"photo.jpg", false, L"-nosmooth");
        int mcuW = 8 * before.maxH;
        int mcuH = 8 * before.maxV;
        int64_t mcus = int64_t((w + mcuW - 1) / mcuW) * ((h + mcuH - 1) / mcuH);
        for (const auto& place : places) {
            SCOPED_TRACE(std::string(kind.name) + ", " + place.name);
            std::wstring common = L" --text Kept --size 40 " + std::wstring(place.args) + L" --timings";
            Result r = Run(L"--photo photo.jpg" + common + L" --out out.jpg");
            ASSERT_EQ(r.exitCode, 0u) << r.err;
            EXPECT_NE(r.err.find("path: the photo's own blocks kept"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("progressive, written baseline"), std::string::npos) << r.err;
            RECT box = PlacedAt(r.out);
            std::string out = ReadAll(m_folder + L"out.jpg");

            Coefficients after;
            ASSERT_TRUE(ReadCoefficients(out, &after));
            EXPECT_FALSE(after.progressive);
            ASSERT_EQ(after.planes.size(), before.planes.size());
            BlockCount n = CompareBlocks(before, after, box);
            EXPECT_EQ(n.outsideChanged, 0) << "blocks away from the text written again";
            EXPECT_GT(n.insideChanged, 0);

            // Decoded with no smoothing across blocks, every pixel outside
            // the MCUs the text box meets is the photo's own.
            std::string said;
            Png mine = Djpeg(L"out.jpg", false, L"-nosmooth", &said);
            EXPECT_EQ(said, "") << "djpeg warned";
            ASSERT_EQ(mine.width, w);
            ASSERT_EQ(mine.height, h);
            RECT mcuBox = {box.left / mcuW * mcuW, box.top / mcuH * mcuH, (box.right + mcuW - 1) / mcuW * mcuW,
                           (box.bottom + mcuH - 1) / mcuH * mcuH};
            int outsideDiffer = 0;
            int insideDiffer = 0;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    bool inside = x >= mcuBox.left && x < mcuBox.right && y >= mcuBox.top && y < mcuBox.bottom;
                    size_t i = (size_t(y) * w + x) * 3;
                    bool differs = memcmp(&mine.pixels[i], &decoded.pixels[i], 3) != 0;
                    (inside ? insideDiffer : outsideDiffer) += differs;
                }
            }
            EXPECT_EQ(outsideDiffer, 0) << "pixels outside the text's MCUs";
            EXPECT_GT(insideDiffer, 0);
            EXPECT_EQ(DecodeWarnings(out), 0);
            std::string why;
            EXPECT_TRUE(RestartsValid(out, mcus, &why)) << why;

            // The metadata as the splice of the same photo writes it.
            Result spliced = Run(L"--photo baseline.jpg" + common + L" --out baseline-out.jpg");
            ASSERT_EQ(spliced.exitCode, 0u) << spliced.err;
            EXPECT_NE(spliced.err.find("spliced"), std::string::npos) << spliced.err;
            std::vector<Segment> ours = Markers(out);
            std::vector<Segment> splices = Markers(ReadAll(m_folder + L"baseline-out.jpg"));
            ASSERT_EQ(ours.size(), splices.size());
            for (size_t k = 0; k < ours.size(); ++k) {
                EXPECT_EQ(ours[k].marker, splices[k].marker) << "segment " << k;
                EXPECT_TRUE(ours[k].data == splices[k].data) << "segment " << k;
            }
        }
    }
}

}  // namespace
