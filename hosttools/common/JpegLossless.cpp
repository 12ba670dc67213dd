#include "hosttools/common/JpegLossless.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "hosttools/common/JpegLib.h"
#include "hosttools/common/JpegReader.h"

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

JpegBlockComposer::JpegBlockComposer() : m_info(new jpeg_decompress_struct()), m_trap(new JpegErrorTrap()) {}

JpegBlockComposer::~JpegBlockComposer() {
    if (m_created) {
        jpeg_destroy_decompress(m_info.get());
    }
}

int JpegBlockComposer::WarningCount() const { return m_trap->warnings; }

bool JpegBlockComposer::Open(const uint8_t* data, size_t size, std::string* whyNot, std::string* error) {
    jpeg_decompress_struct* info = m_info.get();
    if (m_created || size > 0xFFFFFFFFu) {
        *error = m_created ? "the composer is in use" : "the file is too large";
        return false;
    }
    InstallJpegErrorTrap(reinterpret_cast<j_common_ptr>(info), m_trap.get());
    if (setjmp(m_trap->jump)) {
        *error = m_trap->message;
        return false;
    }
    jpeg_create_decompress(info);
    m_created = true;
    jpeg_mem_src(info, data, static_cast<unsigned long>(size));
    // Every marker is kept to be written again as it was.
    jpeg_save_markers(info, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) {
        jpeg_save_markers(info, JPEG_APP0 + m, 0xFFFF);
    }
    jpeg_read_header(info, TRUE);
    m_width = int(info->image_width);
    m_height = int(info->image_height);
    m_progressive = info->progressive_mode != 0;
    if (int64_t(m_width) * m_height > kMaxPhotoPixels) {
        *error = TooLargeMessage(m_width, m_height);
        return false;
    }
    bool colour = info->jpeg_color_space == JCS_YCbCr && info->num_components == 3;
    bool grey = info->jpeg_color_space == JCS_GRAYSCALE && info->num_components == 1;
    if (!colour && !grey) {
        *whyNot = "its colours are not coded as brightness and colour difference";
        return false;
    }
    if (info->data_precision != 8) {
        *whyNot = "it is not an 8-bit JPEG";
        return false;
    }
    for (int c = 0; c < info->num_components; ++c) {
        const jpeg_component_info& comp = info->comp_info[c];
        if (info->max_h_samp_factor % comp.h_samp_factor != 0 || info->max_v_samp_factor % comp.v_samp_factor != 0) {
            *whyNot = "its colour sampling is not a whole ratio of its brightness sampling";
            return false;
        }
    }
    return true;
}

bool JpegBlockComposer::ReadCoefficients(std::string* error) {
    jpeg_decompress_struct* info = m_info.get();
    if (setjmp(m_trap->jump)) {
        *error = m_trap->message;
        return false;
    }
    m_coefficients = jpeg_read_coefficients(info);
    m_total = 0;
    for (int c = 0; c < info->num_components; ++c) {
        if (!info->comp_info[c].quant_table) {
            *error = "a quantisation table is missing";
            return false;
        }
        m_total += int64_t(info->comp_info[c].width_in_blocks) * info->comp_info[c].height_in_blocks;
    }
    return true;
}

