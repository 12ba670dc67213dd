#include "imaging/jpeg/JpegSplice.h"

#include "imaging/jpeg/JpegReader.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace {

const int kLook = 9;  // bits looked up at once when decoding a symbol

// A Huffman table as both directions need it: the decoder's lookup of the
// first kLook bits with its slow path for longer codes, and each symbol's
// code for the encoder (size 0: the table has no code for it).
struct Huffman {
    uint8_t lookLen[1 << kLook];
    uint8_t lookVal[1 << kLook];
    int32_t maxcode[18];
    int32_t valoffset[18];
    uint8_t huffval[256];
    uint16_t code[256];
    uint8_t size[256];

    // false for a table a JPEG reader refuses, with the checks libjpeg's
    // decoder makes of a table a scan uses: no more than 256 codes, no
    // code of all ones (nor more codes than a length has room for), and a
    // DC table's symbols 0 to 15.
    bool Build(const JHUFF_TBL& t, bool isDc) {
        int sizes[257];
        int n = 0;
        for (int l = 1; l <= 16; ++l) {
            for (int i = 0; i < t.bits[l]; ++i) {
                if (n >= 256) {
                    return false;
                }
                sizes[n++] = l;
            }
        }
        sizes[n] = 0;
        uint32_t codes[256];
        uint32_t c = 0;
        int si = sizes[0];
        for (int p = 0; p < n;) {
            while (p < n && sizes[p] == si) {
                codes[p++] = c++;
            }
            if (c >= (1u << si)) {
                return false;  // the all-ones code used, or more codes than the length has room for
            }
            c <<= 1;
            ++si;
        }
        for (int k = 0; isDc && k < n; ++k) {
            if (t.huffval[k] > 15) {
                return false;
            }
        }
        memset(lookLen, 0, sizeof(lookLen));
        memset(size, 0, sizeof(size));
        memcpy(huffval, t.huffval, 256);
        int p = 0;
        for (int l = 1; l <= 16; ++l) {
            if (t.bits[l]) {
                valoffset[l] = p - int32_t(codes[p]);
                p += t.bits[l];
                maxcode[l] = int32_t(codes[p - 1]);
            } else {
                maxcode[l] = -1;
            }
        }
        maxcode[17] = 0x7FFFFFFF;
        for (int k = 0; k < n; ++k) {
            int l = sizes[k];
            uint8_t v = t.huffval[k];
            if (!size[v]) {
                size[v] = uint8_t(l);
                code[v] = uint16_t(codes[k]);
            }
            if (l <= kLook) {
                uint32_t first = codes[k] << (kLook - l);
                for (uint32_t e = 0; e < (1u << (kLook - l)); ++e) {
                    lookLen[first + e] = uint8_t(l);
                    lookVal[first + e] = v;
                }
            }
        }
        return true;
    }

    // The symbol whose code starts the 64 bits of `w`, its length in
    // `len`; -1 when no code does.
    int Decode(uint64_t w, int* len) const {
        uint32_t look = uint32_t(w >> (64 - kLook));
        if (lookLen[look]) {
            *len = lookLen[look];
            return lookVal[look];
        }
        for (int l = kLook + 1; l <= 16; ++l) {
            int32_t c = int32_t(w >> (64 - l));
            if (c <= maxcode[l]) {
                int index = c + valoffset[l];
                if (index < 0 || index > 255) {
                    return -1;
                }
                *len = l;
                return huffval[index];
            }
        }
        return -1;
    }
};

// The AC codes that start each kGroupBits-bit pattern, taken together:
// a walk that only skips a block's AC coefficients consumes them in one
// step instead of one symbol at a time. Bits 0-7: the bits they take,
// their magnitude bits included; 8-14: the coefficients they advance
// over; 15: they end with the end of the block. 0: the first code is
// longer than the pattern, or none starts it.
const int kGroupBits = 12;
const uint32_t kGroupEnds = 1u << 15;

std::vector<uint32_t> AcGroups(const Huffman& ac) {
    std::vector<uint32_t> groups(size_t(1) << kGroupBits);
    for (uint32_t v = 0; v < groups.size(); ++v) {
        int used = 0, advance = 0;
        bool ends = false;
        // The pattern at the top of a word, zeros after it: only codes
        // that lie wholly inside it are taken.
        uint64_t w = uint64_t(v) << (64 - kGroupBits);
        while (used < kGroupBits && advance < 64) {
            int len = 0;
            int rs = ac.Decode(w << used, &len);
            if (rs < 0 || used + len > kGroupBits) {
                break;
            }
            int run = rs >> 4, size = rs & 15;
            used += len + size;
            if (size) {
                advance += run + 1;
            } else if (run == 15) {
                advance += 16;
            } else {
                ends = true;
                break;
            }
        }
        if (used > 0 && used <= 255) {
            groups[v] = uint32_t(used) | uint32_t(std::min(advance, 127)) << 8 | (ends ? kGroupEnds : 0);
        }
    }
    return groups;
}

// The value of an `s`-bit magnitude category coded as `bits`.
inline int Extend(uint32_t bits, int s) { return bits < (1u << (s - 1)) ? int(bits) - int((1u << s) - 1) : int(bits); }

inline int Category(int v) {
    unsigned a = unsigned(v < 0 ? -v : v);
    return a ? 32 - __builtin_clz(a) : 0;
}

// Whether one of the eight bytes of `w` is 0xFF.
inline bool HasFF(uint64_t w) {
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    uint64_t t = ~w;  // a zero byte where w has 0xFF
    return ((t - ones) & ~t & highs) != 0;
}

// The photo's entropy-coded data as it is in the file, 0xFF bytes stuffed
// with a zero, with where each 0xFF is: positions in it are bits of the
// data without the stuffed zeros, which is what the codes are read from.
struct CodedData {
    const uint8_t* stuffed = nullptr;
    size_t stuffedSize = 0;      // up to the marker after the data
    size_t size = 0;             // bytes without the stuffed zeros
    std::vector<uint32_t> ffAt;  // offsets of each 0xFF, without the stuffed zeros
    // The offset in the file's data of byte `offset` of the data without
    // the stuffed zeros.
    size_t Stuffed(size_t offset) const {
        return offset + size_t(std::lower_bound(ffAt.begin(), ffAt.end(), uint32_t(offset)) - ffAt.begin());
    }
    // The offset in the file's data just after byte `offset - 1` of the data
    // without the stuffed zeros (and its stuffed zero): before a restart
    // marker that follows it, where Stuffed(offset) is after the marker.
    size_t StuffedEnd(size_t offset) const {
        if (offset == 0) {
            return 0;
        }
        size_t last = Stuffed(offset - 1);
        return last + (stuffed[last] == 0xFF ? 2 : 1);
    }
};

