#include "imaging/png/PngWriter.h"

#include <emmintrin.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "imaging/core/WorkPool.h"
#include "imaging/meta/MetaWriter.h"

namespace {

// Raw bytes per band: run-length matches lose nothing at a band's edge, and
// blocks this size stay below the heap's large-block limit, so the buffers
// of one band are reused for the next instead of being mapped anew.
const size_t kBandBytes = size_t(256) << 10;

void PutBe32(std::string* out, uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out->append(b, 4);
}

// Appends a chunk: length, type, data, CRC over type and data.
void PutChunk(std::string* out, const char type[4], const void* data, size_t size) {
    PutBe32(out, static_cast<uint32_t>(size));
    size_t at = out->size();
    out->append(type, 4);
    out->append(static_cast<const char*>(data), size);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out->data() + at), static_cast<uInt>(size + 4));
    PutBe32(out, static_cast<uint32_t>(crc));
}

inline int Paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = p > a ? p - a : a - p;
    int pb = p > b ? p - b : b - p;
    int pc = p > c ? p - c : c - p;
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// The cost of a filtered row as the usual heuristic sees it: the sum of
// the bytes taken as signed, so rows of small differences win.
unsigned RowCost(const uint8_t* d, size_t bytes) {
    size_t i = 0;
    __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (; i + 16 <= bytes; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        // |v| as a signed byte is min(v, 256 - v) taken unsigned.
        __m128i magnitude = _mm_min_epu8(v, _mm_sub_epi8(zero, v));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(magnitude, zero));
    }
    unsigned total = unsigned(_mm_cvtsi128_si32(sum)) + unsigned(_mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
    for (; i < bytes; ++i) {
        int v = int8_t(d[i]);
        total += unsigned(v < 0 ? -v : v);
    }
    return total;
}

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The Paeth predictor of eight 16-bit lanes.
inline __m128i PaethLanes(__m128i a, __m128i b, __m128i c) {
    __m128i zero = _mm_setzero_si128();
    __m128i bc = _mm_sub_epi16(b, c);
    __m128i ac = _mm_sub_epi16(a, c);
    __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));  // |p - a|
    __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));  // |p - b|
    __m128i sum = _mm_add_epi16(bc, ac);
    __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));  // |p - c|
    __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    __m128i useC = _mm_cmpgt_epi16(pb, pc);
    __m128i bOrC = _mm_or_si128(_mm_and_si128(useC, c), _mm_andnot_si128(useC, b));
    return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}

// One filtered row into `out` (filter byte, then the bytes): each of the
// five filters is tried into `scratch` (5 rows) and the cheapest is kept.
// `prior` is the row above, or null for the first row (then a row of
// zeros, as the format defines). 16 bytes at a time with SSE2.
void FilterRow(const uint8_t* row, const uint8_t* prior, size_t bytes, int bpp, uint8_t* scratch, const uint8_t* zeros,
               uint8_t* out) {
    if (!prior) {
        prior = zeros;
    }
    size_t n = bytes;
    size_t b = size_t(bpp);
    uint8_t* f[5] = {scratch, scratch + n, scratch + 2 * n, scratch + 3 * n, scratch + 4 * n};
    for (size_t i = 0; i < b && i < n; ++i) {
        f[0][i] = row[i];
        f[1][i] = row[i];
        f[2][i] = uint8_t(row[i] - prior[i]);
        f[3][i] = uint8_t(row[i] - (prior[i] >> 1));
        f[4][i] = uint8_t(row[i] - prior[i]);
    }
    size_t i = b;
    __m128i zero = _mm_setzero_si128();
    __m128i one = _mm_set1_epi8(1);
    for (; i + 16 <= n; i += 16) {
        __m128i x = Load(row + i);
        __m128i a = Load(row + i - b);
        __m128i up = Load(prior + i);
        __m128i c = Load(prior + i - b);
        Store(f[0] + i, x);
        Store(f[1] + i, _mm_sub_epi8(x, a));
        Store(f[2] + i, _mm_sub_epi8(x, up));
        // floor((a + b) / 2): the rounded-up average less the lost bit.
        __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, up), _mm_and_si128(_mm_xor_si128(a, up), one));
        Store(f[3] + i, _mm_sub_epi8(x, avg));
        __m128i lo = PaethLanes(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(up, zero), _mm_unpacklo_epi8(c, zero));
        __m128i hi = PaethLanes(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(up, zero), _mm_unpackhi_epi8(c, zero));
        Store(f[4] + i, _mm_sub_epi8(x, _mm_packus_epi16(lo, hi)));
    }
    for (; i < n; ++i) {
        f[0][i] = row[i];
        f[1][i] = uint8_t(row[i] - row[i - b]);
        f[2][i] = uint8_t(row[i] - prior[i]);
        f[3][i] = uint8_t(row[i] - ((row[i - b] + prior[i]) >> 1));
        f[4][i] = uint8_t(row[i] - Paeth(row[i - b], prior[i], prior[i - b]));
    }
    int best = 0;
    unsigned bestCost = ~0u;
    for (int k = 0; k < 5; ++k) {
        unsigned cost = RowCost(f[k], n);
        if (cost < bestCost) {
            best = k;
            bestCost = cost;
        }
    }
    out[0] = uint8_t(best);
    memcpy(out + 1, f[best], n);
}

