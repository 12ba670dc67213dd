#include "imaging/jpeg/JpegLossless.h"

#include <emmintrin.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "imaging/jpeg/JpegLib.h"
#include "imaging/jpeg/JpegReader.h"
#include "imaging/jpeg/JpegSplice.h"
#include "imaging/jpeg/JpegWriter.h"
#include "imaging/meta/MetaWriter.h"
#include "imaging/meta/PhotoMeta.h"
#include "imaging/meta/PhotoWalk.h"
#include "imaging/core/WorkPool.h"

extern "C" {
#include <transupp.h>
}

namespace {

// The 8-point DCT basis of JPEG: kBasis[u][x] = C(u) / 2 * cos((2x + 1) u pi / 16).
struct Basis {
    double c[8][8];
    Basis() {
        const double pi = 3.14159265358979323846;
        for (int u = 0; u < 8; ++u) {
            for (int x = 0; x < 8; ++x) {
                c[u][x] = (u == 0 ? sqrt(0.5) : 1.0) / 2.0 * cos((2 * x + 1) * u * pi / 16.0);
            }
        }
    }
};
const Basis kBasis;

// Dequantised coefficients (natural order) to samples, level shift included.
void InverseDct(const JCOEF* coef, const UINT16* quant, double out[64]) {
    double f[64];
    for (int k = 0; k < 64; ++k) {
        f[k] = double(coef[k]) * double(quant[k]);
    }
    double t[64];  // t[v][x] = sum_u c[u][x] F[v][u]
    for (int v = 0; v < 8; ++v) {
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int u = 0; u < 8; ++u) {
                s += kBasis.c[u][x] * f[v * 8 + u];
            }
            t[v * 8 + x] = s;
        }
    }
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v) {
                s += kBasis.c[v][y] * t[v * 8 + x];
            }
            out[y * 8 + x] = s + 128.0;
        }
    }
}

// Samples to quantised coefficients, rounded to the nearest as the
// library's encoder rounds them.
void ForwardDct(const double in[64], const UINT16* quant, JCOEF* coef) {
    double t[64];  // t[y][u] = sum_x c[u][x] f[y][x]
    for (int y = 0; y < 8; ++y) {
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) {
                s += kBasis.c[u][x] * (in[y * 8 + x] - 128.0);
            }
            t[y * 8 + u] = s;
        }
    }
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y) {
                s += kBasis.c[v][y] * t[y * 8 + u];
            }
            double q = floor(s / double(quant[v * 8 + u]) + 0.5);
            coef[v * 8 + u] = JCOEF(std::min(2047.0, std::max(-2047.0, q)));
        }
    }
}

// The text's alpha and colour at photo pixels, clipped to the photo.
struct TextAt {
    const TextOverlay* overlay;
    int64_t left, top;  // the overlay's top-left on the photo
    int width, height;  // the photo's
    uint8_t Alpha(int64_t x, int64_t y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return 0;
        }
        int64_t ox = x - left;
        int64_t oy = y - top;
        if (ox < 0 || oy < 0 || ox >= overlay->width || oy >= overlay->height) {
            return 0;
        }
        return overlay->alpha[size_t(oy) * size_t(overlay->width) + size_t(ox)];
    }
    const uint8_t* Rgb(int64_t x, int64_t y) const {
        return &overlay->pixels[(size_t(y - top) * size_t(overlay->width) + size_t(x - left)) * 3];
    }
};

// One plane's value of an RGB colour: Y, Cb or Cr as JFIF defines them
// (grey pictures have only Y).
double PlaneValue(const uint8_t* rgb, int plane) {
    double r = rgb[0], g = rgb[1], b = rgb[2];
    switch (plane) {
        case 0:
            return 0.299 * r + 0.587 * g + 0.114 * b;
        case 1:
            return -0.168735892 * r - 0.331264108 * g + 0.5 * b + 128.0;
        default:
            return 0.5 * r - 0.418687589 * g - 0.081312411 * b + 128.0;
    }
}

}  // namespace

bool ComposeTextIntoBlock(const TextOverlay& overlay, int64_t left, int64_t top, int width, int height,
                          const jpeg_decompress_struct& info, int c, JDIMENSION bx, JDIMENSION by, JCOEF* coef) {
    const jpeg_component_info& comp = info.comp_info[c];
    const UINT16* quant = PlaneQuantisation(info, c);
    TextAt text{&overlay, left, top, width, height};
    // Photo pixels per sample of this plane, across and down.
    int fx = info.max_h_samp_factor / comp.h_samp_factor;
    int fy = info.max_v_samp_factor / comp.v_samp_factor;
    int bw = 8 * fx;
    int bh = 8 * fy;
    // The plane's own size in samples; the blocks reach beyond it.
    int64_t samplesAcross = (int64_t(width) * comp.h_samp_factor + info.max_h_samp_factor - 1) / info.max_h_samp_factor;
    int64_t samplesDown = (int64_t(height) * comp.v_samp_factor + info.max_v_samp_factor - 1) / info.max_v_samp_factor;
    int64_t px = int64_t(bx) * bw;
    int64_t py = int64_t(by) * bh;
    bool touched = false;
    for (int y = 0; y < bh && !touched; ++y) {
        for (int x = 0; x < bw; ++x) {
            if (text.Alpha(px + x, py + y)) {
                touched = true;
                break;
            }
        }
    }
    if (!touched) {
        return false;
    }
    double samples[64];
    InverseDct(coef, quant, samples);
    // Each sample covers fx x fy photo pixels: the text is
    // blended into each, and the sample is their mean. The
    // samples start as a decoder shows them (8-bit), so the
    // block is encoded from the picture a viewer saw under the
    // text, as a full encode of the composed photo would be.
    for (int sy = 0; sy < 8; ++sy) {
        for (int sx = 0; sx < 8; ++sx) {
            double v = std::min(255.0, std::max(0.0, floor(samples[sy * 8 + sx] + 0.5)));
            double sum = 0;
            for (int y = 0; y < fy; ++y) {
                for (int x = 0; x < fx; ++x) {
                    int64_t X = px + sx * fx + x;
                    int64_t Y = py + sy * fy + y;
                    unsigned a = text.Alpha(X, Y);
                    if (a == 0) {
                        sum += v;
                    } else {
                        double t = PlaneValue(text.Rgb(X, Y), c);
                        sum += (t * a + v * (255 - a)) / 255.0;
                    }
                }
            }
            samples[sy * 8 + sx] = sum / double(fx * fy);
        }
    }
    // Past the picture's right and bottom edges a block holds
    // copies of the last column and row, as an encoder pads
    // them: the text cut by the edge is not followed by a step
    // back to the photo that would cost its visible part.
    int validX = int(std::min<int64_t>(8, int64_t(samplesAcross) - int64_t(bx) * 8));
    int validY = int(std::min<int64_t>(8, int64_t(samplesDown) - int64_t(by) * 8));
    for (int sy = 0; sy < 8; ++sy) {
        int from = std::min(sy, validY - 1);
        for (int sx = 0; sx < 8; ++sx) {
            samples[sy * 8 + sx] = samples[from * 8 + std::min(sx, validX - 1)];
        }
    }
    ForwardDct(samples, quant, coef);
    return true;
}