// The coded data read from a bit position on, the next bits at the top of
// `buf`: each Refill leaves at least 56 bits there, more than a code and
// its magnitude bits take. Past the end of the data it reads zeros.
struct BitStream {
    const uint8_t* next;  // the file's byte after those in `buf`
    const uint8_t* end;
    const uint8_t* base;
    uint64_t buf = 0;
    int count = 0;         // bits in `buf`, from the top; below 64
    uint64_t skipped = 0;  // stuffed zeros passed, less zeros read past the end

    BitStream(const CodedData& d, uint64_t pos) : end(d.stuffed + d.stuffedSize), base(d.stuffed) {
        size_t at = d.Stuffed(size_t(pos >> 3));
        next = d.stuffed + std::min(at, d.stuffedSize);
        skipped = uint64_t(at - size_t(pos >> 3));
        Refill();
        Take(int(pos & 7));
    }
    void Refill() {
        if (end - next >= 8) {
            uint64_t w;
            memcpy(&w, next, 8);
            w = __builtin_bswap64(w);
            if (!HasFF(w)) {
                buf |= w >> count;
                next += (63 - count) >> 3;
                count |= 56;
                return;
            }
        }
        while (count < 56) {
            uint8_t b = 0;
            if (next < end) {
                b = *next++;
                if (b == 0xFF && next < end) {
                    ++next;  // its stuffed zero
                    ++skipped;
                }
            } else {
                --skipped;  // a zero past the end
            }
            buf |= uint64_t(b) << (56 - count);
            count += 8;
        }
    }
    void Take(int n) {
        buf <<= n;
        count -= n;
    }
    // The position of the next bit.
    uint64_t Pos() const { return (uint64_t(next - base) - skipped) * 8 - uint64_t(count); }
};

// Entropy-coded bytes written with 0xFF stuffed into `file` from byte `n`
// on, the string grown as they come (std::bad_alloc when it cannot be).
struct Writer {
    std::string* file;
    size_t n;
    uint8_t* out;
    size_t room;  // the string's size
    uint64_t acc = 0;
    int bits = 0;  // bits in `acc` not yet written, 0..7 between calls

    Writer(std::string* f, size_t at) : file(f), n(at), out(reinterpret_cast<uint8_t*>(&(*f)[0])), room(f->size()) {}

    // Room for `more` bytes after the n written.
    void Reserve(size_t more) {
        if (n + more > room) {
            file->resize(std::max(n + more, room + room / 2));
            out = reinterpret_cast<uint8_t*>(&(*file)[0]);
            room = file->size();
        }
    }
    // The low `len` bits of v, len up to 32.
    void Put(uint32_t v, int len) {
        Reserve(10);
        acc = (acc << len) | v;
        bits += len;
        while (bits >= 8) {
            bits -= 8;
            uint8_t b = uint8_t(acc >> bits);
            out[n++] = b;
            if (b == 0xFF) {
                out[n++] = 0;
            }
        }
    }
    // The seven bytes at the top of `v`, written from a byte boundary
    // (bits 0).
    void PutSevenBytes(uint64_t v) {
        Reserve(16);
        if (!HasFF(v & ~uint64_t(0xFF))) {
            uint64_t be = __builtin_bswap64(v);
            memcpy(out + n, &be, 8);
            n += 7;
            return;
        }
        for (int shift = 56; shift >= 8; shift -= 8) {
            uint8_t b = uint8_t(v >> shift);
            out[n++] = b;
            if (b == 0xFF) {
                out[n++] = 0;
            }
        }
    }
};

// Copies bits [from, to) of the photo's data to `w`: byte for byte from the
// file when the bit positions line up, else shifted.
void CopyBits(const CodedData& d, uint64_t from, uint64_t to, Writer* w) {
    if (from >= to) {
        return;
    }
    if (uint64_t(w->bits) == (from & 7) && to - from >= 64) {
        int head = int((8 - (from & 7)) & 7);
        if (head) {
            BitStream in(d, from);
            w->Put(uint32_t(in.buf >> (64 - head)), head);
            from += uint64_t(head);
        }
        size_t sa = d.Stuffed(size_t(from >> 3));
        size_t sb = d.StuffedEnd(size_t(to >> 3));
        w->Reserve(sb - sa);
        memcpy(w->out + w->n, d.stuffed + sa, sb - sa);
        w->n += sb - sa;
        from = (to >> 3) << 3;
        if (from >= to) {
            return;
        }
    }
    BitStream in(d, from);
    // The bits that complete the byte being written, then the rest from a
    // byte boundary, seven bytes at a time.
    int head = int(std::min<uint64_t>(uint64_t((8 - w->bits) & 7), to - from));
    if (head) {
        w->Put(uint32_t(in.buf >> (64 - head)), head);
        in.Take(head);
        from += uint64_t(head);
    }
    while (to - from >= 56) {
        in.Refill();
        w->PutSevenBytes(in.buf & ~uint64_t(0xFF));
        in.Take(56);
        from += 56;
    }
    while (to > from) {
        in.Refill();
        int r = int(std::min<uint64_t>(to - from, 32));
        w->Put(uint32_t(in.buf >> (64 - r)), r);
        in.Take(r);
        from += uint64_t(r);
    }
}

// Takes a block's DC code and its magnitude bits, adding the difference
// to the predictor of its plane. false when the data does not decode.
inline bool TakeDc(const Huffman& dc, BitStream* b, int* predictor) {
    b->Refill();
    int len = 0;
    int s = dc.Decode(b->buf, &len);
    if (s < 0 || s > 15) {
        return false;
    }
    if (s) {
        // Kept to 16 bits as the decoder keeps a block's DC (its sum
        // wraps there), so no crafted run of differences overflows it.
        *predictor = int16_t(uint16_t(*predictor + Extend(uint32_t((b->buf << len) >> (64 - s)), s)));
    }
    b->Take(len + s);
    return true;
}