struct Band {
    int firstRow = 0;
    int rows = 0;
    std::string chunk;  // the whole IDAT chunk: length, type, data, CRC
    uLong adler = 1;
    size_t rawBytes = 0;
    bool ok = false;
};

void CompressBand(const uint8_t* pixels, size_t stride, int bpp, int level, int strategy, bool last, Band* band) {
    size_t filtered = stride + 1;
    band->rawBytes = filtered * size_t(band->rows);
    std::vector<uint8_t> raw;
    std::vector<uint8_t> packed;
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> zeros;
    z_stream z;
    memset(&z, 0, sizeof(z));
    try {
        raw.resize(band->rawBytes);
        scratch.resize(stride * 5);
        zeros.resize(stride);
        packed.resize(12 + deflateBound(&z, static_cast<uLong>(band->rawBytes)) + 64);
    } catch (...) {
        return;
    }
    for (int r = 0; r < band->rows; ++r) {
        int y = band->firstRow + r;
        const uint8_t* row = pixels + size_t(y) * stride;
        FilterRow(row, y > 0 ? row - stride : nullptr, stride, bpp, scratch.data(), zeros.data(),
                  &raw[size_t(r) * filtered]);
    }
    band->adler = adler32(1, raw.data(), static_cast<uInt>(raw.size()));

    // Raw deflate (no zlib header): the stream's header and checksum are
    // written once around all bands. A band before the last ends on a byte
    // boundary with an empty stored block (sync flush), so the next band's
    // blocks follow on directly.
    const size_t head = 8;  // room for length and type
    auto squeeze = [&](int lvl, int strat, size_t* size) {
        memset(&z, 0, sizeof(z));
        if (deflateInit2(&z, lvl, Z_DEFLATED, -15, 8, strat) != Z_OK) {
            return false;
        }
        z.next_in = raw.data();
        z.avail_in = static_cast<uInt>(raw.size());
        z.next_out = packed.data() + head;
        z.avail_out = static_cast<uInt>(packed.size() - head - 4);
        int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        bool done = last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0 && z.avail_out > 0);
        *size = size_t(z.total_out);
        deflateEnd(&z);
        return done;
    };
    // Filtered photo rows hold few repeats worth a match search: run-length
    // matches (flat areas) and Huffman codes give files as small as a full
    // match search, several times faster. Bands that shrink a lot (smooth
    // or drawn content) do have repeats: they get the full search as well,
    // and the smaller result is kept.
    size_t size = 0;
    if (!squeeze(level, strategy, &size)) {
        return;
    }
    if (size * 10 < raw.size() * 4) {
        std::vector<uint8_t> first(packed.begin() + head, packed.begin() + head + size);
        size_t second = 0;
        if (!squeeze(6, Z_DEFAULT_STRATEGY, &second) || second >= size) {
            memcpy(packed.data() + head, first.data(), size);
        } else {
            size = second;
        }
    }
    uint8_t* c = packed.data();
    c[0] = uint8_t(size >> 24);
    c[1] = uint8_t(size >> 16);
    c[2] = uint8_t(size >> 8);
    c[3] = uint8_t(size);
    memcpy(c + 4, "IDAT", 4);
    uLong crc = crc32(0, c + 4, static_cast<uInt>(size + 4));
    uint8_t* t = c + head + size;
    t[0] = uint8_t(crc >> 24);
    t[1] = uint8_t(crc >> 16);
    t[2] = uint8_t(crc >> 8);
    t[3] = uint8_t(crc);
    try {
        band->chunk.assign(reinterpret_cast<const char*>(c), head + size + 4);
    } catch (...) {
        return;
    }
    band->ok = true;
}

}  // namespace