bool VisibleTextBounds(const TextOverlay& overlay, int64_t left, int64_t top, int width, int height, int64_t* x0,
                       int64_t* y0, int64_t* x1, int64_t* y1) {
    *x0 = INT64_MAX;
    *y0 = INT64_MAX;
    *x1 = INT64_MIN;
    *y1 = INT64_MIN;
    if (overlay.pixels.empty()) {
        return false;
    }
    for (int oy = 0; oy < overlay.height; ++oy) {
        const uint8_t* a = &overlay.alpha[size_t(oy) * size_t(overlay.width)];
        for (int ox = 0; ox < overlay.width; ++ox) {
            if (a[ox]) {
                *x0 = std::min<int64_t>(*x0, left + ox);
                *x1 = std::max<int64_t>(*x1, left + ox + 1);
                *y0 = std::min<int64_t>(*y0, top + oy);
                *y1 = std::max<int64_t>(*y1, top + oy + 1);
            }
        }
    }
    *x0 = std::max<int64_t>(*x0, 0);
    *y0 = std::max<int64_t>(*y0, 0);
    *x1 = std::min<int64_t>(*x1, width);
    *y1 = std::min<int64_t>(*y1, height);
    return *x0 < *x1 && *y0 < *y1;
}

const UINT16* PlaneQuantisation(const jpeg_decompress_struct& info, int c) {
    const jpeg_component_info& comp = info.comp_info[c];
    if (comp.quant_table) {
        return comp.quant_table->quantval;
    }
    int slot = comp.quant_tbl_no;
    return slot >= 0 && slot < NUM_QUANT_TBLS && info.quant_tbl_ptrs[slot] ? info.quant_tbl_ptrs[slot]->quantval
                                                                           : nullptr;
}

// The coefficient arrays the library asks for while it reads a photo,
// kept in memory of the caller's (SetCoefficientStore) instead of the
// library's: read photo after photo into the same pages, a batch's workers
// do not fault in and give back tens of MB each, queueing for the address
// space's lock. The arrays are wholly in memory, as the library's own are
// here (it has no backing store).
struct StoredArrays {
    struct Array {
        JDIMENSION blocksPerRow = 0;
        JDIMENSION rows = 0;
        bool preZero = false;
        JBLOCKARRAY rowPointers = nullptr;  // once realised
    };
    Array arrays[MAX_COMPONENTS];
    int count = 0;
    bool realized = false;
    std::vector<uint8_t>* store = nullptr;
    // The library's own ways, for what is not kept here.
    jvirt_barray_ptr (*libraryRequest)(j_common_ptr, int, boolean, JDIMENSION, JDIMENSION, JDIMENSION) = nullptr;
    void (*libraryRealize)(j_common_ptr) = nullptr;
    JBLOCKARRAY (*libraryAccess)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;

    static StoredArrays* Of(j_common_ptr info) { return static_cast<StoredArrays*>(info->client_data); }
    Array* Find(jvirt_barray_ptr array) {
        for (int k = 0; k < count; ++k) {
            if (array == reinterpret_cast<jvirt_barray_ptr>(&arrays[k])) {
                return &arrays[k];
            }
        }
        return nullptr;
    }
    // Grows the store to `bytes` (`*zeroed` when it was made anew, all
    // zeros); false when memory runs out.
    bool Reserve(size_t bytes, bool* zeroed) {
        *zeroed = false;
        if (store->size() >= bytes) {
            return true;
        }
        try {
            std::vector<uint8_t>().swap(*store);  // nothing in it is needed: not copied
            store->resize(bytes);
        } catch (...) {
            return false;
        }
        *zeroed = true;
        return true;
    }
};

namespace {

void ArraysFail(j_common_ptr info, int code) {
    info->err->msg_code = code;
    (*info->err->error_exit)(info);
}

jvirt_barray_ptr StoredRequest(j_common_ptr info, int pool, boolean preZero, JDIMENSION blocksPerRow,
                               JDIMENSION rows, JDIMENSION maxAccess) {
    StoredArrays* kept = StoredArrays::Of(info);
    if (pool != JPOOL_IMAGE || kept->count == MAX_COMPONENTS) {
        return kept->libraryRequest(info, pool, preZero, blocksPerRow, rows, maxAccess);
    }
    StoredArrays::Array& a = kept->arrays[kept->count++];
    a.blocksPerRow = blocksPerRow;
    a.rows = rows;
    a.preZero = preZero != 0;
    a.rowPointers = nullptr;
    return reinterpret_cast<jvirt_barray_ptr>(&a);
}

void StoredRealize(j_common_ptr info) {
    StoredArrays* kept = StoredArrays::Of(info);
    if (kept->realized) {
        // Laid out once: an array asked for later would move the others.
        for (int k = 0; k < kept->count; ++k) {
            if (!kept->arrays[k].rowPointers) {
                ArraysFail(info, JERR_VIRTUAL_BUG);
            }
        }
        kept->libraryRealize(info);
        return;
    }
    kept->realized = true;
    size_t bytes = 0;
    for (int k = 0; k < kept->count; ++k) {
        size_t size = size_t(kept->arrays[k].blocksPerRow) * sizeof(JBLOCK);
        if (kept->arrays[k].rows && size > (SIZE_MAX - bytes) / kept->arrays[k].rows) {
            ArraysFail(info, JERR_OUT_OF_MEMORY);
        }
        bytes += size * kept->arrays[k].rows;
    }
    bool zeroed = false;
    if (!kept->Reserve(bytes, &zeroed)) {
        ArraysFail(info, JERR_OUT_OF_MEMORY);
    }
    uint8_t* at = kept->store->data();
    for (int k = 0; k < kept->count; ++k) {
        StoredArrays::Array& a = kept->arrays[k];
        size_t rowBytes = size_t(a.blocksPerRow) * sizeof(JBLOCK);
        a.rowPointers = static_cast<JBLOCKARRAY>(
            (*info->mem->alloc_small)(info, JPOOL_IMAGE, std::max<size_t>(1, a.rows) * sizeof(JBLOCKROW)));
        for (JDIMENSION r = 0; r < a.rows; ++r) {
            a.rowPointers[r] = reinterpret_cast<JBLOCKROW>(at + size_t(r) * rowBytes);
        }
        if (a.preZero && !zeroed) {
            memset(at, 0, rowBytes * a.rows);
        }
        at += rowBytes * a.rows;
    }
    kept->libraryRealize(info);
}

JBLOCKARRAY StoredAccess(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION startRow, JDIMENSION rows,
                         boolean writable) {
    StoredArrays* kept = StoredArrays::Of(info);
    StoredArrays::Array* a = kept->Find(array);
    if (!a) {
        return kept->libraryAccess(info, array, startRow, rows, writable);
    }
    if (!a->rowPointers || startRow > a->rows || rows > a->rows - startRow) {
        ArraysFail(info, JERR_BAD_VIRTUAL_ACCESS);
    }
    return a->rowPointers + startRow;
}

}  // namespace

JpegBlockComposer::JpegBlockComposer() : m_info(new jpeg_decompress_struct()), m_trap(new JpegErrorTrap()) {}

JpegBlockComposer::~JpegBlockComposer() {
    if (m_created) {
        jpeg_destroy_decompress(m_info.get());
    }
}

int JpegBlockComposer::WarningCount() const { return m_trap->warnings; }