// Skips one block's codes, following the DC predictor of its plane:
// WalkBlock without coefficients, the AC codes taken a group at a time.
// false when the data does not decode.
inline bool SkipBlock(const Huffman& dc, const Huffman& ac, const uint32_t* groups, BitStream* in, int* predictor) {
    BitStream b = *in;
    if (!TakeDc(dc, &b, predictor)) {
        return false;
    }
    int len = 0;
    int k = 1;  // the next coefficient, in coded order
    while (k < 64) {
        b.Refill();
        uint32_t g = groups[b.buf >> (64 - kGroupBits)];
        int advance = int(g >> 8) & 127;
        // A group whose end of block would come after the block's last
        // coefficient, or that runs past it, is taken a code at a time.
        if (g && (g & kGroupEnds ? k + advance < 64 : k + advance <= 64)) {
            b.Take(int(g & 255));
            k += advance;
            if (g & kGroupEnds) {
                break;
            }
            continue;
        }
        int rs = ac.Decode(b.buf, &len);
        if (rs < 0) {
            return false;
        }
        int run = rs >> 4, size = rs & 15;
        b.Take(len + size);
        if (size) {
            k += run;
            if (k > 63) {
                return false;
            }
            ++k;
        } else if (run == 15) {
            k += 16;
        } else {
            break;
        }
    }
    *in = b;
    return true;
}

// MCUs coded again one after another, all in one restart interval.
struct Run {
    uint64_t startBit, endBit;  // the photo's bits of the run's MCUs
    int64_t firstMcu, mcus;
    size_t firstBlock;          // its first block in the kept blocks
    size_t blocks;
    int predictor[MAX_COMPS_IN_SCAN];  // each plane's DC before the run
};

// Walks one block's codes: the DC predictor of its plane is followed and
// its coefficients kept in `coef` (zeroed, natural order). false when the
// data does not decode.
bool WalkBlock(const Huffman& dc, const Huffman& ac, BitStream* in, int* predictor, JCOEF* coef) {
    BitStream b = *in;
    if (!TakeDc(dc, &b, predictor)) {
        return false;
    }
    int len = 0;
    coef[0] = JCOEF(*predictor);
    for (int k = 1; k < 64; ++k) {
        b.Refill();
        int rs = ac.Decode(b.buf, &len);
        if (rs < 0) {
            return false;
        }
        int run = rs >> 4, size = rs & 15;
        if (size) {
            k += run;
            if (k > 63) {
                return false;
            }
            coef[jpeg_natural_order[k]] = JCOEF(Extend(uint32_t((b.buf << len) >> (64 - size)), size));
        } else if (run == 15) {
            k += 15;
        } else {
            b.Take(len);
            break;
        }
        b.Take(len + size);
    }
    *in = b;
    return true;
}

// How a block coded again is coded: Exact, in an MCU the text leaves
// alone, holds the photo's own values, which its tables code; Nearest, in
// an MCU under the text, may hold a value the tables made for the photo
// have no code for, and that value is coded as the nearest one they have.
enum class Coding { Exact, Nearest };

// Whether the DC table has a code for a difference of `diff`, taken in 16
// bits as the decoder adds it.
inline bool DcCodes(const Huffman& dc, int diff) {
    int s = Category(int16_t(uint16_t(diff)));
    return s <= 15 && dc.size[s];
}

// The photo's head (from the start of image to the scan header) with the
// DC Huffman table `id` of its last definition given `add` more symbols,
// in ascending order, of 16 bits each: codes after the table's last one,
// so that every code the photo's data uses stays as it is. A DC table
// holds at most 16 symbols, so it always has room for the categories it
// lacks. false (and `out` not set) when the head's segments cannot be
// followed, no definition of the table is there, or the codes do not fit.
bool HeadWithDcSymbols(const std::string& head, int id, const std::vector<uint8_t>& add, std::string* out) {
    const uint8_t* h = reinterpret_cast<const uint8_t*>(head.data());
    const size_t size = head.size();
    // Where the table's last definition is: its class and id byte.
    size_t table = 0, segment = 0;
    size_t i = 2;
    for (;;) {
        if (i + 4 > size || h[i] != 0xFF) {
            return false;
        }
        while (i + 4 < size && h[i + 1] == 0xFF) {
            ++i;  // a fill byte before the marker
        }
        const int marker = h[i + 1];
        if (marker == 0xDA) {
            break;
        }
        const size_t length = size_t(h[i + 2]) << 8 | h[i + 3];
        if (length < 2 || i + 2 + length > size) {
            return false;
        }
        if (marker == 0xC4) {
            for (size_t j = i + 4; j < i + 2 + length;) {
                if (j + 17 > i + 2 + length) {
                    return false;
                }
                size_t n = 0;
                for (int l = 1; l <= 16; ++l) {
                    n += h[j + size_t(l)];
                }
                if (j + 17 + n > i + 2 + length) {
                    return false;
                }
                if (h[j] == id) {  // class 0 (DC), this id
                    table = j;
                    segment = i;
                }
                j += 17 + n;
            }
        }
        i += 2 + length;
    }
    if (!table) {
        return false;
    }
    uint8_t bits[17] = {};
    size_t n = 0;
    for (int l = 1; l <= 16; ++l) {
        bits[l] = h[table + size_t(l)];
        n += bits[l];
    }
    // The canonical code after the table's last one, at 16 bits; the code
    // of all ones stays unused, as a reader requires.
    uint32_t code = 0;
    for (int l = 1; l <= 16; ++l) {
        code = (code + bits[l]) << (l < 16 ? 1 : 0);
    }
    if (n + add.size() > 16 || code + add.size() > 0xFFFF || bits[16] + add.size() > 255) {
        return false;
    }
    const size_t length = size_t(h[segment + 2]) << 8 | h[segment + 3];
    const size_t grown = length + add.size();
    if (grown > 0xFFFF) {
        return false;
    }
    std::string& o = *out;
    o.assign(head, 0, segment + 2);
    o.push_back(char(grown >> 8));
    o.push_back(char(grown & 0xFF));
    o.append(head, segment + 4, table + 16 - (segment + 4));
    o.push_back(char(bits[16] + add.size()));
    o.append(head, table + 17, n);
    o.append(reinterpret_cast<const char*>(add.data()), add.size());
    o.append(head, table + 17 + n, std::string::npos);
    return true;
}

