#include "tests/imaging/TestPhotos.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <zlib.h>

#include <algorithm>

#include "imaging/jpeg/JpegLib.h"
#include "imaging/jpeg/JpegLossless.h"
#include "imaging/jpeg/JpegSplice.h"
#include "imaging/jpeg/JpegWriter.h"
#include "imaging/png/PngWriter.h"

namespace {

// A TIFF block (little-endian) holding only the orientation tag.
std::string ExifWithOrientation(int orientation) {
    const uint8_t tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0,                                // header, IFD at 8
                            1, 0,                                                      // one entry
                            0x12, 0x01, 3, 0, 1, 0, 0, 0, uint8_t(orientation), 0, 0, 0,  // orientation, SHORT
                            0, 0, 0, 0};                                               // no next IFD
    return std::string(reinterpret_cast<const char*>(tiff), sizeof tiff);
}

// The header of an RGB display profile, enough for a reader to tell its
// colour space.
std::string RgbProfile() {
    std::string icc(128, '\0');
    icc[3] = char(128);
    memcpy(&icc[12], "mntr", 4);
    memcpy(&icc[16], "RGB ", 4);
    memcpy(&icc[20], "XYZ ", 4);
    memcpy(&icc[36], "acsp", 4);
    return icc;
}

const char kXmp[] =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Orientation=\"3\"/></rdf:RDF></x:xmpmeta>";

PhotoMeta FullMeta(int orientation) {
    PhotoMeta meta;
    meta.exif = ExifWithOrientation(orientation);
    meta.icc = RgbProfile();
    meta.xmp = kXmp;
    meta.orientation = orientation;
    return meta;
}

std::string Jpeg(const RgbPhoto& photo, int quality, JpegSampling sampling, const PhotoMeta* meta) {
    JpegOptions options;
    options.quality = quality;
    options.sampling = sampling;
    options.threads = 2;
    options.meta = meta;
    std::string out;
    WriteJpeg(photo.rgb.data(), photo.width, photo.height, options, &out);
    return out;
}

std::string Png(const uint8_t* pixels, int width, int height, int channels, const PhotoMeta* meta,
                int bitDepth = 8) {
    PngOptions options;
    options.threads = 2;
    options.meta = meta;
    options.bitDepth = bitDepth;
    std::string out;
    WritePng(pixels, width, height, channels, options, &out);
    return out;
}

// libjpeg's compressor writing into memory; the photo's rows as they are.
struct Compressor {
    jpeg_compress_struct info = {};
    JpegErrorTrap trap;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

}  // namespace

std::string LibjpegFileWith(const RgbPhoto& photo, const LibjpegSettings& settings) {
    Compressor* c = new Compressor();
    std::string out;
    const PhotoMeta* meta = settings.meta;
    // Made before the library runs: its error jump skips destructors.
    const std::string app1 = meta && !meta->exif.empty() ? std::string("Exif\0\0", 6) + meta->exif : std::string();
    InstallJpegErrorTrap(reinterpret_cast<jpeg_common_struct*>(&c->info), &c->trap);
    if (setjmp(c->trap.jump) == 0) {
        jpeg_create_compress(&c->info);
        jpeg_mem_dest(&c->info, &c->buffer, &c->size);
        c->info.image_width = JDIMENSION(photo.width);
        c->info.image_height = JDIMENSION(photo.height);
        c->info.input_components = 3;
        c->info.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c->info);
        jpeg_set_quality(&c->info, settings.quality, TRUE);
        if (settings.grey) {
            jpeg_set_colorspace(&c->info, JCS_GRAYSCALE);
        }
        c->info.comp_info[0].h_samp_factor = settings.h;
        c->info.comp_info[0].v_samp_factor = settings.v;
        c->info.arith_code = settings.arithmetic ? TRUE : FALSE;
        c->info.optimize_coding = settings.optimise ? TRUE : FALSE;
        c->info.restart_interval = unsigned(settings.restartMcus);
        c->info.restart_in_rows = settings.restartMcus ? 0 : settings.restartRows;
        if (settings.progressive) {
            jpeg_simple_progression(&c->info);
        }
        jpeg_start_compress(&c->info, TRUE);
        if (!app1.empty()) {
            jpeg_write_marker(&c->info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                              unsigned(app1.size()));
        }
        if (meta && !meta->icc.empty()) {
            jpeg_write_icc_profile(&c->info, reinterpret_cast<const JOCTET*>(meta->icc.data()),
                                   unsigned(meta->icc.size()));
        }
        while (c->info.next_scanline < c->info.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(photo.rgb.data() + size_t(c->info.next_scanline) * photo.width * 3);
            jpeg_write_scanlines(&c->info, &row, 1);
        }
        jpeg_finish_compress(&c->info);
        out.assign(reinterpret_cast<const char*>(c->buffer), c->size);
    }
    jpeg_destroy_compress(&c->info);
    free(c->buffer);
    delete c;
    return out;
}