Status JpegBlockComposer::Open(const uint8_t* data, size_t size) {
    jpeg_decompress_struct* info = m_info.get();
    if (m_created || size > 0xFFFFFFFFu) {
        return Status::Refused(m_created ? "the composer is in use" : "the file is too large");
    }
    InstallJpegErrorTrap(reinterpret_cast<j_common_ptr>(info), m_trap.get());
    if (setjmp(m_trap->jump)) {
        return Status::Refused(m_trap->message);
    }
    jpeg_create_decompress(info);
    m_created = true;
    jpeg_mem_src(info, data, static_cast<unsigned long>(size));
    m_data = data;
    m_size = size;
    jpeg_read_header(info, TRUE);
    if (!m_metaReady) {
        // The photo's metadata as the file written carries it: read from
        // its bytes when the caller did not give its description.
        try {
            if (!m_metaGiven) {
                ReadPhotoMeta(data, size, &m_photo);
            }
            m_out = MetaForOutput(m_photo, info->num_components == 1, false);
            m_photo = PhotoMeta();
        } catch (...) {
            return Status::NoMemory("not enough memory");
        }
        m_metaReady = true;
    }
    m_width = int(info->image_width);
    m_height = int(info->image_height);
    m_progressive = info->progressive_mode != 0;
    m_arithmetic = info->arith_code != 0;
    if (int64_t(m_width) * m_height > MaxPhotoPixels()) {
        return Status::Refused(TooLargeMessage(m_width, m_height));
    }
    bool colour = info->jpeg_color_space == JCS_YCbCr && info->num_components == 3;
    bool grey = info->jpeg_color_space == JCS_GRAYSCALE && info->num_components == 1;
    m_grey = grey;
    if (!colour && !grey) {
        return Status::NotSuited("its colours are not coded as brightness and colour difference");
    }
    if (info->data_precision != 8) {
        return Status::NotSuited("it is not an 8-bit JPEG");
    }
    for (int c = 0; c < info->num_components; ++c) {
        const jpeg_component_info& comp = info->comp_info[c];
        if (info->max_h_samp_factor % comp.h_samp_factor != 0 || info->max_v_samp_factor % comp.v_samp_factor != 0) {
            return Status::NotSuited("its colour sampling is not a whole ratio of its brightness sampling");
        }
    }
    return Status();
}