// Whether the AC table codes the values `u` (zigzag order, 1 to 63): each
// run of zeros before a value with as many codes for sixteen zeros as it
// needs, each value's run and magnitude category, the end of the block
// after trailing zeros.
bool AcCodes(const Huffman& a, const int* u) {
    int zeros = 0;
    for (int k = 1; k < 64; ++k) {
        if (!u[k]) {
            ++zeros;
            continue;
        }
        int size = Category(u[k]);
        if ((zeros > 15 && !a.size[0xF0]) || size > 10 || !a.size[(zeros & 15) << 4 | size]) {
            return false;
        }
        zeros = 0;
    }
    return !zeros || a.size[0x00];
}

// The AC values (zigzag order, 1 to 63) nearest to `v`, in the squared
// error of the pixels they decode to (each difference weighted by its
// quantisation step `q`), that the table codes: a shortest path over the
// block's positions, where a step from one coded value to the next passes
// the zeros between them (each leaving its value out) and codes the next
// as the value of a category the table has a code for after that run
// nearest to it (a zero of the photo may become a small value there, so
// that a run the table cannot code is split). false when no values are.
bool NearestAc(const Huffman& a, const int* v, const int* q, int* u) {
    const int64_t kNone = INT64_MAX;
    int64_t zeroCost[64];  // the error of positions 1 to k all left out
    zeroCost[0] = 0;
    for (int k = 1; k < 64; ++k) {
        int64_t e = int64_t(v[k]) * q[k];
        zeroCost[k] = zeroCost[k - 1] + e * e;
    }
    int64_t best[64];  // the least error with a value coded at k and none after it yet
    int from[64];
    int value[64];
    best[0] = 0;
    for (int k = 1; k < 64; ++k) {
        best[k] = kNone;
        const unsigned mag = unsigned(v[k] < 0 ? -v[k] : v[k]);
        for (int j = 0; j < k; ++j) {
            if (best[j] == kNone) {
                continue;
            }
            const int run = k - j - 1;
            if (run > 15 && !a.size[0xF0]) {
                continue;
            }
            const int64_t passed = best[j] + zeroCost[k - 1] - zeroCost[j];
            for (int t = 1; t <= 10; ++t) {
                if (!a.size[(run & 15) << 4 | t]) {
                    continue;
                }
                unsigned m = std::min(std::max(mag, 1u << (t - 1)), (1u << t) - 1);
                int64_t e = (int64_t(m) - int64_t(mag)) * q[k];
                int64_t cost = passed + e * e;
                if (cost < best[k]) {
                    best[k] = cost;
                    from[k] = j;
                    value[k] = v[k] < 0 ? -int(m) : int(m);
                }
            }
        }
    }
    // The end: the last value coded at j, the end of the block after it
    // unless it is the last position.
    int64_t least = kNone;
    int last = -1;
    for (int j = 0; j < 64; ++j) {
        if (best[j] == kNone || (j < 63 && !a.size[0x00])) {
            continue;
        }
        int64_t cost = best[j] + zeroCost[63] - zeroCost[j];
        if (cost < least) {
            least = cost;
            last = j;
        }
    }
    if (last < 0) {
        return false;
    }
    for (int k = 1; k < 64; ++k) {
        u[k] = 0;
    }
    for (int k = last; k > 0; k = from[k]) {
        u[k] = value[k];
    }
    return true;
}

// Codes one block (natural order) with its plane's tables after the block
// whose DC is `*predictor`, which is then set to this block's DC. Nearest:
// an AC value the table has no code for is coded as the nearest one it has
// (`quant` the plane's quantisation, natural order); the DC is the block's
// own. Returns how many values were coded other than the block's own (0
// for Exact), or -1 when the tables cannot code the block.
int CodeBlock(const Huffman& d, const Huffman& a, const JCOEF* coef, const UINT16* quant, Coding how, int* predictor,
              Writer* w) {
    const int dcValue = coef[0];
    if (!DcCodes(d, dcValue - *predictor)) {
        return -1;
    }
    int changed = 0;
    int v[64], u[64];
    for (int k = 1; k < 64; ++k) {
        v[k] = coef[jpeg_natural_order[k]];
    }
    if (!AcCodes(a, v)) {
        int q[64];
        for (int k = 1; k < 64; ++k) {
            q[k] = quant[jpeg_natural_order[k]];
        }
        if (how == Coding::Exact || !NearestAc(a, v, q, u)) {
            return -1;
        }
        for (int k = 1; k < 64; ++k) {
            changed += u[k] != v[k];
            v[k] = u[k];
        }
    }
    int diff = int16_t(uint16_t(dcValue - *predictor));
    *predictor = dcValue;
    int s = Category(diff);
    w->Put(d.code[s], d.size[s]);
    if (s) {
        w->Put(uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << s) - 1), s);
    }
    int zeros = 0;
    for (int k = 1; k < 64; ++k) {
        if (!v[k]) {
            ++zeros;
            continue;
        }
        for (; zeros > 15; zeros -= 16) {
            w->Put(a.code[0xF0], a.size[0xF0]);
        }
        int size = Category(v[k]);
        int sym = zeros << 4 | size;
        w->Put(a.code[sym], a.size[sym]);
        w->Put(uint32_t(v[k] < 0 ? v[k] - 1 : v[k]) & ((1u << size) - 1), size);
        zeros = 0;
    }
    if (zeros) {
        w->Put(a.code[0x00], a.size[0x00]);
    }
    return changed;
}

}  // namespace