std::string LibjpegFile(const RgbPhoto& photo, int quality, bool progressive, bool arithmetic, int restartRows,
                        int h, int v, const PhotoMeta* meta) {
    LibjpegSettings settings;
    settings.quality = quality;
    settings.progressive = progressive;
    settings.arithmetic = arithmetic;
    settings.restartRows = restartRows;
    settings.h = h;
    settings.v = v;
    settings.meta = meta;
    return LibjpegFileWith(photo, settings);
}

std::string LibjpegRestartFile(const RgbPhoto& photo, int quality, int restartMcus, int restartRows, int h, int v,
                               bool grey) {
    LibjpegSettings settings;
    settings.quality = quality;
    settings.restartMcus = restartMcus;
    settings.restartRows = restartRows;
    settings.h = h;
    settings.v = v;
    settings.grey = grey;
    return LibjpegFileWith(photo, settings);
}

std::string LibjpegOptimisedFile(const RgbPhoto& photo, int quality, int h, int v) {
    LibjpegSettings settings;
    settings.quality = quality;
    settings.h = h;
    settings.v = v;
    settings.optimise = true;
    return LibjpegFileWith(photo, settings);
}

TextOverlay MakeOverlay(int width, int height, PhotoRect rect) {
    TextOverlay overlay;
    overlay.rect = rect;
    overlay.width = width;
    overlay.height = height;
    overlay.pixels.assign(size_t(width) * height * 3, 0);
    overlay.alpha.assign(size_t(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            size_t i = size_t(y) * width + x;
            bool margin = x < 2 || y < 2 || x >= width - 2 || y >= height - 2;
            overlay.alpha[i] = margin ? 0 : (x == 2 || y == 2) ? 128 : 255;
            overlay.pixels[i * 3] = uint8_t(250);
            overlay.pixels[i * 3 + 1] = uint8_t(40 + x * 4);
            overlay.pixels[i * 3 + 2] = uint8_t(20 + y * 8);
        }
    }
    return overlay;
}

TextOverlay FuzzOverlay() { return MakeOverlay(30, 14, PhotoRect{-4, -3, 26, 11}); }

bool OpenSmallJpeg(const std::string& jpeg, JpegBlockComposer* composer) {
    return composer->Open(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()).Ok() &&
           int64_t(composer->Width()) * composer->Height() <= (int64_t(1) << 18);
}

namespace {

struct Decompressor {
    jpeg_decompress_struct info = {};
    JpegErrorTrap trap;
    std::vector<uint8_t> row;
    std::vector<std::string> warnings;
};

}  // namespace