namespace {

// The lossless transform that turns a picture of each EXIF orientation upright.
const JXFORM_CODE kTransforms[9] = {JXFORM_NONE,    JXFORM_NONE,   JXFORM_FLIP_H,     JXFORM_ROT_180, JXFORM_FLIP_V,
                                    JXFORM_TRANSPOSE, JXFORM_ROT_90, JXFORM_TRANSVERSE, JXFORM_ROT_270};

// The library's objects of one lossless turn, on the heap so that a jump
// back from the library skips no destructor that matters (see JpegLib.h).
struct TurnObjects {
    jpeg_decompress_struct src;
    jpeg_compress_struct dst;
    jpeg_transform_info transform;
    JpegErrorTrap srcTrap;
    JpegErrorTrap dstTrap;
    bool srcMade = false;
    bool dstMade = false;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ~TurnObjects() {
        if (dstMade) {
            jpeg_destroy_compress(&dst);
        }
        if (srcMade) {
            jpeg_destroy_decompress(&src);
        }
        free(buffer);
    }
};

// TurnJpegWithoutLoss's library calls; false with the library's message
// in `why`, or true with `*perfect` false when the turn would lose blocks.
bool TurnTrapped(TurnObjects* t, const std::string& jpeg, int orientation, bool* perfect, std::string* why) {
    InstallJpegErrorTrap(reinterpret_cast<j_common_ptr>(&t->src), &t->srcTrap);
    InstallJpegErrorTrap(reinterpret_cast<j_common_ptr>(&t->dst), &t->dstTrap);
    if (setjmp(t->srcTrap.jump)) {
        *why = t->srcTrap.message;
        return false;
    }
    if (setjmp(t->dstTrap.jump)) {
        *why = t->dstTrap.message;
        return false;
    }
    jpeg_create_decompress(&t->src);
    t->srcMade = true;
    jpeg_mem_src(&t->src, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jcopy_markers_setup(&t->src, JCOPYOPT_ALL);
    jpeg_read_header(&t->src, TRUE);
    t->transform.transform = kTransforms[orientation];
    t->transform.perfect = TRUE;
    if (!jtransform_request_workspace(&t->src, &t->transform)) {
        *perfect = false;
        return true;
    }
    *perfect = true;
    jvirt_barray_ptr* from = jpeg_read_coefficients(&t->src);
    jpeg_create_compress(&t->dst);
    t->dstMade = true;
    jpeg_mem_dest(&t->dst, &t->buffer, &t->size);
    jpeg_copy_critical_parameters(&t->src, &t->dst);
    jvirt_barray_ptr* to = jtransform_adjust_parameters(&t->src, &t->dst, from, &t->transform);
    t->dst.write_JFIF_header = FALSE;
    t->dst.optimize_coding = TRUE;
    jpeg_write_coefficients(&t->dst, to);
    jcopy_markers_execute(&t->src, &t->dst, JCOPYOPT_ALL);
    jtransform_execute_transform(&t->src, &t->dst, from, &t->transform);
    jpeg_finish_compress(&t->dst);
    jpeg_finish_decompress(&t->src);
    return true;
}

}  // namespace

Status TurnJpegWithoutLoss(const std::string& jpeg, int orientation, std::string* turned) {
    turned->clear();
    if (orientation < 2 || orientation > 8) {
        return Status::Refused("no turn for orientation " + std::to_string(orientation));
    }
    if (jpeg.size() > 0xFFFFFFFFu) {
        return Status::Refused("the picture is too large");
    }
    std::unique_ptr<TurnObjects> t;
    try {
        t.reset(new TurnObjects());
    } catch (...) {
        return Status::NoMemory("not enough memory");
    }
    bool perfect = false;
    std::string why;
    if (!TurnTrapped(t.get(), jpeg, orientation, &perfect, &why)) {
        return Status::Refused("it does not read as a JPEG picture (" + why + ")");
    }
    if (!perfect) {
        const jpeg_decompress_struct& src = t->src;
        return Status::NotSuited("its size (" + std::to_string(src.image_width) + "x" +
                                 std::to_string(src.image_height) + ") is not a whole number of its " +
                                 std::to_string(8 * src.max_h_samp_factor) + "x" +
                                 std::to_string(8 * src.max_v_samp_factor) +
                                 " blocks, which turning it without loss needs");
    }
    try {
        turned->assign(reinterpret_cast<const char*>(t->buffer), t->size);
    } catch (...) {
        return Status::NoMemory("not enough memory");
    }
    return Status();
}

Status JpegBlockComposer::TurnUpright(int orientation) {
    if (orientation < 2 || orientation > 8) {
        return Status();
    }
    jpeg_decompress_struct* info = m_info.get();
    // The library's objects live on the heap: a jump skips no destructor
    // of this frame that matters (see JpegLib.h).
    std::unique_ptr<jpeg_transform_info> transform(new jpeg_transform_info());
    std::unique_ptr<jpeg_compress_struct> dstHolder(new jpeg_compress_struct());
    jpeg_compress_struct* dst = dstHolder.get();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    volatile bool created = false;  // read again after a jump
    InstallJpegErrorTrap(reinterpret_cast<j_common_ptr>(dst), m_trap.get());
    if (setjmp(m_trap->jump)) {
        if (created) {
            jpeg_destroy_compress(dst);
        }
        free(buffer);
        return Status::Refused(m_trap->message);
    }
    transform->transform = kTransforms[orientation];
    // Only a turn that keeps every block whole: an edge of partial blocks
    // cannot be moved losslessly.
    transform->perfect = TRUE;
    if (!jtransform_request_workspace(info, transform.get())) {
        // The edges a turn moves to the top or left must be whole MCUs.
        static const char* const kEdge[9] = {
            "", "", "width", "width and height", "height", "", "height", "width and height", "width"};
        return Status::NotSuited(
            std::string("its ") + kEdge[orientation] + " (" + std::to_string(m_width) + "x" + std::to_string(m_height) +
            ") is not a whole number of its " + std::to_string(8 * info->max_h_samp_factor) + "x" +
            std::to_string(8 * info->max_v_samp_factor) + " blocks, which turning its EXIF orientation " +
            std::to_string(orientation) + " without loss needs");
    }
    jvirt_barray_ptr* from = jpeg_read_coefficients(info);
    jpeg_create_compress(dst);
    created = true;
    jpeg_mem_dest(dst, &buffer, &size);
    jpeg_copy_critical_parameters(info, dst);
    jvirt_barray_ptr* to = jtransform_adjust_parameters(info, dst, from, transform.get());
    dst->write_JFIF_header = FALSE;
    dst->optimize_coding = FALSE;
    jpeg_write_coefficients(dst, to);
    jtransform_execute_transform(info, dst, from, transform.get());
    jpeg_finish_compress(dst);
    jpeg_destroy_compress(dst);
    created = false;
    jpeg_destroy_decompress(info);
    m_created = false;
    // The turned picture is read as the photo from here on; its markers
    // stay the photo's, upright.
    try {
        m_turned.assign(reinterpret_cast<const char*>(buffer), size);
    } catch (...) {
        free(buffer);
        return Status::NoMemory("not enough memory");
    }
    free(buffer);
    m_turnedFrom = orientation;
    bool progressive = m_progressive;
    bool arithmetic = m_arithmetic;
    Status opened = Open(reinterpret_cast<const uint8_t*>(m_turned.data()), m_turned.size());
    m_progressive = progressive;
    m_arithmetic = arithmetic;
    return opened;
}

void JpegBlockComposer::SetPhotoMeta(const PhotoMeta& meta) {
    m_photo = meta;
    m_metaGiven = true;
}

size_t JpegBlockComposer::MarkerBytes() const {
    size_t bytes = 0;
    for (const MetaBlock& b : m_out.blocks) {
        bytes += b.payload.size();
    }
    return bytes;
}

size_t JpegBlockComposer::CoefficientBytes() const {
    if (!m_coefficients) {
        return 0;
    }
    size_t bytes = 0;
    for (int c = 0; c < m_info->num_components; ++c) {
        const jpeg_component_info& comp = m_info->comp_info[c];
        size_t across = (comp.width_in_blocks + comp.h_samp_factor - 1) / comp.h_samp_factor * comp.h_samp_factor;
        size_t down = (comp.height_in_blocks + comp.v_samp_factor - 1) / comp.v_samp_factor * comp.v_samp_factor;
        bytes += across * down * sizeof(JBLOCK);
    }
    return bytes;
}

Status JpegBlockComposer::PrepareSplice() {
    if (!m_created || m_coefficients || m_turnedFrom != 1) {
        return Status::NotSuited("its blocks are read already");
    }
    // A header the library read with a warning (stray bytes between its
    // segments) is damaged: such a photo is decoded anew, not copied.
    if (m_trap->warnings > 0) {
        return Status::NotSuited("the library warned reading its header");
    }
    Status suits = JpegSpliceSuits(*m_info, m_data, m_size);
    if (!suits.Ok()) {
        return suits;
    }
    // The layout read with the metadata, when it is this file's (its last
    // segment the scan header where it says); else this file's own walk.
    JpegLayout own;
    const JpegLayout* layout = &m_out.layout;
    if (layout->scanData == 0 || layout->scanData > m_size || layout->segments.empty() ||
        m_data[layout->segments.back().at] != 0xFF || m_data[layout->segments.back().at + 1] != 0xDA) {
        WalkJpegMarkers(m_data, m_size, &own);
        layout = &own;
    }
    if (layout->scanData == 0) {
        return Status::NotSuited("its markers cannot be followed to its scan");
    }
    std::string head = JpegHeadInPlace(m_data, m_size, *layout, m_out);
    if (head.empty()) {
        return Status::NoMemory("not enough memory");
    }
    return IndexForSplice(*m_info, m_data, m_size, layout->scanData, std::move(head), &m_index);
}

Status JpegBlockComposer::Splice(const TextOverlay& overlay, int anchorX, int anchorY, Placement* placement,
                                 SpliceResult* result) {
    int64_t left = int64_t(anchorX) + overlay.rect.left;
    int64_t top = int64_t(anchorY) + overlay.rect.top;
    placement->rect = overlay.rect;
    placement->width = overlay.width;
    placement->height = overlay.height;
    placement->onPhoto = PhotoRect{static_cast<long>(left), static_cast<long>(top), static_cast<long>(left + overlay.width),
                              static_cast<long>(top + overlay.height)};
    if (!m_index) {
        return Status::NotSuited("its coded data was not walked");
    }
    Status outcome = SpliceText(*m_info, *m_index, overlay, left, top, result);
    m_changed = result->blocksChanged;
    m_total = 0;
    for (int c = 0; c < m_info->num_components; ++c) {
        m_total += int64_t(m_info->comp_info[c].width_in_blocks) * m_info->comp_info[c].height_in_blocks;
    }
    return outcome;
}

Status JpegBlockComposer::ReadCoefficients() {
    jpeg_decompress_struct* info = m_info.get();
    if (m_store && info->mem->access_virt_barray != StoredAccess) {
        try {
            m_arrays.reset(new StoredArrays());
        } catch (...) {
            return Status::NoMemory("not enough memory");
        }
        m_arrays->store = m_store;
        m_arrays->libraryRequest = info->mem->request_virt_barray;
        m_arrays->libraryRealize = info->mem->realize_virt_arrays;
        m_arrays->libraryAccess = info->mem->access_virt_barray;
        info->client_data = m_arrays.get();
        info->mem->request_virt_barray = StoredRequest;
        info->mem->realize_virt_arrays = StoredRealize;
        info->mem->access_virt_barray = StoredAccess;
    }
    if (setjmp(m_trap->jump)) {
        return Status::Refused(m_trap->message);
    }
    m_coefficients = jpeg_read_coefficients(info);
    m_total = 0;
    for (int c = 0; c < info->num_components; ++c) {
        if (!info->comp_info[c].quant_table) {
            return Status::Refused("a quantisation table is missing");
        }
        m_total += int64_t(info->comp_info[c].width_in_blocks) * info->comp_info[c].height_in_blocks;
    }
    return Status();
}

Status JpegBlockComposer::Compose(const TextOverlay& overlay, int anchorX, int anchorY, Placement* placement) {
    *placement = PlacementOf(overlay, anchorX, anchorY);
    int64_t left = int64_t(anchorX) + overlay.rect.left;
    int64_t top = int64_t(anchorY) + overlay.rect.top;
    m_changed = 0;
    if (overlay.pixels.empty() || !m_coefficients) {
        return Status();
    }
    // The visible pixels' bounds on the photo: blocks outside are not
    // looked at.
    int64_t x0, y0, x1, y1;
    if (!VisibleTextBounds(overlay, left, top, m_width, m_height, &x0, &y0, &x1, &y1)) {
        return Status();
    }
    jpeg_decompress_struct* info = m_info.get();
    if (setjmp(m_trap->jump)) {
        return Status::Refused(m_trap->message);
    }
    jvirt_barray_ptr* arrays = static_cast<jvirt_barray_ptr*>(m_coefficients);
    try {
        m_touchedRows.assign(size_t(info->num_components), std::vector<char>());
        for (int c = 0; c < info->num_components; ++c) {
            m_touchedRows[size_t(c)].assign(info->comp_info[c].height_in_blocks, 0);
        }
    } catch (...) {
        return Status::NoMemory("not enough memory");
    }
    for (int c = 0; c < info->num_components; ++c) {
        jpeg_component_info& comp = info->comp_info[c];
        // Photo pixels per block of this plane, across and down.
        int bw = 8 * (info->max_h_samp_factor / comp.h_samp_factor);
        int bh = 8 * (info->max_v_samp_factor / comp.v_samp_factor);
        JDIMENSION bx0 = JDIMENSION(x0 / bw);
        JDIMENSION bx1 = std::min<JDIMENSION>(comp.width_in_blocks, JDIMENSION((x1 + bw - 1) / bw));
        JDIMENSION by0 = JDIMENSION(y0 / bh);
        JDIMENSION by1 = std::min<JDIMENSION>(comp.height_in_blocks, JDIMENSION((y1 + bh - 1) / bh));
        if (bx0 >= bx1 || by0 >= by1) {
            continue;
        }
        for (JDIMENSION by = by0; by < by1; ++by) {
            // One block row at a time: the library hands out no more of
            // its whole-picture array at once than its decoder asked for.
            JBLOCKARRAY row =
                (*info->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(info), arrays[c], by, 1, TRUE);
            for (JDIMENSION bx = bx0; bx < bx1; ++bx) {
                if (!ComposeTextIntoBlock(overlay, left, top, m_width, m_height, *info, c, bx, by, row[0][bx])) {
                    continue;
                }
                ++m_changed;
                m_touchedRows[size_t(c)][by] = 1;
            }
        }
    }
    return Status();
}

namespace {

// Symbol counts for the Huffman tables of a file: per table slot, how
// often each DC size category and each AC symbol occurs.
struct SymbolCounts {
    long dc[NUM_HUFF_TBLS][256];
    long ac[NUM_HUFF_TBLS][256];
    // Values a baseline JPEG has no code for: a DC step or a coefficient
    // of 16 bits (an arithmetic-coded or progressive photo may hold
    // -32768, and DC values that wrap give steps of up to 65535).
    long beyond;
};

// The tables the bands are coded with, in slots 0..3 as the components
// name them.
struct BandTables {
    int dcSlot[MAX_COMPONENTS];
    int acSlot[MAX_COMPONENTS];
    JHUFF_TBL dc[NUM_HUFF_TBLS];
    JHUFF_TBL ac[NUM_HUFF_TBLS];
    bool haveDc[NUM_HUFF_TBLS];
    bool haveAc[NUM_HUFF_TBLS];
    SymbolCounts* counts;  // the whole file's
};

// One band of the file written again: the band's block rows of every
// plane, encoded by a library instance of its own as one restart interval.
struct CoefficientBand {
    const jpeg_decompress_struct* src;
    const std::vector<std::vector<JBLOCKROW>>* rows;  // each plane's block rows of the photo
    const std::vector<std::vector<char>>* touched;    // each plane's block rows the text changed
    int firstRow;                                     // the band's first picture row
    int height;                                       // its picture rows
    unsigned restartInterval;
    const BandTables* tables;
    bool header;                                // the first band: the photo's metadata goes with it
    const std::vector<JpegMarkerOut>* markers;  // the metadata segments (MetaWriter.h)
    const PrintDensity* density;                // the JFIF header's, when the library writes one
    unsigned char* data;  // the band's file (malloc'd), `size` bytes
    unsigned long size;
    // Each plane's row pointers from the band's first block row, and the
    // library's own access to its arrays (EncodeCoefficientBand).
    const JBLOCKROW* firstRows[MAX_COMPONENTS];
    JBLOCKARRAY (*libraryAccess)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean);
    int errorCode;  // the library's message code when it failed
    char message[JMSG_LENGTH_MAX];
};

// The bits a value needs (its JPEG size category).
int SizeCategory(int v) {
    unsigned a = unsigned(v < 0 ? -v : v);
    return a ? 32 - __builtin_clz(a) : 0;
}

// The band's block rows of each plane: the first and how many.
void BandBlockRows(const CoefficientBand& band, int firstBlockRow[], int blockRows[]) {
    const jpeg_decompress_struct* src = band.src;
    for (int c = 0; c < src->num_components; ++c) {
        int v = src->comp_info[c].v_samp_factor;
        int maxV = src->max_v_samp_factor;
        firstBlockRow[c] = band.firstRow * v / (maxV * 8);
        blockRows[c] = int((int64_t(band.height) * v + int64_t(maxV) * 8 - 1) / (int64_t(maxV) * 8));
    }
}

// The rows the text left alone are counted in one band of this many when
// their symbols are known to have codes: the tables come out as good, at a
// fraction of the count.
const int kSampledBands = 8;

// What CountBand counts.
enum class Count {
    DcAndChangedAc,  // the DC differences of every block, the AC symbols of the rows the text changed
    Every,           // the DC differences and AC symbols of every block, in one pass
    OtherAc,         // the AC symbols of the other rows
    FoldedAc,        // those of the other rows' blocks whose last coefficient is not zero (see Write)
};

// Counts the symbols `band` is coded with, in the order the encoder codes
// them (the band starts a new interval, and a changed block changes its
// neighbour's DC difference). Blocks that pad a partial MCU are coded as a
// zero difference and an end of block.
void CountBand(const CoefficientBand& band, const BandTables& tables, Count what, SymbolCounts* counts) {
    const jpeg_decompress_struct* src = band.src;
    int n = src->num_components;
    int firstBlockRow[MAX_COMPONENTS];
    int blockRows[MAX_COMPONENTS];
    BandBlockRows(band, firstBlockRow, blockRows);
    memset(counts, 0, sizeof(*counts));
    int predictor[MAX_COMPONENTS] = {};
    auto block = [&](int c, int bx, int by) {
        const jpeg_component_info& comp = src->comp_info[c];
        long* dc = counts->dc[tables.dcSlot[c]];
        long* ac = counts->ac[tables.acSlot[c]];
        bool first = what == Count::DcAndChangedAc || what == Count::Every;
        if (JDIMENSION(bx) >= comp.width_in_blocks || by >= blockRows[c]) {
            if (first) {
                ++dc[0];
                ++ac[0x00];
            }
            return;
        }
        int row = firstBlockRow[c] + by;
        const JCOEF* coef = (*band.rows)[size_t(c)][size_t(row)][bx];
        if (first) {
            int size = SizeCategory(coef[0] - predictor[c]);
            if (size > 15) {
                ++counts->beyond;
            } else {
                ++dc[size];
            }
            predictor[c] = coef[0];
        }
        bool acHere = what == Count::Every || first == bool((*band.touched)[size_t(c)][size_t(row)]);
        if (!acHere || (what == Count::FoldedAc && !coef[63])) {
            return;
        }
        // The coefficients in zig-zag order and a mask of those not zero:
        // the loop below visits only those.
        alignas(16) int16_t zz[64];
        for (int k = 0; k < 64; ++k) {
            zz[k] = coef[jpeg_natural_order[k]];
        }
        uint64_t nonzero = 0;
        const __m128i zero = _mm_setzero_si128();
        for (int k = 0; k < 64; k += 16) {
            __m128i a = _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(zz + k)), zero);
            __m128i b = _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(zz + k + 8)), zero);
            unsigned m = unsigned(_mm_movemask_epi8(_mm_packs_epi16(a, b))) ^ 0xFFFFu;
            nonzero |= uint64_t(m) << k;
        }
        nonzero &= ~uint64_t(1);  // the DC coefficient is counted above
        int last = 0;
        while (nonzero) {
            int k = __builtin_ctzll(nonzero);
            nonzero &= nonzero - 1;
            int run = k - last - 1;
            for (; run > 15; run -= 16) {
                ++ac[0xF0];
            }
            int size = SizeCategory(zz[k]);
            if (size > 15) {
                ++counts->beyond;
            } else {
                ++ac[(run << 4) | size];
            }
            last = k;
        }
        if (last < 63) {
            ++ac[0x00];
        }
    };
    if (n == 1) {
        for (int by = 0; by < blockRows[0]; ++by) {
            for (int bx = 0; JDIMENSION(bx) < src->comp_info[0].width_in_blocks; ++bx) {
                block(0, bx, by);
            }
        }
        return;
    }
    int mcuRows = (band.height + 8 * src->max_v_samp_factor - 1) / (8 * src->max_v_samp_factor);
    int mcusAcross = (int(src->image_width) + 8 * src->max_h_samp_factor - 1) / (8 * src->max_h_samp_factor);
    for (int my = 0; my < mcuRows; ++my) {
        for (int mx = 0; mx < mcusAcross; ++mx) {
            for (int c = 0; c < n; ++c) {
                const jpeg_component_info& comp = src->comp_info[c];
                for (int y = 0; y < comp.v_samp_factor; ++y) {
                    for (int x = 0; x < comp.h_samp_factor; ++x) {
                        block(c, mx * comp.h_samp_factor + x, my * comp.v_samp_factor + y);
                    }
                }
            }
        }
    }
}

