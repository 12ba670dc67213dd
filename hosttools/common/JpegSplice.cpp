#include "hosttools/common/JpegSplice.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace {

// Natural-order index of each coefficient in the order a block is coded.
const int kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                          41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                          30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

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

    bool Build(const JHUFF_TBL& t) {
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
            if (c > (1u << si)) {
                return false;  // more codes than the length has room for
            }
            c <<= 1;
            ++si;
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

// Zeros after the unstuffed data: a block walked from inside the data
// reads no further than its 64 codes of up to 27 bits each and a Peek's
// 8 bytes, so a walk that checks its position after each block never
// reads past them.
const size_t kSlack = 8 + 64 * 27 / 8 + 8;

// 64 bits of the unstuffed data from bit `pos` on.
inline uint64_t Peek(const uint8_t* u, uint64_t pos) {
    uint64_t w;
    memcpy(&w, u + (pos >> 3), 8);
    return __builtin_bswap64(w) << (pos & 7);
}

// The value of an `s`-bit magnitude category coded as `bits`.
inline int Extend(uint32_t bits, int s) { return bits < (1u << (s - 1)) ? int(bits) - int((1u << s) - 1) : int(bits); }

inline int Category(int v) {
    unsigned a = unsigned(v < 0 ? -v : v);
    return a ? 32 - __builtin_clz(a) : 0;
}

// Entropy-coded bytes written with 0xFF stuffed.
struct Writer {
    uint8_t* out;
    size_t n = 0;
    uint64_t acc = 0;
    int bits = 0;  // bits in `acc` not yet written, 0..7 between calls

    void Put(uint32_t v, int len) {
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
};

// The photo's entropy-coded data, unstuffed, with where each 0xFF was,
// so that a byte offset in it maps back to the stuffed data.
struct Unstuffed {
    std::vector<uint8_t> bytes;  // with kSlack bytes of zeros after
    size_t size = 0;
    std::vector<uint32_t> ffAt;  // offsets in `bytes` of each 0xFF
    size_t Stuffed(size_t offset) const {
        return offset + size_t(std::lower_bound(ffAt.begin(), ffAt.end(), uint32_t(offset)) - ffAt.begin());
    }
};

// Copies bits [from, to) of the photo's data to `w`: byte for byte from the
// stuffed data when the bit positions line up, else shifted, 32 bits at a
// time.
void CopyBits(const Unstuffed& u, const uint8_t* stuffed, uint64_t from, uint64_t to, Writer* w) {
    if (from >= to) {
        return;
    }
    if (uint64_t(w->bits) == (from & 7) && to - from >= 64) {
        int head = int((8 - (from & 7)) & 7);
        if (head) {
            w->Put(uint32_t(Peek(u.bytes.data(), from) >> (64 - head)), head);
            from += uint64_t(head);
        }
        size_t a = size_t(from >> 3);
        size_t b = size_t(to >> 3);
        size_t sa = u.Stuffed(a);
        size_t sb = u.Stuffed(b);
        memcpy(w->out + w->n, stuffed + sa, sb - sa);
        w->n += sb - sa;
        from = uint64_t(b) << 3;
    }
    const uint8_t* data = u.bytes.data();
    while (to - from >= 32) {
        w->Put(uint32_t(Peek(data, from) >> 32), 32);
        from += 32;
    }
    if (to > from) {
        int r = int(to - from);
        w->Put(uint32_t(Peek(data, from) >> (64 - r)), r);
    }
}

struct Run {
    uint64_t startBit, endBit;  // the photo's bits of the run's MCUs
    size_t firstBlock;          // its first block in the kept blocks
    size_t blocks;
    int predictor[MAX_COMPS_IN_SCAN];  // each plane's DC before the run
};

// Walks one block's codes from bit *pos: the DC predictor of its plane is
// followed; with `coef` (zeroed, natural order) its coefficients are kept.
// false when the data does not decode.
bool WalkBlock(const Huffman& dc, const Huffman& ac, const uint8_t* bits, uint64_t* pos, int* predictor, JCOEF* coef) {
    int len = 0;
    int s = dc.Decode(Peek(bits, *pos), &len);
    if (s < 0 || s > 11) {
        return false;
    }
    *pos += uint64_t(len);
    if (s) {
        *predictor += Extend(uint32_t(Peek(bits, *pos) >> (64 - s)), s);
        *pos += uint64_t(s);
    }
    if (coef) {
        coef[0] = JCOEF(*predictor);
    }
    for (int k = 1; k < 64; ++k) {
        int rs = ac.Decode(Peek(bits, *pos), &len);
        if (rs < 0) {
            return false;
        }
        *pos += uint64_t(len);
        int run = rs >> 4, size = rs & 15;
        if (size) {
            k += run;
            if (k > 63) {
                return false;
            }
            if (coef) {
                coef[kNatural[k]] = JCOEF(Extend(uint32_t(Peek(bits, *pos) >> (64 - size)), size));
            }
            *pos += uint64_t(size);
        } else if (run == 15) {
            k += 15;
        } else {
            break;
        }
    }
    return true;
}

}  // namespace

// The photo's coded data walked once: where each MCU row starts and the
// DC predictors there, so that a text's rows are found without walking
// the rows before them again.
struct SpliceIndex {
    size_t start = 0;  // the entropy-coded data's first byte in the file
    Unstuffed u;
    Huffman dc[MAX_COMPS_IN_SCAN];
    Huffman ac[MAX_COMPS_IN_SCAN];
    int planes = 0;
    int blocksAcross[MAX_COMPS_IN_SCAN] = {};
    int blocksDown[MAX_COMPS_IN_SCAN] = {};
    int blocksInMcu = 0;
    int mcuWidth = 0, mcuHeight = 0;
    int64_t mcusAcross = 0, mcusDown = 0;
    std::vector<uint64_t> rowBit;   // each MCU row's first bit
    std::vector<int> rowPredictor;  // each plane's DC before each row, planes per row
    uint64_t endBit = 0;            // after the last MCU
};

bool JpegSpliceSuits(const jpeg_decompress_struct& info, const uint8_t* data, size_t size, std::string* whyNot) {
    (void)data;
    (void)size;
    if (info.progressive_mode) {
        *whyNot = "it is progressive";
    } else if (info.arith_code) {
        *whyNot = "it is arithmetic-coded";
    } else if (info.data_precision != 8) {
        *whyNot = "it is not 8-bit";
    } else if (info.restart_interval != 0) {
        *whyNot = "it has restart markers";
    } else if (info.comps_in_scan != info.num_components || info.Ss != 0 || info.Se != 63 || info.Ah || info.Al) {
        *whyNot = "its planes are in scans of their own";
    } else {
        for (int i = 0; i < info.comps_in_scan; ++i) {
            const jpeg_component_info* comp = info.cur_comp_info[i];
            if (!comp || comp->dc_tbl_no < 0 || comp->dc_tbl_no >= NUM_HUFF_TBLS || comp->ac_tbl_no < 0 ||
                comp->ac_tbl_no >= NUM_HUFF_TBLS || !info.dc_huff_tbl_ptrs[comp->dc_tbl_no] ||
                !info.ac_huff_tbl_ptrs[comp->ac_tbl_no] || !PlaneQuantisation(info, comp->component_index)) {
                *whyNot = "it names a table it does not have";
                return false;
            }
        }
        return true;
    }
    return false;
}

SpliceOutcome IndexForSplice(const jpeg_decompress_struct& info, const uint8_t* data, size_t size,
                             std::shared_ptr<SpliceIndex>* out, std::string* whyNot, std::string* error) {
    auto notThis = [&](const char* why) {
        *whyNot = why;
        return SpliceOutcome::NotThisPhoto;
    };
    std::shared_ptr<SpliceIndex> holder;
    try {
        holder = std::make_shared<SpliceIndex>();
    } catch (const std::bad_alloc&) {
        *error = "not enough memory";
        return SpliceOutcome::Failed;
    }
    SpliceIndex* index = holder.get();
    // The markers up to the scan, as they are; the entropy-coded data
    // starts after the scan header.
    size_t& start = index->start;
    start = 0;
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        return notThis("it does not start as a JPEG does");
    }
    for (size_t i = 2; !start;) {
        while (i < size && data[i] == 0xFF && i + 1 < size && data[i + 1] == 0xFF) {
            ++i;  // fill bytes
        }
        if (i + 4 > size || data[i] != 0xFF) {
            return notThis("its markers cannot be followed to its scan");
        }
        int m = data[i + 1];
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            i += 2;
            continue;
        }
        size_t length = size_t(data[i + 2]) << 8 | data[i + 3];
        if (length < 2 || i + 2 + length > size) {
            return notThis("its markers cannot be followed to its scan");
        }
        if (m == 0xDA) {
            start = i + 2 + length;
        }
        i += 2 + length;
    }
    // The data up to the marker after it, unstuffed; that marker must be
    // the end of the picture.
    Unstuffed& u = index->u;
    size_t end = 0;
    try {
        u.bytes.resize(size - start + kSlack);
        for (size_t i = start; i < size;) {
            const uint8_t* ff = static_cast<const uint8_t*>(memchr(data + i, 0xFF, size - i));
            size_t stop = ff ? size_t(ff - data) : size;
            memcpy(&u.bytes[u.size], data + i, stop - i);
            u.size += stop - i;
            if (!ff) {
                return notThis("its data ends without a marker");
            }
            if (stop + 1 < size && data[stop + 1] == 0x00) {
                u.ffAt.push_back(uint32_t(u.size));
                u.bytes[u.size++] = 0xFF;
                i = stop + 2;
                continue;
            }
            size_t m = stop;
            while (m + 1 < size && data[m + 1] == 0xFF) {
                ++m;
            }
            if (m + 1 >= size || data[m + 1] != 0xD9) {
                return notThis(m + 1 < size && data[m + 1] >= 0xD0 && data[m + 1] <= 0xD7
                                   ? "it has restart markers"
                                   : "its scan is followed by more than the end of the picture");
            }
            end = stop;
            break;
        }
        if (!end) {
            return notThis("its data ends without a marker");
        }
        memset(&u.bytes[u.size], 0, kSlack);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory";
        return SpliceOutcome::Failed;
    }
    const uint64_t totalBits = uint64_t(u.size) * 8;

    // The scan's planes, the blocks of each in an MCU, the MCUs' layout.
    const int planes = info.comps_in_scan;
    index->planes = planes;
    for (int i = 0; i < planes; ++i) {
        const jpeg_component_info& comp = *info.cur_comp_info[i];
        if (!index->dc[i].Build(*info.dc_huff_tbl_ptrs[comp.dc_tbl_no]) ||
            !index->ac[i].Build(*info.ac_huff_tbl_ptrs[comp.ac_tbl_no])) {
            return notThis("its Huffman tables are not sound");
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

    // Every MCU walked once, each row's start noted.
    try {
        index->rowBit.resize(size_t(index->mcusDown));
        index->rowPredictor.resize(size_t(index->mcusDown) * size_t(planes));
    } catch (const std::bad_alloc&) {
        *error = "not enough memory";
        return SpliceOutcome::Failed;
    }
    int predictor[MAX_COMPS_IN_SCAN] = {};
    uint64_t pos = 0;
    const uint8_t* bits = u.bytes.data();
    for (int64_t my = 0; my < index->mcusDown; ++my) {
        index->rowBit[size_t(my)] = pos;
        memcpy(&index->rowPredictor[size_t(my) * size_t(planes)], predictor, sizeof(int) * size_t(planes));
        for (int64_t mx = 0; mx < index->mcusAcross; ++mx) {
            for (int i = 0; i < planes; ++i) {
                for (int b = 0; b < index->blocksAcross[i] * index->blocksDown[i]; ++b) {
                    if (!WalkBlock(index->dc[i], index->ac[i], bits, &pos, &predictor[i], nullptr)) {
                        return notThis("its data cannot be walked");
                    }
                    if (pos > totalBits) {
                        return notThis("its data ends before its last block");
                    }
                }
            }
        }
    }
    index->endBit = pos;
    *out = std::move(holder);
    return SpliceOutcome::Written;
}

SpliceOutcome SpliceText(const jpeg_decompress_struct& info, const uint8_t* data, const SpliceIndex& index,
                         const TextOverlay& overlay, int64_t left, int64_t top, SpliceResult* result) {
    auto notThis = [&](const char* why) {
        result->file.clear();
        result->whyNot = why;
        return SpliceOutcome::NotThisPhoto;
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
    const Unstuffed& u = index.u;
    result->mcusTotal = mcus;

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
    // The walk starts at the text's first row and ends with the MCU after
    // the last touched one.
    const int64_t first = my0 * mcusAcross;
    const int64_t last = any ? std::min(mcus - 1, (my1 - 1) * mcusAcross + mx1) : -1;

    std::vector<Run> runs;
    std::vector<JCOEF> kept;  // the coefficients of the MCUs coded again, in order
    int predictor[MAX_COMPS_IN_SCAN] = {};
    uint64_t pos = 0;
    if (any) {
        pos = index.rowBit[size_t(my0)];
        memcpy(predictor, &index.rowPredictor[size_t(my0) * size_t(planes)], sizeof(int) * size_t(planes));
    }
    const uint8_t* bits = u.bytes.data();
    bool inRun = false;
    try {
        for (int64_t mcu = first; mcu <= last; ++mcu) {
            bool again = touched(mcu) || (mcu > 0 && touched(mcu - 1));
            if (again && !inRun) {
                Run r{};
                r.startBit = pos;
                r.firstBlock = kept.size() / 64;
                memcpy(r.predictor, predictor, sizeof(predictor));
                runs.push_back(r);
                inRun = true;
            } else if (!again && inRun) {
                runs.back().endBit = pos;
                inRun = false;
            }
            for (int i = 0; i < planes; ++i) {
                for (int b = 0; b < blocksAcross[i] * blocksDown[i]; ++b) {
                    JCOEF* coef = nullptr;
                    if (again) {
                        kept.resize(kept.size() + 64);  // zeros
                        coef = &kept[kept.size() - 64];
                    }
                    if (!WalkBlock(dc[i], ac[i], bits, &pos, &predictor[i], coef)) {
                        return notThis("its data cannot be walked");
                    }
                }
            }
        }
        if (inRun) {
            runs.back().endBit = pos;
        }
    } catch (const std::bad_alloc&) {
        result->error = "not enough memory";
        return SpliceOutcome::Failed;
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
            bool again = touched(mcu) || (mcu > 0 && touched(mcu - 1));
            if (!again) {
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

    // The file: the photo's bytes up to its data, its bits between the
    // runs, each run coded again, the last byte filled with 1-bits.
    const size_t start = index.start;
    try {
        size_t bound = start + 2 * (u.size + kept.size() / 64 * 220) + 16;
        result->file.resize(bound);
    } catch (const std::bad_alloc&) {
        result->error = "not enough memory";
        return SpliceOutcome::Failed;
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(&result->file[0]);
    memcpy(out, data, start);
    Writer w{out + start};
    const uint8_t* stuffed = data + start;
    uint64_t copied = 0;
    for (const Run& r : runs) {
        CopyBits(u, stuffed, copied, r.startBit, &w);
        int pred[MAX_COMPS_IN_SCAN];
        memcpy(pred, r.predictor, sizeof(pred));
        size_t blk = r.firstBlock;
        for (size_t done = 0; done < r.blocks; done += size_t(blocksInMcu)) {
            for (int i = 0; i < planes; ++i) {
                const Huffman& d = dc[i];
                const Huffman& a = ac[i];
                for (int b = 0; b < blocksAcross[i] * blocksDown[i]; ++b) {
                    const JCOEF* coef = &kept[64 * blk++];
                    int diff = coef[0] - pred[i];
                    pred[i] = coef[0];
                    int s = Category(diff);
                    if (s > 11 || !d.size[s]) {
                        return notThis("the photo's Huffman tables lack a code the text needs");
                    }
                    w.Put(d.code[s], d.size[s]);
                    if (s) {
                        w.Put(uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << s) - 1), s);
                    }
                    int zeros = 0;
                    for (int k = 1; k < 64; ++k) {
                        int v = coef[kNatural[k]];
                        if (!v) {
                            ++zeros;
                            continue;
                        }
                        while (zeros > 15) {
                            if (!a.size[0xF0]) {
                                result->file.clear();
                                return notThis("the photo's Huffman tables lack a code the text needs");
                            }
                            w.Put(a.code[0xF0], a.size[0xF0]);
                            zeros -= 16;
                        }
                        int size = Category(v);
                        int sym = zeros << 4 | size;
                        if (size > 10 || !a.size[sym]) {
                            return notThis("the photo's Huffman tables lack a code the text needs");
                        }
                        w.Put(a.code[sym], a.size[sym]);
                        w.Put(uint32_t(v < 0 ? v - 1 : v) & ((1u << size) - 1), size);
                        zeros = 0;
                    }
                    if (zeros) {
                        if (!a.size[0x00]) {
                            return notThis("the photo's Huffman tables lack a code the text needs");
                        }
                        w.Put(a.code[0x00], a.size[0x00]);
                    }
                }
            }
        }
        copied = r.endBit;
    }
    CopyBits(u, stuffed, copied, index.endBit, &w);
    if (w.bits) {
        w.Put((1u << (8 - w.bits)) - 1, 8 - w.bits);
    }
    size_t n = start + w.n;
    out[n++] = 0xFF;
    out[n++] = 0xD9;
    result->file.resize(n);
    return SpliceOutcome::Written;
}