// The photo's coded data walked once: where each MCU row starts and the
// DC predictors there, so that a text's rows are found without walking
// the rows before them again.
struct SpliceIndex {
    size_t start = 0;  // the entropy-coded data's first byte in the file
    std::string head;  // the file written up to its coded data (MetaWriter.h)
    CodedData coded;
    Huffman dc[MAX_COMPS_IN_SCAN];
    Huffman ac[MAX_COMPS_IN_SCAN];
    std::vector<uint32_t> acGroups[MAX_COMPS_IN_SCAN];  // AcGroups of each plane's AC table
    int planes = 0;
    int blocksAcross[MAX_COMPS_IN_SCAN] = {};
    int blocksDown[MAX_COMPS_IN_SCAN] = {};
    int blocksInMcu = 0;
    int mcuWidth = 0, mcuHeight = 0;
    int64_t mcusAcross = 0, mcusDown = 0;
    std::vector<uint64_t> rowBit;   // each MCU row's first bit
    std::vector<int> rowPredictor;  // each plane's DC before each row, planes per row
    uint64_t endBit = 0;            // after the last MCU
    // The MCUs of a restart interval (all of them when the photo has no
    // restart markers), and each interval's first bit (on a byte boundary,
    // after the marker before it) and the bit after its last MCU. Bit
    // positions skip the markers as they skip stuffed zeros.
    int64_t interval = 0;
    std::vector<uint64_t> intervalBit;
    std::vector<uint64_t> intervalEnd;
};

namespace {

// Ends restart interval j of the file being written: its last byte filled
// with 1-bits, then the marker after it (RST0 to RST7 in turn; none after
// the last interval).
void EndInterval(const SpliceIndex& index, size_t j, Writer* w) {
    if (w->bits) {
        w->Put((1u << (8 - w->bits)) - 1, 8 - w->bits);
    }
    if (j + 1 < index.intervalBit.size()) {
        w->Reserve(2);
        w->out[w->n++] = 0xFF;
        w->out[w->n++] = uint8_t(0xD0 + j % 8);
    }
}

// Copies the photo's MCUs [fromMcu, toMcu) to `w`, the first at bit
// `fromBit`, up to bit `toBit` (MCU toMcu's, when toMcu is in the same
// interval as toMcu - 1). Each interval the copy ends is ended
// (EndInterval); whole intervals from their first byte, as every one after
// an ended one is, are the file's bytes as they are, their markers with
// them.
void CopyMcus(const SpliceIndex& index, int64_t fromMcu, uint64_t fromBit, int64_t toMcu, uint64_t toBit,
              Writer* w) {
    if (fromMcu >= toMcu) {
        return;
    }
    const CodedData& coded = index.coded;
    const int64_t interval = index.interval;
    const int64_t mcus = index.mcusAcross * index.mcusDown;
    const int64_t lastInterval = int64_t(index.intervalBit.size()) - 1;
    const int64_t ja = fromMcu / interval, jb = (toMcu - 1) / interval;
    // The last interval the copy takes to its end.
    const int64_t whole = toMcu % interval == 0 || toMcu == mcus ? jb : jb - 1;
    for (int64_t j = ja; j <= jb; ++j) {
        uint64_t from = j == ja ? fromBit : index.intervalBit[size_t(j)];
        if (j > whole) {
            CopyBits(coded, from, toBit, w);
            return;
        }
        int64_t k = std::min(whole, lastInterval - 1);
        if (w->bits == 0 && from == index.intervalBit[size_t(j)] && j <= k) {
            // Intervals j to k and the markers after them, byte for byte.
            size_t sa = coded.Stuffed(size_t(from >> 3));
            size_t sb = coded.Stuffed(size_t(index.intervalBit[size_t(k + 1)] >> 3));
            w->Reserve(sb - sa);
            memcpy(w->out + w->n, coded.stuffed + sa, sb - sa);
            w->n += sb - sa;
            j = k;
            continue;
        }
        CopyBits(coded, from, index.intervalEnd[size_t(j)], w);
        EndInterval(index, size_t(j), w);
    }
}

}  // namespace

Status JpegSpliceSuits(const jpeg_decompress_struct& info, const uint8_t* data, size_t size) {
    (void)data;
    (void)size;
    if (info.progressive_mode) {
        return Status::NotSuited("it is progressive");
    } else if (info.arith_code) {
        return Status::NotSuited("it is arithmetic-coded");
    } else if (info.data_precision != 8) {
        return Status::NotSuited("it is not 8-bit");
    } else if (info.comps_in_scan != info.num_components || info.Ss != 0 || info.Se != 63 || info.Ah || info.Al) {
        return Status::NotSuited("its planes are in scans of their own");
    }
    for (int i = 0; i < info.comps_in_scan; ++i) {
        const jpeg_component_info* comp = info.cur_comp_info[i];
        if (!comp || comp->dc_tbl_no < 0 || comp->dc_tbl_no >= NUM_HUFF_TBLS || comp->ac_tbl_no < 0 ||
            comp->ac_tbl_no >= NUM_HUFF_TBLS || !info.dc_huff_tbl_ptrs[comp->dc_tbl_no] ||
            !info.ac_huff_tbl_ptrs[comp->ac_tbl_no] || !PlaneQuantisation(info, comp->component_index)) {
            return Status::NotSuited("it names a table it does not have");
        }
    }
    return Status();
}