// The code lengths of the standard's procedure (annex K.2, figure K.1)
// for counts `freq` (257 entries, emptied); returns the longest.
int CodeLengths(long* freq, int* codesize, int* others) {
    for (int i = 0; i < 257; ++i) {
        codesize[i] = 0;
        others[i] = -1;
    }
    for (;;) {
        int c1 = -1, c2 = -1;
        long v = 0x7FFFFFFF;
        for (int i = 0; i <= 256; ++i) {
            if (freq[i] && freq[i] <= v) {
                v = freq[i];
                c1 = i;
            }
        }
        v = 0x7FFFFFFF;
        for (int i = 0; i <= 256; ++i) {
            if (freq[i] && freq[i] <= v && i != c1) {
                v = freq[i];
                c2 = i;
            }
        }
        if (c2 < 0) {
            break;
        }
        freq[c1] += freq[c2];
        freq[c2] = 0;
        ++codesize[c1];
        while (others[c1] >= 0) {
            c1 = others[c1];
            ++codesize[c1];
        }
        others[c1] = c2;
        ++codesize[c2];
        while (others[c2] >= 0) {
            c2 = others[c2];
            ++codesize[c2];
        }
    }
    int longest = 0;
    for (int i = 0; i < 257; ++i) {
        longest = std::max(longest, codesize[i]);
    }
    return longest;
}