bool DecodesCleanly(const std::string& jpeg, std::string* why) {
    Decompressor* d = new Decompressor();
    bool clean = false;
    InstallJpegErrorTrap(reinterpret_cast<jpeg_common_struct*>(&d->info), &d->trap);
    d->trap.warningTexts = &d->warnings;
    if (setjmp(d->trap.jump) == 0) {
        jpeg_create_decompress(&d->info);
        jpeg_mem_src(&d->info, reinterpret_cast<const unsigned char*>(jpeg.data()), (unsigned long)jpeg.size());
        jpeg_read_header(&d->info, TRUE);
        jpeg_start_decompress(&d->info);
        d->row.resize(size_t(d->info.output_width) * d->info.output_components);
        while (d->info.output_scanline < d->info.output_height) {
            JSAMPROW row = d->row.data();
            jpeg_read_scanlines(&d->info, &row, 1);
        }
        jpeg_finish_decompress(&d->info);
        clean = d->trap.warnings == 0;
    }
    if (!clean) {
        *why = d->trap.code ? std::string(d->trap.message)
                            : std::to_string(d->trap.warnings) + " warning(s), the first: " +
                                  (d->warnings.empty() ? std::string() : d->warnings[0]);
    }
    jpeg_destroy_decompress(&d->info);
    delete d;
    return clean;
}

bool ReadBlocks(const std::string& jpeg, std::vector<PlaneBlocks>* planes, int* maxH, int* maxV) {
    Decompressor* d = new Decompressor();
    bool read = false;
    planes->clear();
    InstallJpegErrorTrap(reinterpret_cast<jpeg_common_struct*>(&d->info), &d->trap);
    if (setjmp(d->trap.jump) == 0) {
        jpeg_create_decompress(&d->info);
        jpeg_mem_src(&d->info, reinterpret_cast<const unsigned char*>(jpeg.data()), (unsigned long)jpeg.size());
        jpeg_read_header(&d->info, TRUE);
        jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d->info);
        *maxH = d->info.max_h_samp_factor;
        *maxV = d->info.max_v_samp_factor;
        planes->resize(size_t(d->info.num_components));
        for (int c = 0; c < d->info.num_components; ++c) {
            jpeg_component_info* comp = &d->info.comp_info[c];
            PlaneBlocks& plane = (*planes)[size_t(c)];
            plane.widthInBlocks = int(comp->width_in_blocks);
            plane.heightInBlocks = int(comp->height_in_blocks);
            plane.h = comp->h_samp_factor;
            plane.v = comp->v_samp_factor;
            plane.coef.resize(size_t(plane.widthInBlocks) * plane.heightInBlocks * 64);
            for (JDIMENSION by = 0; by < comp->height_in_blocks; ++by) {
                JBLOCKARRAY rows = (*d->info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d->info),
                                                                      arrays[c], by, 1, FALSE);
                memcpy(&plane.coef[size_t(by) * plane.widthInBlocks * 64], rows[0],
                       size_t(plane.widthInBlocks) * sizeof(JBLOCK));
            }
        }
        jpeg_finish_decompress(&d->info);
        read = d->trap.warnings == 0;
    }
    jpeg_destroy_decompress(&d->info);
    delete d;
    return read;
}

