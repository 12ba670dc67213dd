#include "hosttools/common/JpegWriter.h"

#include <windows.h>
#include <emmintrin.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "hosttools/common/WorkPool.h"

// A baseline JPEG encoder (JFIF colour, the standard Huffman tables of the
// JPEG standard's annex K, quantisation tables scaled by quality as libjpeg
// does), written for speed: colour conversion and the float AAN transform
// per block, then Huffman codes into a 32-bit bit buffer. The picture is
// cut into bands of MCU rows that are encoded on several threads and
// joined with restart markers.

namespace {

// MCU rows per band: restart intervals of this many rows cost a few bytes
// each and give every core several bands of a large photo.
const int kBandMcuRows = 8;

const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The example tables of annex K, in natural (row by row) order.
const uint8_t kLumaQuant[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint8_t kChromaQuant[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

const uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Code and length for each symbol of a table.
struct Huffman {
    uint16_t code[256];
    uint8_t size[256];
};

void BuildHuffman(const uint8_t bits[16], const uint8_t* values, Huffman* h) {
    memset(h, 0, sizeof(*h));
    unsigned code = 0;
    int k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < bits[length - 1]; ++i, ++k) {
            h->code[values[k]] = uint16_t(code++);
            h->size[values[k]] = uint8_t(length);
        }
        code <<= 1;
    }
}

// What every band shares: tables for the chosen quality.
struct Tables {
    uint8_t quant[2][64];  // natural order
    float divisor[2][64];  // natural order: 1 / (quant * AAN scale * 8)
    Huffman dc[2];
    Huffman ac[2];
    bool subsample;        // 4:2:0 when true, else 4:4:4
};

void MakeTables(int quality, Tables* t) {
    int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    static const double kAan[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                   1.0, 0.785694958, 0.541196100, 0.275899379};
    for (int i = 0; i < 64; ++i) {
        const uint8_t* base[2] = {kLumaQuant, kChromaQuant};
        for (int c = 0; c < 2; ++c) {
            int q = (base[c][i] * scale + 50) / 100;
            q = std::min(255, std::max(1, q));
            t->quant[c][i] = uint8_t(q);
            t->divisor[c][i] = float(1.0 / (q * kAan[i / 8] * kAan[i % 8] * 8.0));
        }
    }
    BuildHuffman(kDcLumaBits, kDcValues, &t->dc[0]);
    BuildHuffman(kDcChromaBits, kDcValues, &t->dc[1]);
    BuildHuffman(kAcLumaBits, kAcLumaValues, &t->ac[0]);
    BuildHuffman(kAcChromaBits, kAcChromaValues, &t->ac[1]);
    // Above 90 the colour keeps its full resolution, as photographers
    // asking for a high quality expect (and ImageMagick does).
    t->subsample = quality <= 90;
}

// The float AAN forward transform of one 8x8 block, in place (libjpeg's
// jfdctflt.c arrangement); the result is scaled by the AAN factors * 8,
// which the divisors take out.
void ForwardDct(float* d) {
    for (int pass = 0; pass < 2; ++pass) {
        int step = pass == 0 ? 1 : 8;  // rows, then columns
        int next = pass == 0 ? 8 : 1;
        for (int i = 0; i < 8; ++i) {
            float* p = d + i * next;
            float t0 = p[0] + p[7 * step], t7 = p[0] - p[7 * step];
            float t1 = p[step] + p[6 * step], t6 = p[step] - p[6 * step];
            float t2 = p[2 * step] + p[5 * step], t5 = p[2 * step] - p[5 * step];
            float t3 = p[3 * step] + p[4 * step], t4 = p[3 * step] - p[4 * step];
            float t10 = t0 + t3, t13 = t0 - t3;
            float t11 = t1 + t2, t12 = t1 - t2;
            p[0] = t10 + t11;
            p[4 * step] = t10 - t11;
            float z1 = (t12 + t13) * 0.707106781f;
            p[2 * step] = t13 + z1;
            p[6 * step] = t13 - z1;
            t10 = t4 + t5;
            t11 = t5 + t6;
            t12 = t6 + t7;
            float z5 = (t10 - t12) * 0.382683433f;
            float z2 = 0.541196100f * t10 + z5;
            float z4 = 1.306562965f * t12 + z5;
            float z3 = t11 * 0.707106781f;
            float z11 = t7 + z3, z13 = t7 - z3;
            p[5 * step] = z13 + z2;
            p[3 * step] = z13 - z2;
            p[step] = z11 + z4;
            p[7 * step] = z11 - z4;
        }
    }
}

// Entropy-coded bytes of one band, with 0xFF followed by a stuffed 0;
// gathered in a small buffer and appended to the band's bytes in blocks.
class BitWriter {
public:
    explicit BitWriter(std::string* out) : m_out(out) {}
    void Put(unsigned code, int size) {
        m_bits = (m_bits << size) | (code & ((1u << size) - 1));
        m_count += size;
        while (m_count >= 8) {
            m_count -= 8;
            uint8_t byte = uint8_t(m_bits >> m_count);
            m_buffer[m_used++] = char(byte);
            if (byte == 0xFF) {
                m_buffer[m_used++] = '\0';
            }
        }
        if (m_used > sizeof(m_buffer) - 16) {
            Drain();
        }
    }
    // Pads the last byte with 1 bits, as the end of a segment wants.
    void Flush() {
        if (m_count > 0) {
            Put(0x7F, 8 - m_count);
        }
        Drain();
    }

private:
    void Drain() {
        m_out->append(m_buffer, m_used);
        m_used = 0;
    }
    std::string* m_out;
    uint32_t m_bits = 0;
    int m_count = 0;
    size_t m_used = 0;
    char m_buffer[4096];
};

inline int Magnitude(int v) {
    unsigned a = unsigned(v < 0 ? -v : v);
    return a == 0 ? 0 : 32 - __builtin_clz(a);
}

// Transforms, quantises and codes one block; `dc` is the component's
// predictor.
void EncodeBlock(float* block, int table, const Tables& t, int* dc, BitWriter* w) {
    ForwardDct(block);
    // Quantised in natural order four at a time (rounded to nearest), then
    // read out in zigzag order.
    alignas(16) int natural[64];
    const float* divisor = t.divisor[table];
    for (int i = 0; i < 64; i += 4) {
        __m128 v = _mm_mul_ps(_mm_loadu_ps(block + i), _mm_loadu_ps(divisor + i));
        _mm_store_si128(reinterpret_cast<__m128i*>(natural + i), _mm_cvtps_epi32(v));
    }
    int q[64];
    uint32_t nonzero[2] = {0, 0};  // bit i: zigzag coefficient i is not 0
    for (int i = 0; i < 64; ++i) {
        int v = natural[kZigzag[i]];
        q[i] = v;
        nonzero[i >> 5] |= uint32_t(v != 0) << (i & 31);
    }
    const Huffman& dcTable = t.dc[table];
    const Huffman& acTable = t.ac[table];
    int diff = q[0] - *dc;
    *dc = q[0];
    int n = Magnitude(diff);
    w->Put(dcTable.code[n], dcTable.size[n]);
    if (n) {
        w->Put(unsigned(diff < 0 ? diff - 1 : diff), n);
    }
    nonzero[0] &= ~1u;
    int previous = 0;  // zigzag index of the last coded coefficient
    for (int half = 0; half < 2; ++half) {
        uint32_t bits = nonzero[half];
        while (bits) {
            int i = half * 32 + __builtin_ctz(bits);
            bits &= bits - 1;
            int run = i - previous - 1;
            while (run >= 16) {
                w->Put(acTable.code[0xF0], acTable.size[0xF0]);
                run -= 16;
            }
            int v = q[i];
            int m = Magnitude(v);
            int symbol = run << 4 | m;
            w->Put(acTable.code[symbol], acTable.size[symbol]);
            w->Put(unsigned(v < 0 ? v - 1 : v), m);
            previous = i;
        }
    }
    if (previous < 63) {
        w->Put(acTable.code[0x00], acTable.size[0x00]);
    }
}

// Encodes rows [y0, y1) (whole MCU rows, the last band possibly short) of
// the picture into `out`, the predictors starting at 0.
void EncodeBand(const uint8_t* rgb, int width, int height, int y0, int y1, const Tables& t, std::string* out) {
    BitWriter w(out);
    int dc[3] = {0, 0, 0};
    int mcu = t.subsample ? 16 : 8;
    size_t stride = size_t(width) * 3;
    // Y, Cb and Cr of one MCU, level-shifted, row by row.
    float y[16 * 16], cb[16 * 16], cr[16 * 16];
    float block[64];
    for (int my = y0; my < y1; my += mcu) {
        for (int mx = 0; mx < width; mx += mcu) {
            for (int r = 0; r < mcu; ++r) {
                int sy = std::min(my + r, height - 1);
                const uint8_t* row = rgb + size_t(sy) * stride;
                for (int c = 0; c < mcu; ++c) {
                    int sx = std::min(mx + c, width - 1);
                    const uint8_t* p = row + size_t(sx) * 3;
                    float R = p[0], G = p[1], B = p[2];
                    int i = r * mcu + c;
                    y[i] = 0.299f * R + 0.587f * G + 0.114f * B - 128.0f;
                    cb[i] = -0.168736f * R - 0.331264f * G + 0.5f * B;
                    cr[i] = 0.5f * R - 0.418688f * G - 0.081312f * B;
                }
            }
            if (!t.subsample) {
                memcpy(block, y, sizeof(block));
                EncodeBlock(block, 0, t, &dc[0], &w);
                memcpy(block, cb, sizeof(block));
                EncodeBlock(block, 1, t, &dc[1], &w);
                memcpy(block, cr, sizeof(block));
                EncodeBlock(block, 1, t, &dc[2], &w);
                continue;
            }
            for (int b = 0; b < 4; ++b) {
                int ox = (b & 1) * 8;
                int oy = (b >> 1) * 8;
                for (int r = 0; r < 8; ++r) {
                    memcpy(block + r * 8, y + (oy + r) * 16 + ox, 8 * sizeof(float));
                }
                EncodeBlock(block, 0, t, &dc[0], &w);
            }
            for (int k = 0; k < 2; ++k) {
                const float* plane = k == 0 ? cb : cr;
                for (int r = 0; r < 8; ++r) {
                    for (int c = 0; c < 8; ++c) {
                        const float* p = plane + (2 * r) * 16 + 2 * c;
                        block[r * 8 + c] = (p[0] + p[1] + p[16] + p[17]) * 0.25f;
                    }
                }
                EncodeBlock(block, 1, t, &dc[1 + k], &w);
            }
        }
    }
    w.Flush();
}

void PutSegment(std::string* out, uint8_t marker, const std::string& head, const char* data, size_t size) {
    size_t length = 2 + head.size() + size;
    char m[4] = {char(0xFF), char(marker), char(length >> 8), char(length)};
    out->append(m, 4);
    out->append(head);
    out->append(data, size);
}

// APP1 with the EXIF block (orientation reset to 1: the pixels are
// upright), APP2 segments with the profile. A block too large for one APP1
// segment is left out.
void PutMeta(std::string* out, const PhotoMeta& meta) {
    if (!meta.exif.empty() && meta.exif.size() + 8 <= 65535) {
        std::string exif = meta.exif;
        SetExifOrientation(&exif, 1);
        PutSegment(out, 0xE1, std::string("Exif\0\0", 6), exif.data(), exif.size());
    }
    if (!meta.icc.empty()) {
        const size_t part = 65519;  // 65535 less length, signature, sequence and count
        size_t parts = (meta.icc.size() + part - 1) / part;
        if (parts <= 255) {
            for (size_t k = 0; k < parts; ++k) {
                std::string head("ICC_PROFILE\0", 12);
                head.push_back(char(k + 1));
                head.push_back(char(parts));
                size_t from = k * part;
                PutSegment(out, 0xE2, head, meta.icc.data() + from, std::min(part, meta.icc.size() - from));
            }
        }
    }
}

void PutHuffmanTable(std::string* out, int tableClass, int id, const uint8_t bits[16], const uint8_t* values,
                     int count) {
    std::string body;
    body.push_back(char(tableClass << 4 | id));
    body.append(reinterpret_cast<const char*>(bits), 16);
    body.append(reinterpret_cast<const char*>(values), size_t(count));
    PutSegment(out, 0xC4, std::string(), body.data(), body.size());
}

}  // namespace