bool JpegBlockComposer::Compose(const TextOverlay& overlay, int anchorX, int anchorY, Placement* placement,
                                std::string* error) {
    int64_t left = int64_t(anchorX) + overlay.rect.left;
    int64_t top = int64_t(anchorY) + overlay.rect.top;
    placement->rect = overlay.rect;
    placement->width = overlay.width;
    placement->height = overlay.height;
    placement->onPhoto = RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(left + overlay.width),
                              static_cast<LONG>(top + overlay.height)};
    m_changed = 0;
    if (overlay.pixels.empty() || !m_coefficients) {
        return true;
    }
    // The visible pixels' bounds on the photo: blocks outside are not
    // looked at.
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (int oy = 0; oy < overlay.height; ++oy) {
        const uint8_t* a = &overlay.alpha[size_t(oy) * size_t(overlay.width)];
        for (int ox = 0; ox < overlay.width; ++ox) {
            if (a[ox]) {
                x0 = std::min<int64_t>(x0, left + ox);
                x1 = std::max<int64_t>(x1, left + ox + 1);
                y0 = std::min<int64_t>(y0, top + oy);
                y1 = std::max<int64_t>(y1, top + oy + 1);
            }
        }
    }
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, m_width);
    y1 = std::min<int64_t>(y1, m_height);
    if (x0 >= x1 || y0 >= y1) {
        return true;
    }
    jpeg_decompress_struct* info = m_info.get();
    if (setjmp(m_trap->jump)) {
        *error = m_trap->message;
        return false;
    }
    jvirt_barray_ptr* arrays = static_cast<jvirt_barray_ptr*>(m_coefficients);
    TextAt text{&overlay, left, top, m_width, m_height};
    for (int c = 0; c < info->num_components; ++c) {
        jpeg_component_info& comp = info->comp_info[c];
        const UINT16* quant = comp.quant_table->quantval;
        // Photo pixels per sample of this plane, across and down.
        int fx = info->max_h_samp_factor / comp.h_samp_factor;
        int fy = info->max_v_samp_factor / comp.v_samp_factor;
        int bw = 8 * fx;
        int bh = 8 * fy;
        // The plane's own size in samples; the blocks reach beyond it.
        int64_t samplesAcross = (int64_t(m_width) * comp.h_samp_factor + info->max_h_samp_factor - 1) /
                                info->max_h_samp_factor;
        int64_t samplesDown = (int64_t(m_height) * comp.v_samp_factor + info->max_v_samp_factor - 1) /
                              info->max_v_samp_factor;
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
                    continue;
                }
                JCOEF* coef = row[0][bx];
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
                ++m_changed;
            }
        }
    }
    return true;
}

std::string JpegBlockComposer::Write(std::string* error) {
    if (!m_coefficients) {
        *error = "no coefficients were read";
        return std::string();
    }
    jpeg_decompress_struct* src = m_info.get();
    // The library's object lives on the heap: a jump out of the library
    // skips no destructor of this frame that matters (see JpegLib.h). The
    // writer shares the reader's trap, so an error of either comes back here.
    std::unique_ptr<jpeg_compress_struct> dstHolder(new jpeg_compress_struct());
    jpeg_compress_struct* dst = dstHolder.get();
    JpegErrorTrap* trap = m_trap.get();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    volatile bool created = false;  // read again after a jump
    InstallJpegErrorTrap(reinterpret_cast<j_common_ptr>(dst), trap);
    if (setjmp(trap->jump)) {
        *error = trap->message;
        if (created) {
            jpeg_destroy_compress(dst);
        }
        free(buffer);
        return std::string();
    }
    jpeg_create_compress(dst);
    created = true;
    jpeg_mem_dest(dst, &buffer, &size);
    jpeg_copy_critical_parameters(src, dst);
    // The photo's own JFIF header is written by the library, none when it
    // had none; every other marker is copied below as it was.
    dst->write_JFIF_header = src->saw_JFIF_marker;
    dst->write_Adobe_marker = FALSE;
    dst->optimize_coding = TRUE;
    if (m_progressive) {
        jpeg_simple_progression(dst);
    }
    jpeg_write_coefficients(dst, static_cast<jvirt_barray_ptr*>(m_coefficients));
    for (jpeg_saved_marker_ptr m = src->marker_list; m; m = m->next) {
        bool jfif = m->marker == JPEG_APP0 && m->data_length >= 5 && memcmp(m->data, "JFIF", 5) == 0;
        if (jfif && dst->write_JFIF_header) {
            continue;
        }
        jpeg_write_marker(dst, m->marker, m->data, m->data_length);
    }
    jpeg_finish_compress(dst);
    jpeg_destroy_compress(dst);
    created = false;
    std::string file;
    try {
        file.assign(reinterpret_cast<const char*>(buffer), size);
    } catch (...) {
        *error = "not enough memory for the file";
    }
    free(buffer);
    return file;
}
