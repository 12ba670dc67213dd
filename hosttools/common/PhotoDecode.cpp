// Reading photos: PNG and JPEG through stb_image, JPEG's second half on
// many threads, then turned upright by the EXIF orientation.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "hosttools/common/PhotoFile.h"
#include "hosttools/common/PhotoImage.h"
#include "hosttools/common/WorkPool.h"

// The JPEG decoder's SSE2 kernels (IDCT, colour conversion, upsampling).
// 32-bit MinGW does not promise a 16-byte aligned stack, so this code is
// built with -mstackrealign (see CMakeLists.txt). This is the one
// compilation of stb_image's implementation (see StbImage.h).
#define STBI_MINGW_ENABLE_SSE2
#define STB_IMAGE_IMPLEMENTATION
#include "hosttools/common/StbImage.h"

namespace {

// Larger photos are refused rather than risking the address space.
const int64_t kMaxPhotoPixels = int64_t(100) << 20;

// Decodes a JPEG with stb's own steps, but does the second half of the
// work - upsampling the colour planes and turning YCbCr into RGB - in bands
// of rows on `threads` threads, straight into `photo`. Entropy decoding and
// the inverse transforms stay on one thread (without restart markers a
// scan can only be read in order). Answers false with `*taken` false for
// a kind of JPEG this path does not take (stored as RGB, CMYK): the caller
// then uses stb's plain loader.
bool DecodeJpeg(const stbi_uc* data, int size, int threads, RgbPhoto* photo, bool* taken, std::string* error) {
    *taken = true;
    stbi__context context;
    stbi__start_mem(&context, data, size);
    stbi__jpeg* j = static_cast<stbi__jpeg*>(stbi__malloc(sizeof(stbi__jpeg)));
    if (!j) {
        *error = "not enough memory";
        return false;
    }
    j->s = &context;
    stbi__setup_jpeg(j);
    struct Release {
        stbi__jpeg* j;
        ~Release() {
            stbi__cleanup_jpeg(j);
            STBI_FREE(j);
        }
    } release{j};
    j->s->img_n = 0;
    if (!stbi__decode_jpeg_image(j)) {
        const char* reason = stbi_failure_reason();
        *error = std::string("cannot decode the picture") + (reason ? std::string(" (") + reason + ")" : "");
        return false;
    }
    int n = j->s->img_n;
    bool isRgb = n == 3 && (j->rgb == 3 || (j->app14_color_transform == 0 && !j->jfif));
    if (!(n == 1 || (n == 3 && !isRgb))) {
        *taken = false;
        return false;
    }
    int w = int(j->s->img_x);
    int h = int(j->s->img_y);
    try {
        photo->rgb.resize(size_t(w) * size_t(h) * 3);
    } catch (...) {
        *error = "not enough memory";
        return false;
    }
    stbi__resample start[3];
    for (int k = 0; k < n; ++k) {
        stbi__resample* r = &start[k];
        r->hs = j->img_h_max / j->img_comp[k].h;
        r->vs = j->img_v_max / j->img_comp[k].v;
        r->ystep = r->vs >> 1;
        r->w_lores = (w + r->hs - 1) / r->hs;
        r->ypos = 0;
        r->line0 = r->line1 = j->img_comp[k].data;
        if (r->hs == 1 && r->vs == 1) {
            r->resample = resample_row_1;
        } else if (r->hs == 1 && r->vs == 2) {
            r->resample = stbi__resample_row_v_2;
        } else if (r->hs == 2 && r->vs == 1) {
            r->resample = stbi__resample_row_h_2;
        } else if (r->hs == 2 && r->vs == 2) {
            r->resample = j->resample_row_hv_2_kernel;
        } else {
            r->resample = stbi__resample_row_generic;
        }
    }
    const int bandRows = 64;
    int bands = (h + bandRows - 1) / bandRows;
    volatile LONG failed = 0;
    uint8_t* output = photo->rgb.data();
    ParallelFor(bands, threads, [&](int band) {
        int y0 = band * bandRows;
        int y1 = std::min(h, y0 + bandRows);
        stbi__resample res[3];
        std::vector<stbi_uc> lines[3];
        // The colour conversion writes one byte past a row's last pixel:
        // a band's last row goes through this buffer, so it never touches
        // the first byte of the next band, which another thread writes.
        std::vector<stbi_uc> lastRow;
        try {
            for (int k = 0; k < n; ++k) {
                lines[k].resize(size_t(w) + 3);
            }
            lastRow.resize(size_t(w) * 3 + 1);
        } catch (...) {
            InterlockedExchange(&failed, 1);
            return;
        }
        // The same walk over the planes as the plain loader's, from row 0
        // to the band's first row, moving the line pointers only.
        for (int k = 0; k < n; ++k) {
            res[k] = start[k];
            stbi__resample* r = &res[k];
            for (int y = 0; y < y0; ++y) {
                if (++r->ystep >= r->vs) {
                    r->ystep = 0;
                    r->line0 = r->line1;
                    if (++r->ypos < j->img_comp[k].y) {
                        r->line1 += j->img_comp[k].w2;
                    }
                }
            }
        }
        for (int y = y0; y < y1; ++y) {
            stbi_uc* row = output + size_t(y) * size_t(w) * 3;
            stbi_uc* out = y == y1 - 1 ? lastRow.data() : row;
            stbi_uc* planes[3] = {nullptr, nullptr, nullptr};
            for (int k = 0; k < n; ++k) {
                stbi__resample* r = &res[k];
                int bottom = r->ystep >= (r->vs >> 1);
                planes[k] = r->resample(lines[k].data(), bottom ? r->line1 : r->line0, bottom ? r->line0 : r->line1,
                                        r->w_lores, r->hs);
                if (++r->ystep >= r->vs) {
                    r->ystep = 0;
                    r->line0 = r->line1;
                    if (++r->ypos < j->img_comp[k].y) {
                        r->line1 += j->img_comp[k].w2;
                    }
                }
            }
            if (n == 3) {
                j->YCbCr_to_RGB_kernel(out, planes[0], planes[1], planes[2], w, 3);
            } else {
                for (int x = 0; x < w; ++x) {
                    out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = planes[0][x];
                }
            }
            if (out != row) {
                memcpy(row, out, size_t(w) * 3);
            }
        }
    });
    if (failed) {
        *error = "not enough memory";
        return false;
    }
    photo->width = w;
    photo->height = h;
    return true;
}

}  // namespace