Status IndexForSplice(const jpeg_decompress_struct& info, const uint8_t* data, size_t size, size_t scanData,
                      std::string head, std::shared_ptr<SpliceIndex>* out) {
    auto notThis = [](const char* why) { return Status::NotSuited(why); };
    std::shared_ptr<SpliceIndex> holder;
    try {
        holder = std::make_shared<SpliceIndex>();
    } catch (const std::bad_alloc&) {
        return Status::NoMemory("not enough memory");
    }
    SpliceIndex* index = holder.get();
    // The photo's head up to its data, as the file written starts; the
    // entropy-coded data starts after the scan header.
    size_t& start = index->start;
    start = scanData;
    if (start == 0 || start > size) {
        return notThis("its markers cannot be followed to its scan");
    }
    try {
        index->head = std::move(head);
    } catch (...) {
        return Status::NoMemory("not enough memory");
    }
    // The data up to the marker after it, where each stuffed 0xFF is; that
    // marker must be the end of the picture.
    CodedData& coded = index->coded;
    coded.stuffed = data + start;
    const bool restarts = info.restart_interval != 0;
    size_t end = 0;
    try {
        index->intervalBit.push_back(0);
        for (size_t i = start; i < size;) {
            const uint8_t* ff = static_cast<const uint8_t*>(memchr(data + i, 0xFF, size - i));
            if (!ff) {
                return notThis("its data ends without a marker");
            }
            size_t stop = size_t(ff - data);
            if (stop + 1 < size && data[stop + 1] == 0x00) {
                coded.ffAt.push_back(uint32_t(stop - start - coded.ffAt.size()));
                i = stop + 2;
                continue;
            }
            size_t m = stop;
            while (m + 1 < size && data[m + 1] == 0xFF) {
                ++m;
            }
            bool restart = m + 1 < size && data[m + 1] >= 0xD0 && data[m + 1] <= 0xD7;
            if (restart && restarts) {
                // RST0 to RST7 in turn, each after an interval of at least
                // one byte. The marker (with the fill bytes before it) is
                // left out of the positions as a stuffed zero is: each of
                // its bytes counts as one after the interval's last byte.
                size_t markers = index->intervalBit.size() - 1;
                if (data[m + 1] != 0xD0 + markers % 8) {
                    return notThis("its restart markers are out of turn");
                }
                uint64_t at = stop - start - coded.ffAt.size();
                if (at * 8 <= index->intervalBit.back()) {
                    return notThis("it has an empty restart interval");
                }
                for (size_t k = stop; k <= m + 1; ++k) {
                    coded.ffAt.push_back(uint32_t(at - 1));
                }
                index->intervalBit.push_back(at * 8);
                i = m + 2;
                continue;
            }
            if (m + 1 >= size || data[m + 1] != 0xD9) {
                return notThis(restart ? "it has restart markers without a restart interval"
                                       : "its scan is followed by more than the end of the picture");
            }
            end = stop;
            break;
        }
        if (!end) {
            return notThis("its data ends without a marker");
        }
    } catch (const std::bad_alloc&) {
        return Status::NoMemory("not enough memory");
    }
    coded.stuffedSize = end - start;
    coded.size = coded.stuffedSize - coded.ffAt.size();
    const uint64_t totalBits = uint64_t(coded.size) * 8;

    // The scan's planes, the blocks of each in an MCU, the MCUs' layout.
    const int planes = info.comps_in_scan;
    index->planes = planes;
    for (int i = 0; i < planes; ++i) {
        const jpeg_component_info& comp = *info.cur_comp_info[i];
        if (!index->dc[i].Build(*info.dc_huff_tbl_ptrs[comp.dc_tbl_no], true) ||
            !index->ac[i].Build(*info.ac_huff_tbl_ptrs[comp.ac_tbl_no], false)) {
            return Status::Refused(kBadHuffmanTable);
        }
        try {
            index->acGroups[i] = AcGroups(index->ac[i]);
        } catch (const std::bad_alloc&) {
            return Status::NoMemory("not enough memory");
        }
        index->blocksAcross[i] = planes == 1 ? 1 : comp.h_samp_factor;
        index->blocksDown[i] = planes == 1 ? 1 : comp.v_samp_factor;
        index->blocksInMcu += index->blocksAcross[i] * index->blocksDown[i];
    }
    if (planes == 1) {
        const jpeg_component_info& comp = *info.cur_comp_info[0];
        index->mcuWidth = 8 * (info.max_h_samp_factor / comp.h_samp_factor);
        index->mcuHeight = 8 * (info.max_v_samp_factor / comp.v_samp_factor);
    } else {
        index->mcuWidth = 8 * info.max_h_samp_factor;
        index->mcuHeight = 8 * info.max_v_samp_factor;
    }
    index->mcusAcross = (int64_t(info.image_width) + index->mcuWidth - 1) / index->mcuWidth;
    index->mcusDown = (int64_t(info.image_height) + index->mcuHeight - 1) / index->mcuHeight;
    const int64_t mcus = index->mcusAcross * index->mcusDown;
    const int64_t interval = restarts ? int64_t(info.restart_interval) : mcus;
    const std::vector<uint64_t>& intervalBit = index->intervalBit;
    index->interval = interval;
    if (intervalBit.size() != size_t((mcus + interval - 1) / interval)) {
        return notThis("its restart markers are not one after each restart interval");
    }

    // Every MCU walked once, each row's start noted.
    try {
        index->rowBit.resize(size_t(index->mcusDown));
        index->rowPredictor.resize(size_t(index->mcusDown) * size_t(planes));
        index->intervalEnd.resize(intervalBit.size());
    } catch (const std::bad_alloc&) {
        return Status::NoMemory("not enough memory");
    }
    // The bit after an interval's last byte; its MCUs must end in that
    // byte (the rest 1-bits), as an encoder writes them: more bytes before
    // a marker are ones a decoder warns of.
    auto intervalLimit = [&](size_t j) { return j + 1 < intervalBit.size() ? intervalBit[j + 1] : totalBits; };
    auto endsInLastByte = [&](size_t j, uint64_t pos) { return !restarts || (pos + 7) / 8 * 8 == intervalLimit(j); };
    int predictor[MAX_COMPS_IN_SCAN] = {};
    BitStream in(coded, 0);
    size_t j = 0;                // the interval walked
    int64_t left = interval;     // its MCUs not yet walked
    uint64_t limit = intervalLimit(0);
    for (int64_t my = 0; my < index->mcusDown; ++my) {
        for (int64_t mx = 0; mx < index->mcusAcross; ++mx) {
            if (left == 0) {
                // The next interval: from its first byte, the predictors zero.
                if (!endsInLastByte(j, in.Pos())) {
                    return notThis("its restart interval holds more bytes than its MCUs");
                }
                index->intervalEnd[j++] = in.Pos();
                in = BitStream(coded, intervalBit[j]);
                memset(predictor, 0, sizeof(predictor));
                left = interval;
                limit = intervalLimit(j);
            }
            --left;
            if (mx == 0) {
                index->rowBit[size_t(my)] = in.Pos();
                memcpy(&index->rowPredictor[size_t(my) * size_t(planes)], predictor, sizeof(int) * size_t(planes));
            }
            for (int i = 0; i < planes; ++i) {
                for (int b = 0; b < index->blocksAcross[i] * index->blocksDown[i]; ++b) {
                    if (!SkipBlock(index->dc[i], index->ac[i], index->acGroups[i].data(), &in, &predictor[i])) {
                        return notThis("its data cannot be walked");
                    }
                    if (in.Pos() > limit) {
                        return notThis("its data ends before its last block");
                    }
                }
            }
        }
    }
    index->endBit = in.Pos();
    if (!endsInLastByte(j, index->endBit)) {
        return notThis("its restart interval holds more bytes than its MCUs");
    }
    index->intervalEnd[j] = index->endBit;
    *out = std::move(holder);
    return Status();
}