// A Huffman table for symbol counts `freq` (the procedure of the JPEG
// standard, annex K.2): code lengths by repeatedly joining the two least
// frequent, limited to 16 bits, no code of all ones.
void MakeTable(const long* freqIn, JHUFF_TBL* table) {
    long freq[257];
    int codesize[257];
    int others[257];
    memcpy(freq, freqIn, 256 * sizeof(long));
    // Counts so skewed that a code would pass 32 bits before the limit to
    // 16 are halved (every symbol keeping a count) until none does.
    for (;;) {
        long scratch[257];
        int sizes[257];
        int links[257];
        memcpy(scratch, freq, 256 * sizeof(long));
        scratch[256] = 1;
        if (CodeLengths(scratch, sizes, links) <= 32) {
            break;
        }
        for (int i = 0; i < 256; ++i) {
            freq[i] = freq[i] ? (freq[i] + 1) / 2 : 0;
        }
    }
    freq[256] = 1;  // reserved, so that no code is all ones
    CodeLengths(freq, codesize, others);
    int bits[33] = {};
    for (int i = 0; i <= 256; ++i) {
        if (codesize[i]) {
            ++bits[codesize[i]];
        }
    }
    for (int i = 32; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) {
                --j;
            }
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    int i = 16;
    while (bits[i] == 0) {
        --i;
    }
    bits[i] -= 1;  // the reserved symbol's code
    memset(table, 0, sizeof(*table));
    for (int k = 1; k <= 16; ++k) {
        table->bits[k] = UINT8(bits[k]);
    }
    int p = 0;
    for (int size = 1; size <= 32; ++size) {
        for (int s = 0; s < 256; ++s) {
            if (codesize[s] == size) {
                table->huffval[p++] = UINT8(s);
            }
        }
    }
}

// Whether `table` has a code for every symbol `freq` counts.
bool CodesAll(const JHUFF_TBL& table, const long* freq) {
    bool has[256] = {};
    int count = 0;
    for (int k = 1; k <= 16; ++k) {
        count += table.bits[k];
    }
    for (int k = 0; k < count && k < 256; ++k) {
        has[table.huffval[k]] = true;
    }
    for (int s = 0; s < 256; ++s) {
        if (freq[s] && !has[s]) {
            return false;
        }
    }
    return true;
}

// The library's access to a coefficient array while a band is coded: a
// plane's token (EncodeCoefficientBand) gives the photo's rows of that
// plane, read only; any other array is the library's own.
JBLOCKARRAY BandRowsAccess(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION startRow, JDIMENSION rows,
                           boolean writable) {
    CoefficientBand* band = static_cast<CoefficientBand*>(info->client_data);
    for (int c = 0; c < band->src->num_components; ++c) {
        if (array == reinterpret_cast<jvirt_barray_ptr>(&band->firstRows[c])) {
            return const_cast<JBLOCKARRAY>(band->firstRows[c] + startRow);
        }
    }
    return band->libraryAccess(info, array, startRow, rows, writable);
}