std::string KeptBlocksDiffer(const std::string& photo, const std::string& written, const TextOverlay& overlay,
                             int anchorX, int anchorY) {
    std::vector<PlaneBlocks> before;
    std::vector<PlaneBlocks> after;
    int maxH = 1;
    int maxV = 1;
    int writtenH = 1;
    int writtenV = 1;
    std::string why;
    if (!ReadBlocks(photo, &before, &maxH, &maxV) || !DecodesCleanly(photo, &why)) {
        return std::string();  // a photo libjpeg does not read cleanly has no blocks to hold the file to
    }
    if (!DecodesCleanly(written, &why)) {
        return "the written file does not decode cleanly: " + why;
    }
    if (!ReadBlocks(written, &after, &writtenH, &writtenV)) {
        return "the written file's blocks cannot be read";
    }
    if (before.size() != after.size() || maxH != writtenH || maxV != writtenV) {
        return "the written file has other planes or sampling";
    }
    // The text's visible pixels, widened by an MCU on each side: every
    // block outside must be the photo's own.
    int64_t x0 = 0;
    int64_t y0 = 0;
    int64_t x1 = 0;
    int64_t y1 = 0;
    int width = before[0].widthInBlocks * 8 * maxH / std::max(1, before[0].h);
    int height = before[0].heightInBlocks * 8 * maxV / std::max(1, before[0].v);
    bool text = VisibleTextBounds(overlay, int64_t(anchorX) + overlay.rect.left, int64_t(anchorY) + overlay.rect.top,
                                  width, height, &x0, &y0, &x1, &y1);
    x0 -= 8 * maxH;
    y0 -= 8 * maxV;
    x1 += 8 * maxH;
    y1 += 8 * maxV;
    for (size_t c = 0; c < before.size(); ++c) {
        const PlaneBlocks& a = before[c];
        const PlaneBlocks& b = after[c];
        if (a.widthInBlocks != b.widthInBlocks || a.heightInBlocks != b.heightInBlocks) {
            return "plane " + std::to_string(c) + " has another size in blocks";
        }
        // A block's width and height in pixels of the picture.
        int64_t bw = 8 * maxH / std::max(1, a.h);
        int64_t bh = 8 * maxV / std::max(1, a.v);
        for (int by = 0; by < a.heightInBlocks; ++by) {
            for (int bx = 0; bx < a.widthInBlocks; ++bx) {
                bool near = text && bx * bw < x1 && (bx + 1) * bw > x0 && by * bh < y1 && (by + 1) * bh > y0;
                size_t at = (size_t(by) * a.widthInBlocks + bx) * 64;
                if (!near && memcmp(&a.coef[at], &b.coef[at], 64 * sizeof(int16_t)) != 0) {
                    return "block (" + std::to_string(bx) + ", " + std::to_string(by) + ") of plane " +
                           std::to_string(c) + " away from the text changed";
                }
            }
        }
    }
    return std::string();
}

std::vector<TestPhoto> MakeTestPhotos() {
    std::vector<TestPhoto> photos;
    RgbPhoto photo = MakeSamplePhoto(96, 64);
    RgbPhoto odd = MakeSamplePhoto(37, 29);  // not a whole number of MCUs
    PhotoMeta meta = FullMeta(6);
    photos.push_back({"baseline-420.jpg", Jpeg(photo, 85, {2, 2}, nullptr)});
    photos.push_back({"baseline-444-meta.jpg", Jpeg(photo, 95, {1, 1}, &meta)});
    photos.push_back({"baseline-422-odd.jpg", Jpeg(odd, 75, {2, 1}, nullptr)});
    photos.push_back({"libjpeg-420.jpg", LibjpegFile(photo, 90, false, false, 0, 2, 2, &meta)});
    photos.push_back({"libjpeg-odd-444.jpg", LibjpegFile(odd, 60, false, false, 0, 1, 1, nullptr)});
    photos.push_back({"progressive.jpg", LibjpegFile(photo, 85, true, false, 0, 2, 2, &meta)});
    photos.push_back({"arithmetic.jpg", LibjpegFile(photo, 85, false, true, 0, 2, 2, nullptr)});
    photos.push_back({"restarts.jpg", LibjpegFile(photo, 85, false, false, 1, 2, 2, nullptr)});
    // Restart intervals that are no whole number of rows, and of one MCU.
    photos.push_back({"restarts-7-444-odd.jpg", LibjpegRestartFile(odd, 80, 7, 0, 1, 1, false)});
    photos.push_back({"restarts-3-420-odd.jpg", LibjpegRestartFile(odd, 90, 3, 0, 2, 2, false)});
    photos.push_back({"restarts-1-grey.jpg", LibjpegRestartFile(photo, 85, 1, 0, 1, 1, true)});
    // Huffman tables made for the photo, which lack codes a text needs.
    photos.push_back({"optimised-420.jpg", LibjpegOptimisedFile(photo, 75, 2, 2)});
    photos.push_back({"optimised-444-odd.jpg", LibjpegOptimisedFile(odd, 90, 1, 1)});
    photos.push_back({"optimised-420-q40.jpg", LibjpegOptimisedFile(photo, 40, 2, 2)});
    // Grey, as libjpeg writes it from one plane.
    {
        std::vector<uint8_t> grey(size_t(photo.width) * photo.height);
        for (size_t i = 0; i < grey.size(); ++i) {
            grey[i] = photo.rgb[i * 3 + 1];
        }
        photos.push_back({"grey.png", Png(grey.data(), photo.width, photo.height, 1, &meta)});
    }
    photos.push_back({"rgb-meta.png", Png(photo.rgb.data(), photo.width, photo.height, 3, &meta)});
    {
        std::vector<uint8_t> rgba(size_t(odd.width) * odd.height * 4);
        for (size_t i = 0; i < size_t(odd.width) * odd.height; ++i) {
            memcpy(&rgba[i * 4], &odd.rgb[i * 3], 3);
            rgba[i * 4 + 3] = uint8_t(i * 7);
        }
        photos.push_back({"rgba-odd.png", Png(rgba.data(), odd.width, odd.height, 4, nullptr)});
    }
    // 16 bits a sample: grey, grey and alpha, RGB (on its side), RGBA.
    photos.push_back({"grey16.png", Png(DeepSamples(photo.width, photo.height, 1).data(), photo.width, photo.height,
                                        1, nullptr, 16)});
    photos.push_back({"grey-alpha16-odd.png",
                      Png(DeepSamples(odd.width, odd.height, 2).data(), odd.width, odd.height, 2, nullptr, 16)});
    photos.push_back({"rgb16-meta.png", Png(DeepSamples(photo.width, photo.height, 3).data(), photo.width,
                                            photo.height, 3, &meta, 16)});
    photos.push_back({"rgba16-odd.png",
                      Png(DeepSamples(odd.width, odd.height, 4).data(), odd.width, odd.height, 4, nullptr, 16)});
    return photos;
}