std::string WriteJpeg(const uint8_t* rgb, int width, int height, const JpegOptions& options) {
    if (!rgb || width <= 0 || height <= 0 || width > 65535 || height > 65535 || options.quality < 1 ||
        options.quality > 100) {
        return std::string();
    }
    Tables tables;
    MakeTables(options.quality, &tables);
    int mcu = tables.subsample ? 16 : 8;
    int mcusPerRow = (width + mcu - 1) / mcu;
    int bandMcuRows = std::max(1, std::min(kBandMcuRows, 65535 / mcusPerRow));
    int bandRows = bandMcuRows * mcu;
    int bands = (height + bandRows - 1) / bandRows;
    std::vector<std::string> parts;
    std::string jpeg;
    try {
        parts.resize(size_t(bands));
        volatile LONG failed = 0;
        ParallelFor(bands, options.threads, [&](int b) {
            int y0 = b * bandRows;
            int y1 = std::min(height, y0 + bandRows);
            try {
                parts[size_t(b)].reserve(size_t(width) * size_t(y1 - y0));
                EncodeBand(rgb, width, height, y0, y1, tables, &parts[size_t(b)]);
            } catch (...) {
                InterlockedExchange(&failed, 1);
            }
        });
        if (failed) {
            return std::string();
        }
        size_t total = 0;
        for (const std::string& p : parts) {
            total += p.size() + 2;
        }
        jpeg.reserve(total + 1024 + (options.meta ? options.meta->exif.size() + options.meta->icc.size() : 0));
        const char soi[2] = {char(0xFF), char(0xD8)};
        jpeg.append(soi, 2);
        static const char kJfif[] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
        PutSegment(&jpeg, 0xE0, std::string(), kJfif, sizeof(kJfif));
        if (options.meta) {
            PutMeta(&jpeg, *options.meta);
        }
        for (int c = 0; c < 2; ++c) {
            std::string body(1, char(c));
            for (int i = 0; i < 64; ++i) {
                body.push_back(char(tables.quant[c][kZigzag[i]]));
            }
            PutSegment(&jpeg, 0xDB, std::string(), body.data(), body.size());
        }
        const char sof[15] = {8, char(height >> 8), char(height), char(width >> 8), char(width), 3,
                              1, char(tables.subsample ? 0x22 : 0x11), 0, 2, 0x11, 1, 3, 0x11, 1};
        PutSegment(&jpeg, 0xC0, std::string(), sof, sizeof(sof));
        PutHuffmanTable(&jpeg, 0, 0, kDcLumaBits, kDcValues, 12);
        PutHuffmanTable(&jpeg, 1, 0, kAcLumaBits, kAcLumaValues, 162);
        PutHuffmanTable(&jpeg, 0, 1, kDcChromaBits, kDcValues, 12);
        PutHuffmanTable(&jpeg, 1, 1, kAcChromaBits, kAcChromaValues, 162);
        int interval = bandMcuRows * mcusPerRow;
        const char dri[2] = {char(interval >> 8), char(interval)};
        PutSegment(&jpeg, 0xDD, std::string(), dri, 2);
        const char sos[10] = {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
        PutSegment(&jpeg, 0xDA, std::string(), sos, sizeof(sos));
        for (size_t b = 0; b < parts.size(); ++b) {
            if (b > 0) {
                const char rst[2] = {char(0xFF), char(0xD0 + (b - 1) % 8)};
                jpeg.append(rst, 2);
            }
            jpeg += parts[b];
            std::string().swap(parts[b]);
        }
        const char eoi[2] = {char(0xFF), char(0xD9)};
        jpeg.append(eoi, 2);
    } catch (...) {
        return std::string();
    }
    return jpeg;
}