// Runs the library for `band`; false when it failed, with the reason in
// band->errorCode and band->message. No object with a destructor lives in
// this function (see JpegLib.h).
bool EncodeCoefficientBand(CoefficientBand* band) {
    jpeg_compress_struct dst;
    JpegErrorTrap trap;
    memset(&dst, 0, sizeof(dst));
    band->data = nullptr;
    band->size = 0;
    band->errorCode = 0;
    InstallJpegErrorTrap(reinterpret_cast<j_common_ptr>(&dst), &trap);
    if (setjmp(trap.jump)) {
        band->errorCode = trap.code;
        memcpy(band->message, trap.message, sizeof(band->message));
        jpeg_destroy_compress(&dst);
        free(band->data);
        band->data = nullptr;
        return false;
    }
    const jpeg_decompress_struct* src = band->src;
    int firstBlockRow[MAX_COMPONENTS];
    int blockRows[MAX_COMPONENTS];
    BandBlockRows(*band, firstBlockRow, blockRows);
    (void)blockRows;
    jpeg_create_compress(&dst);
    jpeg_mem_dest(&dst, &band->data, &band->size);
    jpeg_copy_critical_parameters(const_cast<j_decompress_ptr>(src), &dst);
    dst.image_height = JDIMENSION(band->height);
    dst.write_JFIF_header = band->header && src->saw_JFIF_marker;
    // The JFIF header states the print resolution the metadata written
    // states (the upright picture's, as the EXIF block does).
    int units = 0;
    int x = 0;
    int y = 0;
    if (band->density && JfifDensityOf(*band->density, &units, &x, &y)) {
        dst.density_unit = UINT8(units);
        dst.X_density = UINT16(x);
        dst.Y_density = UINT16(y);
    }
    dst.write_Adobe_marker = FALSE;
    dst.optimize_coding = FALSE;
    dst.restart_interval = band->restartInterval;
    const BandTables& tables = *band->tables;
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        const JHUFF_TBL* const from[2] = {tables.haveDc[i] ? &tables.dc[i] : nullptr,
                                          tables.haveAc[i] ? &tables.ac[i] : nullptr};
        JHUFF_TBL** const to[2] = {&dst.dc_huff_tbl_ptrs[i], &dst.ac_huff_tbl_ptrs[i]};
        for (int k = 0; k < 2; ++k) {
            if (!from[k]) {
                continue;
            }
            if (!*to[k]) {
                *to[k] = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&dst));
            }
            memcpy((*to[k])->bits, from[k]->bits, sizeof(from[k]->bits));
            memcpy((*to[k])->huffval, from[k]->huffval, sizeof(from[k]->huffval));
            (*to[k])->sent_table = FALSE;
        }
    }
    for (int c = 0; c < src->num_components; ++c) {
        dst.comp_info[c].dc_tbl_no = tables.dcSlot[c];
        dst.comp_info[c].ac_tbl_no = tables.acSlot[c];
    }
    // The library reads the band's blocks where the photo's lie: each
    // plane's array is a token the access below answers with the photo's
    // row pointers from the band's first block row, so no block is copied.
    // The rows that pad the last MCU row are coded from dummy blocks and
    // never read; their pointers are the photo's last row (Write).
    jvirt_barray_ptr arrays[MAX_COMPONENTS];
    for (int c = 0; c < src->num_components; ++c) {
        band->firstRows[c] = &(*band->rows)[size_t(c)][size_t(firstBlockRow[c])];
        arrays[c] = reinterpret_cast<jvirt_barray_ptr>(&band->firstRows[c]);
    }
    band->libraryAccess = dst.mem->access_virt_barray;
    dst.client_data = band;
    dst.mem->access_virt_barray = BandRowsAccess;
    jpeg_write_coefficients(&dst, arrays);
    if (band->header) {
        for (const JpegMarkerOut& m : *band->markers) {
            jpeg_write_marker(&dst, m.marker, reinterpret_cast<const JOCTET*>(m.payload.data()),
                              unsigned(m.payload.size()));
        }
    }
    jpeg_finish_compress(&dst);
    jpeg_destroy_compress(&dst);
    return true;
}

// Sets the picture height in the frame header (SOFn) of `header`; false
// when it has none.
bool SetFrameHeight(std::string* header, int height) {
    JpegLayout layout;
    WalkJpegMarkers(reinterpret_cast<const uint8_t*>(header->data()), header->size(), &layout);
    if (layout.frame < 0 || layout.segments[size_t(layout.frame)].size < 9) {
        return false;
    }
    size_t at = layout.segments[size_t(layout.frame)].at;
    (*header)[at + 5] = char(height >> 8);
    (*header)[at + 6] = char(height & 0xFF);
    return true;
}

}  // namespace