namespace {

std::string PngChunkBytes(const char* type, const std::string& data) {
    std::string body = std::string(type, 4) + data;
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    uint32_t n = uint32_t(data.size());
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + body +
           std::string{char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
}

std::string JpegSegmentBytes(int marker, const std::string& payload) {
    size_t length = payload.size() + 2;
    return std::string{char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)} + payload;
}

// ImageMagick's text of a raw profile: its name, its length, its bytes in hex.
std::string RawProfileText(const char* name, const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text = std::string("\n") + name + "\n" + std::to_string(bytes.size()) + "\n";
    for (size_t k = 0; k < bytes.size(); ++k) {
        text += kHex[uint8_t(bytes[k]) >> 4];
        text += kHex[uint8_t(bytes[k]) & 15];
        if (k % 36 == 35) {
            text += '\n';
        }
    }
    return text + "\n";
}

std::string Deflated(const std::string& text) {
    uLongf packed = compressBound(uLong(text.size()));
    std::string z(packed, '\0');
    compress2(reinterpret_cast<Bytef*>(&z[0]), &packed, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9);
    z.resize(packed);
    return z;
}

// Files of metadata where other tools put it, for the fuzzers to start
// from: raw-profile text chunks of every kind in a PNG; a JPEG with an
// XMP packet after junk bytes, two APP13 segments and a profile after the
// frame header; a progressive JPEG with a profile between its scans; a
// 1-bit grey PNG whose tRNS value has bits above its depth.
std::vector<TestPhoto> MetaSeedPhotos() {
    std::vector<TestPhoto> seeds;
    RgbPhoto photo = MakeSamplePhoto(32, 16);
    std::string png = Png(photo.rgb.data(), photo.width, photo.height, 3, nullptr);
    size_t idat = png.find("IDAT") - 4;
    std::string exif = std::string("Exif\0\0", 6) + ExifWithOrientation(3);
    std::string iim = std::string("\x1c\x02\x50\0\x03Ana", 8);
    std::string chunks =
        PngChunkBytes("zTXt", std::string("Raw profile type exif\0\0", 23) + Deflated(RawProfileText("exif", exif))) +
        PngChunkBytes("tEXt", std::string("Raw profile type iptc\0", 22) + RawProfileText("iptc", iim)) +
        PngChunkBytes("iTXt", std::string("Raw profile type xmp\0\0\0\0\0", 25) + RawProfileText("xmp", kXmp)) +
        PngChunkBytes("zTXt", std::string("Raw profile type icc\0\0", 22) + Deflated(RawProfileText("icc", RgbProfile())));
    seeds.push_back({"raw-profiles.png", png.substr(0, idat) + chunks + png.substr(idat)});
    std::string jpeg = LibjpegFile(photo, 80, false, false, 0, 2, 2, nullptr);
    size_t sof = jpeg.find("\xFF\xC0");
    size_t afterSof = sof + 2 + (uint8_t(jpeg[sof + 2]) << 8 | uint8_t(jpeg[sof + 3]));
    std::string ps("Photoshop 3.0\0" "8BIM\x04\x04\0\0\0\0\0\x08", 26);
    std::string head = JpegSegmentBytes(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0\0\x01 ", 32) + kXmp) +
                       JpegSegmentBytes(0xED, ps + iim) + JpegSegmentBytes(0xED, ps + iim);
    std::string profile = JpegSegmentBytes(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + RgbProfile());
    seeds.push_back({"segments.jpg", jpeg.substr(0, sof) + head + jpeg.substr(sof, afterSof - sof) + profile +
                                         jpeg.substr(afterSof)});
    std::string progressive = LibjpegFile(photo, 80, true, false, 0, 2, 2, nullptr);
    size_t second = progressive.find("\xFF\xDA", progressive.find("\xFF\xDA") + 2);
    if (second != std::string::npos) {
        seeds.push_back({"profile-between-scans.jpg", progressive.substr(0, second) + profile + progressive.substr(second)});
    }
    std::string ihdr("\0\0\0\x10\0\0\0\x02\x01\0\0\0\0", 13);  // 16x2, 1-bit grey
    std::string rows("\0\x00\xFF\0\x00\xFF", 6);
    seeds.push_back({"grey-1bit-trns.png", std::string("\x89PNG\r\n\x1a\n", 8) + PngChunkBytes("IHDR", ihdr) +
                                               PngChunkBytes("tRNS", std::string("\0\xFF", 2)) +
                                               PngChunkBytes("IDAT", Deflated(rows)) + PngChunkBytes("IEND", "")});
    return seeds;
}

}  // namespace

std::vector<uint8_t> DeepSamples(int width, int height, int channels) {
    std::vector<uint8_t> out(size_t(width) * size_t(height) * size_t(channels) * 2);
    for (size_t i = 0; i < out.size() / 2; ++i) {
        // Every high and low byte, the alpha never 0.
        uint16_t v = uint16_t(i * 2741u + (i % size_t(channels)) * 19001u);
        if (channels % 2 == 0 && i % size_t(channels) == size_t(channels) - 1) {
            v |= 0x0400;
        }
        out[i * 2] = uint8_t(v >> 8);
        out[i * 2 + 1] = uint8_t(v);
    }
    return out;
}

bool WriteCorpus(const std::string& folder) {
    std::vector<TestPhoto> photos = MakeTestPhotos();
    for (TestPhoto& seed : MetaSeedPhotos()) {
        photos.push_back(std::move(seed));
    }
    for (const TestPhoto& photo : photos) {
        std::string path = folder + "/" + photo.name;
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) {
            return false;
        }
        bool written = fwrite(photo.bytes.data(), 1, photo.bytes.size(), f) == photo.bytes.size();
        written = fclose(f) == 0 && written;
        if (!written) {
            return false;
        }
    }
    return true;
}