Status SpliceText(const jpeg_decompress_struct& info, const SpliceIndex& index, const TextOverlay& overlay,
                  int64_t left, int64_t top, SpliceResult* result) {
    auto notThis = [&](const char* why) {
        result->file.clear();
        return Status::NotSuited(why);
    };
    const int planes = index.planes;
    const int width = int(info.image_width);
    const int height = int(info.image_height);
    const int64_t mcusAcross = index.mcusAcross;
    const int64_t mcus = mcusAcross * index.mcusDown;
    const int blocksInMcu = index.blocksInMcu;
    const int* blocksAcross = index.blocksAcross;
    const int* blocksDown = index.blocksDown;
    const Huffman* dc = index.dc;
    const Huffman* ac = index.ac;
    const CodedData& coded = index.coded;
    result->mcusTotal = mcus;
    int planeFirst[MAX_COMPS_IN_SCAN] = {};  // each plane's first block in an MCU
    const UINT16* quant[MAX_COMPS_IN_SCAN] = {};
    for (int i = 0; i < planes; ++i) {
        planeFirst[i] = i ? planeFirst[i - 1] + blocksAcross[i - 1] * blocksDown[i - 1] : 0;
        quant[i] = PlaneQuantisation(info, info.cur_comp_info[i]->component_index);
    }

    // The MCUs under the text's visible pixels.
    int64_t x0, y0, x1, y1;
    bool any = VisibleTextBounds(overlay, left, top, width, height, &x0, &y0, &x1, &y1);
    int64_t mx0 = 0, mx1 = 0, my0 = 0, my1 = 0;
    if (any) {
        mx0 = x0 / index.mcuWidth;
        mx1 = (x1 + index.mcuWidth - 1) / index.mcuWidth;
        my0 = y0 / index.mcuHeight;
        my1 = (y1 + index.mcuHeight - 1) / index.mcuHeight;
    }
    auto touched = [&](int64_t mcu) {
        int64_t my = mcu / mcusAcross, mx = mcu % mcusAcross;
        return my >= my0 && my < my1 && mx >= mx0 && mx < mx1;
    };
    // Coded again: the touched MCUs and the one after each run of them,
    // unless that one starts a restart interval (its DC differences follow
    // zero, not the text's).
    const int64_t interval = index.interval;
    auto again = [&](int64_t mcu) { return touched(mcu) || (mcu % interval != 0 && touched(mcu - 1)); };
    // The walk starts at the text's first row and ends with the MCU after
    // the last touched one.
    const int64_t first = my0 * mcusAcross;
    const int64_t last = any ? std::min(mcus - 1, (my1 - 1) * mcusAcross + mx1) : -1;

    std::vector<Run> runs;
    std::vector<JCOEF> kept;  // the coefficients of the MCUs coded again, in order
    int predictor[MAX_COMPS_IN_SCAN] = {};
    if (any) {
        memcpy(predictor, &index.rowPredictor[size_t(my0) * size_t(planes)], sizeof(int) * size_t(planes));
    }
    BitStream in(coded, any ? index.rowBit[size_t(my0)] : 0);
    bool inRun = false;
    try {
        for (int64_t mcu = first; mcu <= last; ++mcu) {
            if (mcu % interval == 0 && mcu > first) {
                // A restart interval starts: a run ends with the one before,
                // the walk goes on from its first byte with the predictors
                // at zero.
                if (inRun) {
                    runs.back().endBit = in.Pos();
                    runs.back().mcus = mcu - runs.back().firstMcu;
                    inRun = false;
                }
                in = BitStream(coded, index.intervalBit[size_t(mcu / interval)]);
                memset(predictor, 0, sizeof(predictor));
            }
            bool recode = again(mcu);
            if (recode && !inRun) {
                Run r{};
                r.startBit = in.Pos();
                r.firstMcu = mcu;
                r.firstBlock = kept.size() / 64;
                memcpy(r.predictor, predictor, sizeof(predictor));
                runs.push_back(r);
                inRun = true;
            } else if (!recode && inRun) {
                runs.back().endBit = in.Pos();
                runs.back().mcus = mcu - runs.back().firstMcu;
                inRun = false;
            }
            for (int i = 0; i < planes; ++i) {
                for (int b = 0; b < blocksAcross[i] * blocksDown[i]; ++b) {
                    bool walked;
                    if (recode) {
                        kept.resize(kept.size() + 64);  // zeros
                        walked = WalkBlock(dc[i], ac[i], &in, &predictor[i], &kept[kept.size() - 64]);
                    } else {
                        walked = SkipBlock(dc[i], ac[i], index.acGroups[i].data(), &in, &predictor[i]);
                    }
                    if (!walked) {
                        return notThis("its data cannot be walked");
                    }
                }
            }
        }
        if (inRun) {
            runs.back().endBit = in.Pos();
            runs.back().mcus = last + 1 - runs.back().firstMcu;
        }
    } catch (const std::bad_alloc&) {
        return Status::NoMemory("not enough memory");
    }
    result->mcusWalked = last + 1 - first;
    for (size_t k = 0; k < runs.size(); ++k) {
        runs[k].blocks = (k + 1 < runs.size() ? runs[k + 1].firstBlock : kept.size() / 64) - runs[k].firstBlock;
        result->mcusRecoded += int64_t(runs[k].blocks) / blocksInMcu;
    }

    // The text into the touched MCUs' blocks.
    {
        size_t next = 0;
        for (int64_t mcu = first; mcu <= last; ++mcu) {
            if (!again(mcu)) {
                continue;
            }
            int64_t my = mcu / mcusAcross, mx = mcu % mcusAcross;
            for (int i = 0; i < planes; ++i) {
                for (int b = 0; b < blocksAcross[i] * blocksDown[i]; ++b) {
                    JCOEF* coef = &kept[64 * next++];
                    if (!touched(mcu)) {
                        continue;
                    }
                    JDIMENSION bx = JDIMENSION(mx * blocksAcross[i] + b % blocksAcross[i]);
                    JDIMENSION by = JDIMENSION(my * blocksDown[i] + b / blocksAcross[i]);
                    if (ComposeTextIntoBlock(overlay, left, top, width, height, info,
                                             info.cur_comp_info[i]->component_index, bx, by, coef)) {
                        ++result->blocksChanged;
                    }
                }
            }
        }
    }

    // The file: the photo's head with its metadata as the description
    // says, its bits between the runs, each run coded again, the last
    // byte filled with 1-bits.
    // The DC differences of the runs, each from the DC before it: a DC
    // table made for the photo may lack a category the text's blocks need,
    // which is then added to the table written, after its own codes.
    Huffman grown[MAX_COMPS_IN_SCAN];
    const Huffman* dcCoding[MAX_COMPS_IN_SCAN];
    std::string grownHead;
    {
        bool lacks[NUM_HUFF_TBLS][16] = {};
        bool any = false;
        for (const Run& r : runs) {
            int pred[MAX_COMPS_IN_SCAN];
            memcpy(pred, r.predictor, sizeof(pred));
            for (size_t m = 0; m * size_t(blocksInMcu) < r.blocks; ++m) {
                for (int i = 0; i < planes; ++i) {
                    for (int b = 0; b < blocksAcross[i] * blocksDown[i]; ++b) {
                        int dcValue = kept[64 * (r.firstBlock + m * size_t(blocksInMcu) + size_t(planeFirst[i] + b))];
                        int s = Category(int16_t(uint16_t(dcValue - pred[i])));
                        pred[i] = dcValue;
                        if (s > 15) {
                            return notThis("the photo's Huffman tables lack a code the text needs");
                        }
                        if (!dc[i].size[s]) {
                            lacks[info.cur_comp_info[i]->dc_tbl_no][s] = true;
                            any = true;
                        }
                    }
                }
            }
        }
        try {
            if (any) {
                grownHead = index.head;
            }
            for (int t = 0; any && t < NUM_HUFF_TBLS; ++t) {
                std::vector<uint8_t> add;
                for (int s = 0; s < 16; ++s) {
                    if (lacks[t][s]) {
                        add.push_back(uint8_t(s));
                    }
                }
                std::string next;
                if (!add.empty() && !HeadWithDcSymbols(grownHead, t, add, &next)) {
                    return notThis("the photo's Huffman tables lack a code the text needs");
                }
                if (!add.empty()) {
                    grownHead.swap(next);
                }
            }
        } catch (const std::bad_alloc&) {
            return Status::NoMemory("not enough memory");
        }
        for (int i = 0; i < planes; ++i) {
            dcCoding[i] = &dc[i];
            const int t = info.cur_comp_info[i]->dc_tbl_no;
            bool grows = false;
            for (int s = 0; s < 16; ++s) {
                grows = grows || lacks[t][s];
            }
            if (grows) {
                // The photo's table with the symbols added at 16 bits.
                JHUFF_TBL table = *info.dc_huff_tbl_ptrs[t];
                int n = 0;
                for (int l = 1; l <= 16; ++l) {
                    n += table.bits[l];
                }
                for (int s = 0; s < 16; ++s) {
                    if (lacks[t][s]) {
                        table.huffval[n++] = UINT8(s);
                        ++table.bits[16];
                    }
                }
                if (!grown[i].Build(table, true)) {
                    return notThis("the photo's Huffman tables lack a code the text needs");
                }
                dcCoding[i] = &grown[i];
            }
        }
    }
    const std::string& head = grownHead.empty() ? index.head : grownHead;
    try {
        // About the photo's size: the writer grows the file where the bits
        // copied shifted need more stuffing than they had.
        result->file.resize(head.size() + coded.stuffedSize + coded.size / 64 + kept.size() / 64 * 220 + 64);
        memcpy(&result->file[0], head.data(), head.size());
        Writer w(&result->file, head.size());
        int64_t copiedMcu = 0;  // the MCUs before it are written, the next at the photo's bit `copied`
        uint64_t copied = 0;
        for (const Run& r : runs) {
            CopyMcus(index, copiedMcu, copied, r.firstMcu, r.startBit, &w);
            int pred[MAX_COMPS_IN_SCAN];
            memcpy(pred, r.predictor, sizeof(pred));
            for (size_t m = 0; m * size_t(blocksInMcu) < r.blocks; ++m) {
                const int64_t mcu = r.firstMcu + int64_t(m);
                const size_t mcuBlock = r.firstBlock + m * size_t(blocksInMcu);
                const Coding how = touched(mcu) ? Coding::Nearest : Coding::Exact;
                for (int i = 0; i < planes; ++i) {
                    const int n = blocksAcross[i] * blocksDown[i];
                    for (int b = 0; b < n; ++b) {
                        const JCOEF* coef = &kept[64 * (mcuBlock + size_t(planeFirst[i] + b))];
                        int changed = CodeBlock(*dcCoding[i], ac[i], coef, quant[i], how, &pred[i], &w);
                        if (changed < 0) {
                            return notThis("the photo's Huffman tables lack a code the text needs");
                        }
                        result->blocksApproximated += changed > 0;
                    }
                }
            }
            copiedMcu = r.firstMcu + r.mcus;
            copied = r.endBit;
            if (copiedMcu % index.interval == 0 || copiedMcu == mcus) {
                size_t j = size_t((copiedMcu - 1) / index.interval);
                EndInterval(index, j, &w);
                copied = j + 1 < index.intervalBit.size() ? index.intervalBit[j + 1] : index.endBit;
            }
        }
        CopyMcus(index, copiedMcu, copied, mcus, index.endBit, &w);
        if (w.bits) {
            w.Put((1u << (8 - w.bits)) - 1, 8 - w.bits);
        }
        w.Reserve(2);
        w.out[w.n++] = 0xFF;
        w.out[w.n++] = 0xD9;
        result->file.resize(w.n);
    } catch (const std::bad_alloc&) {
        result->file.clear();
        return Status::NoMemory("not enough memory");
    }
    return Status();
}