Status WritePngPieces(const uint8_t* pixels, int width, int height, int channels, const PngOptions& options,
                      std::vector<std::string>* out) {
    const Status noMemory = Status::NoMemory("not enough memory to encode the picture");
    std::vector<std::string>& pieces = *out;
    pieces.clear();
    std::string png;
    if (!pixels) {
        return Status::Refused("no pixels to encode");
    }
    if (channels < 1 || channels > 4) {
        return Status::Refused(std::to_string(channels) + " channels: PNG takes 1 to 4");
    }
    if (width <= 0 || height <= 0) {
        return Status::Refused("the picture is " + std::to_string(width) + "x" + std::to_string(height) +
                               ": it has no pixels to encode");
    }
    if (options.bitDepth != 8 && options.bitDepth != 16) {
        return Status::Refused(std::to_string(options.bitDepth) + " bits a sample: written are 8 or 16");
    }
    // The filters work on bytes, a pixel's worth apart.
    int bpp = channels * (options.bitDepth / 8);
    if (int64_t(width) * bpp >= (int64_t(1) << 30)) {
        return Status::Refused("too wide for PNG (" + std::to_string(width) + " pixels of " + std::to_string(bpp) +
                               " bytes, a row of 1 GiB or more)");
    }
    size_t stride = size_t(width) * size_t(bpp);
    int bandRows = int(std::max<size_t>(1, kBandBytes / (stride + 1)));
    int bands = (height + bandRows - 1) / bandRows;
    std::vector<Band> parts;
    try {
        parts.resize(size_t(bands));
    } catch (...) {
        return noMemory;
    }
    for (int b = 0; b < bands; ++b) {
        parts[size_t(b)].firstRow = b * bandRows;
        parts[size_t(b)].rows = std::min(bandRows, height - b * bandRows);
    }
    int level = std::min(9, std::max(1, options.level));
    ParallelFor(bands, options.threads, [&](int b) {
        CompressBand(pixels, stride, bpp, level, options.strategy, b == bands - 1, &parts[size_t(b)]);
    });

    uLong adler = 1;
    for (const Band& band : parts) {
        if (!band.ok) {
            // Every way a band fails is memory: its buffers, or zlib's.
            return noMemory;
        }
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.rawBytes));
    }

    try {
        pieces.reserve(parts.size() + 2);
        png.append("\x89PNG\r\n\x1a\n", 8);
        static const uint8_t kColourType[5] = {0, 0, 4, 2, 6};
        uint8_t ihdr[13] = {uint8_t(width >> 24),
                            uint8_t(width >> 16),
                            uint8_t(width >> 8),
                            uint8_t(width),
                            uint8_t(height >> 24),
                            uint8_t(height >> 16),
                            uint8_t(height >> 8),
                            uint8_t(height),
                            uint8_t(options.bitDepth),
                            kColourType[channels],
                            0,
                            0,
                            0};
        PutChunk(&png, "IHDR", ihdr, sizeof(ihdr));
        if (options.meta) {
            for (const PngChunkOut& c : PngMetaChunks(*options.meta)) {
                PutChunk(&png, c.type, c.data.data(), c.data.size());
            }
        }
        // The zlib header (deflate, 32 KiB window, no dictionary) as its
        // own small chunk, then the bands, then the checksum.
        uint8_t header[2] = {0x78, 0x01};
        PutChunk(&png, "IDAT", header, 2);
        pieces.push_back(std::move(png));
        for (Band& band : parts) {
            pieces.push_back(std::move(band.chunk));
        }
        std::string tail;
        uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
        PutChunk(&tail, "IDAT", trailer, 4);
        PutChunk(&tail, "IEND", nullptr, 0);
        pieces.push_back(std::move(tail));
    } catch (...) {
        pieces.clear();
        return noMemory;
    }
    return Status();
}

Status WritePng(const uint8_t* pixels, int width, int height, int channels, const PngOptions& options,
                std::string* out) {
    std::string& png = *out;
    png.clear();
    std::vector<std::string> pieces;
    Status written = WritePngPieces(pixels, width, height, channels, options, &pieces);
    if (!written.Ok()) {
        return written;
    }
    try {
        size_t total = 0;
        for (const std::string& p : pieces) {
            total += p.size();
        }
        png.reserve(total);
        for (const std::string& p : pieces) {
            png += p;
        }
    } catch (...) {
        png.clear();
        return Status::NoMemory("not enough memory to encode the picture");
    }
    return Status();
}