Status JpegBlockComposer::Write(int threads, std::string* file) {
    file->clear();
    if (!m_coefficients) {
        return Status::Refused("no coefficients were read");
    }
    jpeg_decompress_struct* src = m_info.get();
    bool grey = src->num_components == 1;
    JpegBanding banding = JpegBandingFor(
        m_width, m_height, grey ? JpegSampling{1, 1} : JpegSampling{src->max_h_samp_factor, src->max_v_samp_factor});
    // Every plane's block rows, looked up once here: the bands read them
    // on several threads at once.
    std::vector<std::vector<JBLOCKROW>> rows;
    std::vector<CoefficientBand> bands;
    // The photo's metadata segments in its order; the library writes the
    // JFIF header itself when the photo had one (from its density).
    std::vector<JpegMarkerOut> markers;
    try {
        markers = JpegSegmentsInPlace(m_out, src->saw_JFIF_marker);
        rows.resize(size_t(src->num_components));
        for (int c = 0; c < src->num_components; ++c) {
            // Up to a whole last MCU row: the library asks for the rows
            // that pad it (and reads none of them).
            int v = src->comp_info[c].v_samp_factor;
            rows[size_t(c)].resize((src->comp_info[c].height_in_blocks + v - 1) / v * v);
        }
        bands.resize(size_t(banding.bands));
    } catch (...) {
        return Status::NoMemory("not enough memory");
    }
    if (setjmp(m_trap->jump)) {
        return Status::Refused(m_trap->message);
    }
    jvirt_barray_ptr* arrays = static_cast<jvirt_barray_ptr*>(m_coefficients);
    for (int c = 0; c < src->num_components; ++c) {
        size_t height = src->comp_info[c].height_in_blocks;
        for (size_t r = 0; r < height; ++r) {
            rows[size_t(c)][r] = (*src->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(src), arrays[c],
                                                                 JDIMENSION(r), 1, FALSE)[0];
        }
        for (size_t r = height; r < rows[size_t(c)].size(); ++r) {
            rows[size_t(c)][r] = rows[size_t(c)][height - 1];
        }
    }
    // The photo's own AC tables code every block the text left alone; the
    // DC differences change where a band starts an interval, so the DC
    // tables are made for the file. Where the photo's AC tables lack a
    // code the changed blocks need, or a progressive photo's tables are
    // made for its scans, the AC tables are made for the file as well.
    std::unique_ptr<BandTables> tables;
    std::unique_ptr<SymbolCounts> totalCounts;
    std::vector<SymbolCounts> counts;
    try {
        tables.reset(new BandTables());
        totalCounts.reset(new SymbolCounts());
        tables->counts = totalCounts.get();
        counts.resize(bands.size());
        if (m_touchedRows.size() != size_t(src->num_components)) {
            // Nothing composed: no row is changed.
            m_touchedRows.assign(size_t(src->num_components), std::vector<char>());
            for (int c = 0; c < src->num_components; ++c) {
                m_touchedRows[size_t(c)].assign(src->comp_info[c].height_in_blocks, 0);
            }
        }
    } catch (...) {
        return Status::NoMemory("not enough memory");
    }
    bool photoAc = !src->progressive_mode && !src->arith_code && src->input_scan_number == 1 &&
                   src->comps_in_scan == src->num_components;
    for (int c = 0; c < src->num_components && photoAc; ++c) {
        const jpeg_component_info& comp = src->comp_info[c];
        photoAc = comp.dc_tbl_no >= 0 && comp.dc_tbl_no < NUM_HUFF_TBLS && comp.ac_tbl_no >= 0 &&
                  comp.ac_tbl_no < NUM_HUFF_TBLS && src->ac_huff_tbl_ptrs[comp.ac_tbl_no];
    }
    for (int c = 0; c < src->num_components; ++c) {
        tables->dcSlot[c] = photoAc ? src->comp_info[c].dc_tbl_no : (c == 0 ? 0 : 1);
        tables->acSlot[c] = photoAc ? src->comp_info[c].ac_tbl_no : (c == 0 ? 0 : 1);
    }
    auto prepare = [&](int b) {
        CoefficientBand& band = bands[size_t(b)];
        band.src = src;
        band.rows = &rows;
        band.touched = &m_touchedRows;
        band.firstRow = b * banding.bandRows;
        band.height = std::min(banding.bandRows, m_height - band.firstRow);
        band.restartInterval = unsigned(banding.restartInterval);
        band.tables = tables.get();
        band.header = b == 0;
        band.markers = &markers;
        band.density = &m_out.density;
    };
    // The counts of every band go into `total`, which the first count
    // starts and the second adds to.
    SymbolCounts& total = *tables->counts;
    // `every`: only every so many bands are counted, their counts standing
    // for the others'.
    auto count = [&](Count what, int every) {
        ParallelFor(banding.bands, std::max(1, threads), [&](int b) {
            prepare(b);
            if (b % every == 0) {
                CountBand(bands[size_t(b)], *tables, what, &counts[size_t(b)]);
            }
        });
        if (what == Count::DcAndChangedAc || what == Count::Every) {
            memset(&total, 0, sizeof(total));
        }
        for (size_t b = 0; b < counts.size(); b += size_t(every)) {
            total.beyond += counts[b].beyond;
            for (int t = 0; t < NUM_HUFF_TBLS; ++t) {
                for (int k = 0; k < 256; ++k) {
                    total.dc[t][k] += counts[b].dc[t][k] * every;
                    total.ac[t][k] += counts[b].ac[t][k] * every;
                }
            }
        }
    };
    bool photoTablesUsable = photoAc;
    // Where the tables are all made for the file every symbol is counted
    // in one pass over the blocks.
    count(photoTablesUsable ? Count::DcAndChangedAc : Count::Every, 1);
    // The rows the text left alone are coded with the photo's symbols but
    // where the library reads a block other than it is coded: the codes of
    // a block that run past its end land on its last coefficient (the
    // library's natural order has 16 entries of 63 after the 64), and any
    // size-0 symbol short of 15 zeros ends it. Such blocks read without a
    // warning but may need a symbol (the end of block among them) the
    // photo's tables lack: what they need is counted apart, and has a code.
    std::unique_ptr<SymbolCounts> folded;
    if (photoTablesUsable) {
        try {
            folded.reset(new SymbolCounts());
        } catch (...) {
            return Status::NoMemory("not enough memory");
        }
        ParallelFor(banding.bands, std::max(1, threads), [&](int b) {
            prepare(b);
            CountBand(bands[size_t(b)], *tables, Count::FoldedAc, &counts[size_t(b)]);
        });
        for (const SymbolCounts& band : counts) {
            for (int t = 0; t < NUM_HUFF_TBLS; ++t) {
                for (int k = 0; k < 256; ++k) {
                    folded->ac[t][k] += band.ac[t][k];
                }
            }
        }
        for (int c = 0; c < src->num_components; ++c) {
            folded->ac[tables->acSlot[c]][0x00] = 1;
        }
    }
    for (int c = 0; c < src->num_components && photoAc; ++c) {
        photoAc = CodesAll(*src->ac_huff_tbl_ptrs[tables->acSlot[c]], total.ac[tables->acSlot[c]]) &&
                  CodesAll(*src->ac_huff_tbl_ptrs[tables->acSlot[c]], folded->ac[tables->acSlot[c]]);
    }
    if (!photoAc && photoTablesUsable) {
        // The rows the text left alone use only symbols the photo's tables
        // code, so a sample of them gives the counts, and each of those
        // symbols keeps a code.
        count(Count::OtherAc, kSampledBands);
        for (int c = 0; c < src->num_components; ++c) {
            const JHUFF_TBL& t = *src->ac_huff_tbl_ptrs[tables->acSlot[c]];
            long* freq = total.ac[tables->acSlot[c]];
            int n = 0;
            for (int k = 1; k <= 16; ++k) {
                n += t.bits[k];
            }
            for (int k = 0; k < n && k < 256; ++k) {
                freq[t.huffval[k]] = std::max(freq[t.huffval[k]], 1L);
            }
            for (int k = 0; k < 256; ++k) {
                if (folded->ac[tables->acSlot[c]][k]) {
                    freq[k] = std::max(freq[k], 1L);
                }
            }
        }
    }
    // No table can code such a value: the caller takes the full way.
    m_uncodable = total.beyond > 0;
    if (m_uncodable) {
        return Status::NotSuited("its blocks hold a value a baseline JPEG cannot code");
    }
    m_tables = photoAc             ? HuffmanTables::ThePhotosAc
               : photoTablesUsable ? HuffmanTables::MadeAsThePhotosLackACode
                                   : HuffmanTables::MadeForTheFile;
    for (int c = 0; c < src->num_components; ++c) {
        int d = tables->dcSlot[c];
        int a = tables->acSlot[c];
        if (!tables->haveDc[d]) {
            MakeTable(total.dc[d], &tables->dc[d]);
            tables->haveDc[d] = true;
        }
        if (!tables->haveAc[a]) {
            if (photoAc) {
                tables->ac[a] = *src->ac_huff_tbl_ptrs[a];
            } else {
                MakeTable(total.ac[a], &tables->ac[a]);
            }
            tables->haveAc[a] = true;
        }
    }
    std::atomic<bool> failed{false};
    ParallelFor(banding.bands, std::max(1, threads), [&](int b) {
        prepare(b);
        if (!EncodeCoefficientBand(&bands[size_t(b)])) {
            failed = true;
        }
    });
    if (failed) {
        // The first band's message that says why.
        std::string why;
        for (CoefficientBand& band : bands) {
            if (band.errorCode && why.empty()) {
                why = band.message;
            }
            free(band.data);
        }
        return Status::Refused(why);
    }
    // The first band's header with the whole picture's height, then every
    // band's scan joined by restart markers.
    bool ok = true;
    try {
        const CoefficientBand& first = bands[0];
        size_t start = JpegScanDataStart(first.data, first.size);
        file->assign(reinterpret_cast<const char*>(first.data), start);
        ok = start > 0 && SetFrameHeight(file, m_height);
        for (int b = 0; ok && b < banding.bands; ++b) {
            ok = AppendBandScan(bands[size_t(b)].data, bands[size_t(b)].size, b, banding.bands, file).Ok();
        }
    } catch (...) {
        ok = false;
    }
    for (CoefficientBand& band : bands) {
        free(band.data);
    }
    if (!ok) {
        file->clear();
        return Status::NoMemory("not enough memory for the file");
    }
    return Status();
}
