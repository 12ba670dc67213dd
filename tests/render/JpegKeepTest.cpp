// A JPEG photo written as JPEG with --keep-blocks keeps its own blocks:
// read back through the coefficients, every block away from the text is
// the photo's own bit for bit, for every sampling and progressive photos;
// the blocks under the text show it as well as a full re-encode at the
// photo's quality does; the photo's tables, sampling and markers are kept;
// without it, and for photos of other kinds, the full way is taken (said);
// a batch makes the same choice per photo.
#include "tests/render/ToolFixture.h"

#include <setjmp.h>

#include "hosttools/common/JpegLib.h"
#include "hosttools/common/PhotoMeta.h"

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
};

struct Segment {
    int marker;
    std::string data;
};

// The photo as the library writes it at quality 90, with `segments` after
// the JFIF header (`jfif`) or right after the start of image.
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
    jpeg_set_quality(&info, 90, TRUE);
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
    {"progressive 4:2:0", 2, 2, true, false},
    {"progressive 4:4:4", 1, 1, true, false},
    {"grey", 1, 1, false, true},
    {"4:2:0, optimised tables", 2, 2, false, false, true},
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
            RECT box = PlacedAt(r.out);
            // The composed pixels (the photo decoded, the text on it), and
            // the full way at the photo's own quality and sampling.
            ASSERT_EQ(Run(common + L" --out composed.png").exitCode, 0u);
            ASSERT_EQ(Run(common + L" --quality 90 --subsampling keep --out full.jpg").exitCode, 0u);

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
            EXPECT_GE(keptPsnr, fullPsnr - 0.2) << "under the text";
            // The text is there: under it the output is far from the photo.
            EXPECT_LT(Psnr(mine, decoded, box), keptPsnr - 10);
            // The text adds its own detail; the rest costs what it did.
            EXPECT_LE(kept.size(), ReadAll(m_folder + L"full.jpg").size());
            // A progressive photo written back as baseline costs a few per
            // cent more.
            if (!place.whole) {
                EXPECT_LE(kept.size(), photo.size() * (kind.progressive ? 110 : 105) / 100);
            }
        }
    }
}

TEST_F(KeepTool, TheOtherWaysAreTakenWhenAskedForOrNeededAndSaid) {
    const Kind k420 = {"4:2:0", 2, 2, false, false};
    WriteBytes(L"photo.jpg", MakePhoto(k420, 160, 96));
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
        {L"--photo photo.jpg", false, nullptr},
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
        size_t note = r.err.find("note: ");
        if (c.note) {
            EXPECT_EQ(note, r.err.find("note: 'cmyk.jpg': " + std::string(c.note))) << r.err;
            EXPECT_EQ(r.err.find("note: ", note + 1), std::string::npos) << "said more than once: " << r.err;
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
    Result r = Run(L"--photo in --keep-blocks --text B --size 20 --at 30,30 --format jpg --threads 3 --out-dir out");
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.out.find("2 photo(s) kept their own JPEG blocks, 1 decoded and encoded anew"), std::string::npos)
        << r.out;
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

}  // namespace