bool LoadPhotoWithMeta(const std::wstring& path, RgbPhoto* photo, PhotoMeta* meta, int threads, std::string* error) {
    std::string bytes;
    if (!ReadWholeFile(path, &bytes, error)) {
        return false;
    }
    if (bytes.size() > size_t(INT32_MAX)) {
        *error = "file too large";
        return false;
    }
    int w = 0;
    int h = 0;
    int channels = 0;
    const stbi_uc* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    if (!stbi_info_from_memory(data, static_cast<int>(bytes.size()), &w, &h, &channels)) {
        *error = "not a PNG or JPEG picture";
        return false;
    }
    if (w <= 0 || h <= 0 || int64_t(w) * h > kMaxPhotoPixels) {
        *error = "picture of " + std::to_string(w) + "x" + std::to_string(h) + " pixels is too large";
        return false;
    }
    ReadPhotoMeta(bytes, meta);
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xD8) {
        bool taken = false;
        bool ok = DecodeJpeg(data, static_cast<int>(bytes.size()), threads, photo, &taken, error);
        if (taken) {
            if (ok && !OrientUpright(&photo->rgb, &photo->width, &photo->height, 3, meta->orientation, threads)) {
                *error = "not enough memory";
                return false;
            }
            return ok;
        }
    }
    stbi_uc* pixels = stbi_load_from_memory(data, static_cast<int>(bytes.size()), &w, &h, &channels, 3);
    std::string().swap(bytes);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        *error = std::string("cannot decode the picture") + (reason ? std::string(" (") + reason + ")" : "");
        return false;
    }
    try {
        photo->rgb.assign(pixels, pixels + size_t(w) * size_t(h) * 3);
    } catch (...) {
        stbi_image_free(pixels);
        *error = "not enough memory";
        return false;
    }
    stbi_image_free(pixels);
    photo->width = w;
    photo->height = h;
    if (!OrientUpright(&photo->rgb, &photo->width, &photo->height, 3, meta->orientation, threads)) {
        *error = "not enough memory";
        return false;
    }
    return true;
}

bool LoadPhoto(const std::wstring& path, RgbPhoto* photo, std::string* error) {
    PhotoMeta meta;
    return LoadPhotoWithMeta(path, photo, &meta, ProcessorCount(), error);
}
