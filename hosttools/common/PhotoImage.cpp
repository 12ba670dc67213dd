/*
 * Turns picture files into upright RGB pixels, paints a sample landscape, blends framework images
 * onto photos and writes PNG bytes to disk. A load reads the whole file, checks the dimensions in
 * its header, takes the metadata, then decodes and rotates by the stored orientation. A JPEG is
 * offered first to a decoder that works in bands on several threads; if that declines, stb's plain
 * loader takes it, as it does a PNG. Composing is split in two: the framework image is copied into
 * plain memory, and the blend works from that copy alone.
 */
#include "PhotoImage.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "PngWriter.h"
#include "WorkPool.h"
#include "image_api.h"

// The JPEG decoder's SSE2 kernels (IDCT, colour conversion, upsampling).
// 32-bit MinGW does not promise a 16-byte aligned stack, so this code is
// built with -mstackrealign (see CMakeLists.txt).
#define STBI_MINGW_ENABLE_SSE2
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace {

// Larger photos are refused rather than risking the address space.
const int64_t kMaxPhotoPixels = int64_t(100) << 20;

std::string SystemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer argument, hence the cast and the LocalFree below. IGNORE_INSERTS leaves sequences
    // such as %1 as they are, since no arguments are supplied to fill them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) {
        LocalFree(buffer);
    }
    // System messages end in a full stop and a line break; "Access is denied.\r\n" becomes "Access
    // is denied", which fits inside a longer sentence.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.' ||
                             text.back() == L' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        return "system error " + std::to_string(code);
    }
    return ToUtf8(text);
}

// Sizes the string once from the file's length and then fills it in place. An empty file succeeds
// with an empty string; after a failed read `bytes` may hold partly filled data, so callers must
// go by the return value.
bool ReadWholeFile(const std::wstring& path, std::string* bytes, std::string* error) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = SystemMessage(GetLastError());
        return false;
    }
    LARGE_INTEGER size;
    // Exactly 1 GiB still passes. The limit keeps the length within a 32-bit size_t and within the
    // int that stb takes.
    if (!GetFileSizeEx(file, &size) || size.QuadPart > (int64_t(1) << 30)) {
        CloseHandle(file);
        *error = "file too large or of unknown size";
        return false;
    }
    // The exception is caught here because the raw handle has no owner that would close it during
    // unwinding.
    try {
        bytes->resize(static_cast<size_t>(size.QuadPart));
    } catch (...) {
        CloseHandle(file);
        *error = "not enough memory";
        return false;
    }
    size_t done = 0;
    while (done < bytes->size()) {
        DWORD got = 0;
        // Reads go in pieces of at most 16 MiB, so a 40 MiB file takes requests of 16, 16 and 8
        // MiB if each is filled. A short read is fine: the loop continues from `done`.
        DWORD want = static_cast<DWORD>(std::min<size_t>(bytes->size() - done, 1u << 24));
        // A successful read of zero bytes means the end of the file; without the second test a
        // file that shrank after it was measured would keep this loop running forever.
        if (!ReadFile(file, &(*bytes)[done], want, &got, nullptr) || got == 0) {
            *error = got == 0 ? "file shorter than its size" : SystemMessage(GetLastError());
            CloseHandle(file);
            return false;
        }
        done += got;
    }
    CloseHandle(file);
    return true;
}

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
    // The decoder keeps a pointer to `context`, which in turn points into the caller's bytes, so
    // both must outlive `j`.
    j->s = &context;
    // Installs the inverse transform, colour conversion and upsampling kernels; the last two are
    // called directly further down.
    stbi__setup_jpeg(j);
    // Frees the component planes and the decoder on every return below. The bands read those
    // planes, so they must all have finished before this function returns.
    struct Release {
        stbi__jpeg* j;
        ~Release() {
            stbi__cleanup_jpeg(j);
            STBI_FREE(j);
        }
    } release{j};
    // Cleanup walks `img_n` components, so zero makes it harmless when decoding fails before the
    // component count is known.
    j->s->img_n = 0;
    if (!stbi__decode_jpeg_image(j)) {
        const char* reason = stbi_failure_reason();
        *error = std::string("cannot decode the picture") + (reason ? std::string(" (") + reason + ")" : "");
        return false;
    }
    int n = j->s->img_n;
    // Three components are normally YCbCr. They are already RGB when their ids spell R, G, B, or
    // when an Adobe marker says "no transform" and there is no JFIF header; converting those would
    // distort the colours.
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
        // With the usual half-size chroma, `img_h_max` is 2 and the chroma `h` is 1, so `hs` is 2,
        // and `vs` likewise. A picture 101 pixels wide then has `w_lores` = (101 + 1) / 2 = 51
        // chroma samples per row. Luma gets 1 for both factors.
        r->hs = j->img_h_max / j->img_comp[k].h;
        r->vs = j->img_v_max / j->img_comp[k].v;
        // Starting half a step in puts output rows between the chroma rows. For `vs` 2, row 0 uses
        // chroma row 0 alone, row 1 leans on chroma row 0 with row 1 as the far one, and row 2
        // leans on row 1 with row 0 as the far one.
        r->ystep = r->vs >> 1;
        r->w_lores = (w + r->hs - 1) / r->hs;
        r->ypos = 0;
        r->line0 = r->line1 = j->img_comp[k].data;
        // The common ratios have smoothing kernels; other ratios, such as 4 to 1, fall to the
        // generic one, which repeats samples.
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
    // Rounds up so that a short last band is counted: 150 rows give 3 bands, of 64, 64 and 22
    // rows.
    int bands = (h + bandRows - 1) / bandRows;
    volatile LONG failed = 0;
    uint8_t* output = photo->rgb.data();
    // The lambda captures locals by reference and `failed` is read right after, so this relies on
    // ParallelFor returning only when all bands are done.
    ParallelFor(bands, threads, [&](int band) {
        int y0 = band * bandRows;
        int y1 = std::min(h, y0 + bandRows);
        // Line pointers and step counters change with each row, so every band works on its own
        // copies and line buffers; the decoded planes are only read.
        stbi__resample res[3];
        std::vector<stbi_uc> lines[3];
        // The colour conversion writes one byte past a row's last pixel:
        // a band's last row goes through this buffer, so it never touches
        // the first byte of the next band, which another thread writes.
        std::vector<stbi_uc> lastRow;
        try {
            for (int k = 0; k < n; ++k) {
                // Upsampling writes whole groups and can run past the width: 5 pixels at `hs` 4
                // come from 2 samples, which expand to 8 bytes, exactly 5 + 3.
                lines[k].resize(size_t(w) + 3);
            }
            lastRow.resize(size_t(w) * 3 + 1);
        } catch (...) {
            // The exception must not leave the worker, so the band records the failure and stops.
            // Other bands may still finish, but the caller gets an error.
            InterlockedExchange(&failed, 1);
            return;
        }
        // The same walk over the planes as the plain loader's, from row 0
        // to the band's first row, moving the line pointers only.
        for (int k = 0; k < n; ++k) {
            res[k] = start[k];
            stbi__resample* r = &res[k];
            // These steps must match the advance after each output row below, or seams would show
            // between bands. For `vs` 2 and band 1, 64 steps leave `ypos` at 32 and `ystep` at 1,
            // with `line0` on chroma row 31 and `line1` on row 32, just as a single pass would
            // have them at row 64.
            for (int y = 0; y < y0; ++y) {
                if (++r->ystep >= r->vs) {
                    r->ystep = 0;
                    r->line0 = r->line1;
                    // Once the plane's last row is reached `line1` stays there, so the bottom edge
                    // repeats that row instead of reading past it.
                    if (++r->ypos < j->img_comp[k].y) {
                        r->line1 += j->img_comp[k].w2;
                    }
                }
            }
        }
        for (int y = y0; y < y1; ++y) {
            stbi_uc* row = output + size_t(y) * size_t(w) * 3;
            // Inside a band the extra byte lands on the first byte of the next row, which the same
            // thread writes afterwards, so those rows can go straight to the output.
            stbi_uc* out = y == y1 - 1 ? lastRow.data() : row;
            stbi_uc* planes[3] = {nullptr, nullptr, nullptr};
            for (int k = 0; k < n; ++k) {
                stbi__resample* r = &res[k];
                // In the second half of a vertical step the lower line is the nearer one. The
                // kernels take the near line first and give it more weight.
                int bottom = r->ystep >= (r->vs >> 1);
                // The returned pointer need not be the line buffer: for a full-size plane
                // `resample_row_1` hands back the decoded row itself, without a copy.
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
    // The dimensions are set last; after a failure `rgb` may already have been resized while width
    // and height still hold their old values.
    photo->width = w;
    photo->height = h;
    return true;
}

// Noise for the sample photo: a hash of the lattice point, smoothly
// interpolated, summed over octaves.
double Lattice(int x, int y, unsigned seed) {
    // Unsigned arithmetic makes the wrap-around well defined, also for negative coordinates. The
    // low 24 bits are scaled to 0 to 1, both ends included, and the same point and seed give the
    // same value.
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xFFFFFF) / double(0xFFFFFF);
}

// An S-curve from 0 to 1 that is flat at both ends, so neighbouring lattice cells join without a
// crease. Smooth(0.25) is 0.0625 * 2.5 = 0.15625.
double Smooth(double t) { return t * t * (3 - 2 * t); }

// Blends the four lattice corners around the point, first along x and then along y. `floor` rather
// than a plain cast keeps the fraction within 0 to 1 for negative coordinates too.
double ValueNoise(double x, double y, unsigned seed) {
    int ix = static_cast<int>(floor(x));
    int iy = static_cast<int>(floor(y));
    double fx = Smooth(x - ix);
    double fy = Smooth(y - iy);
    double a = Lattice(ix, iy, seed) + (Lattice(ix + 1, iy, seed) - Lattice(ix, iy, seed)) * fx;
    double b = Lattice(ix, iy + 1, seed) + (Lattice(ix + 1, iy + 1, seed) - Lattice(ix, iy + 1, seed)) * fx;
    return a + (b - a) * fy;
}

// Each octave has half the strength and about twice the detail of the one before. Dividing by
// `total` (0.875 for three octaves) keeps the result within 0 to 1; `octaves` must be at least 1,
// or this divides zero by zero. The factor 2.03 lets the finer grids drift out of step with the
// coarser ones.
double Fbm(double x, double y, unsigned seed, int octaves) {
    double sum = 0;
    double amplitude = 0.5;
    double total = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * ValueNoise(x, y, seed + unsigned(i) * 101u);
        total += amplitude;
        x *= 2.03;
        y *= 2.03;
        amplitude *= 0.5;
    }
    return sum / total;
}

// Channels on the 0 to 255 scale, kept fractional through all the mixing and rounded once by
// ToByte.
struct Colour {
    double r, g, b;
};

// `t` is clamped because callers pass weights outside 0 to 1; the grass weight, for one, can reach
// 1.05.
Colour Mix(const Colour& a, const Colour& b, double t) {
    t = std::min(1.0, std::max(0.0, t));
    return Colour{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Adds a half so that the cast rounds to nearest: 37.4 gives 37 and 37.6 gives 38. Clamping before
// the cast keeps it within a byte.
uint8_t ToByte(double v) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v + 0.5))); }

}  // namespace

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    // The first call measures and the second fills. An explicit length means no terminator is
    // counted, and the empty case returns earlier because the system call rejects a length of
    // zero. A failed conversion gives an empty string.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    }
    return out;
}

std::wstring FromUtf8(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n > 0 ? size_t(n) : 0, L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    }
    return out;
}

// Metadata, decoding and rotation share one in-memory copy of the file. Callers must not use
// `photo` after a false return, since some failures come after its pixels were written.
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
    // Reads just the header, so the dimensions can be refused before any pixel memory is
    // requested.
    if (!stbi_info_from_memory(data, static_cast<int>(bytes.size()), &w, &h, &channels)) {
        *error = "not a PNG or JPEG picture";
        return false;
    }
    // The product is taken in 64 bits because 65535 x 65535 does not fit in an int. The limit is
    // 104857600 pixels, 300 MiB of RGB: 10000 x 10000 passes and 12000 x 9000 does not.
    if (w <= 0 || h <= 0 || int64_t(w) * h > kMaxPhotoPixels) {
        *error = "picture of " + std::to_string(w) + "x" + std::to_string(h) + " pixels is too large";
        return false;
    }
    // Must come before `bytes` is released below; both decoding paths need the orientation it
    // yields.
    ReadPhotoMeta(bytes, meta);
    // FF D8 is the marker that opens a JPEG file.
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xD8) {
        bool taken = false;
        bool ok = DecodeJpeg(data, static_cast<int>(bytes.size()), threads, photo, &taken, error);
        // When the JPEG was taken, its result is final, good or bad. Otherwise control falls
        // through to the plain loader.
        if (taken) {
            if (ok && !OrientUpright(&photo->rgb, &photo->width, &photo->height, 3, meta->orientation, threads)) {
                *error = "not enough memory";
                return false;
            }
            return ok;
        }
    }
    // The last argument asks for three channels whatever the file holds, so the copy below can
    // count on 3 bytes per pixel.
    stbi_uc* pixels = stbi_load_from_memory(data, static_cast<int>(bytes.size()), &w, &h, &channels, 3);
    // Swapping with an empty string frees the file's memory before the pixels are copied, which
    // lowers the peak. `data` dangles from here on.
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

// Positions scale with the given size and the noise seeds are fixed. Each pixel takes the first
// layer that covers it, front to back: near ridge, far ridge, then sky above the horizon; hill,
// then lake below it. Both dimensions should be positive.
RgbPhoto MakeSamplePhoto(int width, int height) {
    RgbPhoto photo;
    photo.width = width;
    photo.height = height;
    photo.rgb.resize(size_t(width) * height * 3);

    const Colour skyTop{38, 64, 140};
    const Colour skyHorizon{250, 178, 120};
    const Colour sunColour{255, 244, 214};
    const Colour farRidge{104, 96, 146};
    const Colour nearRidge{58, 74, 92};
    const Colour hillLight{96, 134, 70};
    const Colour hillDark{34, 66, 40};
    const Colour water{52, 84, 128};

    const double horizon = 0.62 * height;
    const double sunX = 0.70 * width;
    const double sunY = 0.40 * height;
    const double sunR = 0.055 * height;

    // Ridge lines, one height per column.
    std::vector<double> farLine(static_cast<size_t>(width));
    std::vector<double> nearLine(static_cast<size_t>(width));
    std::vector<double> hill(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        double u = double(x) / width;
        // Rows grow downwards, so subtracting raises a ridge. At a height of 1000 the horizon is
        // row 620, the far ridge tops out between rows 380 and 520, the near one between 510 and
        // 600, and the hill starts between 630 and 770, which leaves a strip of water in every
        // column.
        farLine[size_t(x)] = horizon - height * (0.10 + 0.14 * Fbm(u * 3.0, 0.5, 11, 5));
        nearLine[size_t(x)] = horizon - height * (0.02 + 0.09 * Fbm(u * 5.0, 2.5, 23, 5));
        hill[size_t(x)] = horizon + height * (0.06 + 0.05 * sin(u * 5.5 + 1.0) + 0.04 * Fbm(u * 4.0, 7.5, 37, 4));
    }

    for (int y = 0; y < height; ++y) {
        double v = double(y) / height;
        // What every pixel of the row shares.
        Colour skyRow = Mix(skyTop, skyHorizon, pow(std::min(1.0, y / horizon), 1.6));
        // A bell curve centred 22% of the way down. It drops under the 0.02 cut-off near 46%, so
        // lower sky rows skip the cloud noise.
        double cloudBand = exp(-pow((v - 0.22) / 0.12, 2));
        // The row as far above the horizon as this one is below it: with the horizon at 620, row
        // 700 reflects row 540.
        double mirrorY = std::max(0.0, 2 * horizon - y);
        Colour mirrored = Mix(skyTop, skyHorizon, pow(mirrorY / horizon, 1.6));
        // Exceeds 1 above the horizon, but it is applied to lake pixels only, where it fades from
        // 1 downwards.
        double glintFade = exp(-(y - horizon) / (0.2 * height));
        for (int x = 0; x < width; ++x) {
            double u = double(x) / width;
            Colour c;
            if (y < horizon) {
                if (y >= nearLine[size_t(x)]) {
                    double shade = Fbm(u * 20.0, v * 20.0, 51, 3);
                    c = Mix(nearRidge, farRidge, 0.25 + 0.3 * shade);
                } else if (y >= farLine[size_t(x)]) {
                    // Runs from 0 at the ridge top towards 1 at the horizon, taking the share of
                    // sky colour from 0.35 down to 0.10. The floor of 1.0 avoids dividing by
                    // almost nothing in tiny pictures.
                    double haze = (y - farLine[size_t(x)]) / std::max(1.0, horizon - farLine[size_t(x)]);
                    c = Mix(farRidge, skyHorizon, 0.35 - 0.25 * haze);
                } else {
                    // Sky: gradient, sun with its glow, soft clouds.
                    c = skyRow;
                    double dx = x - sunX;
                    double dy = y - sunY;
                    double d2 = dx * dx + dy * dy;
                    // At eight radii the glow weight is about 0.016, too faint to see, so farther
                    // pixels skip the square root and exponential.
                    if (d2 < 64 * sunR * sunR) {
                        double d = sqrt(d2);
                        c = Mix(c, sunColour, 0.55 * exp(-d2 / (18 * sunR * sunR)));
                        if (d < sunR) {
                            // The disc reaches full strength 1.5 pixels inside its edge, which
                            // softens the outline.
                            c = Mix(c, sunColour, std::min(1.0, (sunR - d) / 1.5));
                        }
                    }
                    if (cloudBand > 0.02) {
                        double cloud = Fbm(u * 6.0, v * 18.0, 5, 4);
                        c = Mix(c, Colour{255, 226, 210}, std::max(0.0, cloud - 0.52) * 2.2 * cloudBand);
                    }
                }
            } else if (y >= hill[size_t(x)]) {
                double grass = Fbm(u * 40.0, v * 40.0, 71, 3);
                double depth = (y - hill[size_t(x)]) / std::max(1.0, height - hill[size_t(x)]);
                c = Mix(hillLight, hillDark, 0.3 + 0.6 * depth + 0.3 * (grass - 0.5));
            } else {
                // A lake reflecting the sky, with gentle ripples and the sun's glint.
                double ripple = 0.5 + 0.5 * sin(y * 0.7 + 4.0 * ValueNoise(u * 40.0, v * 6.0, 61));
                c = Mix(water, mirrored, 0.58 + 0.08 * ripple);
                // A narrow column under the sun; wave crests get it in full and the rest a
                // quarter, which breaks it into streaks.
                double glint = exp(-pow((x - sunX) / (sunR * 1.2), 2)) * (ripple > 0.7 ? 1.0 : 0.25);
                c = Mix(c, sunColour, 0.5 * glint * glintFade);
            }
            uint8_t* p = &photo.rgb[(size_t(y) * width + x) * 3];
            p[0] = ToByte(c.r);
            p[1] = ToByte(c.g);
            p[2] = ToByte(c.b);
        }
    }
    return photo;
}

// Copies colour and combined alpha into memory the overlay owns. An image without pixels still
// succeeds, with its size filled in but both vectors empty, so users must test `pixels` rather
// than the width.
bool CaptureOverlay(FwHandle image, TextOverlay* overlay) {
    QelStandinImageInfo info;
    if (!QelStandinImageGetInfo(image, &info)) {
        return false;
    }
    overlay->rect = info.rect;
    overlay->width = info.width;
    overlay->height = info.height;
    overlay->channels = info.bitsPerPixel == 24 ? 3 : 1;
    overlay->pixels.clear();
    overlay->alpha.clear();
    const uint8_t* pixels = QelStandinImagePixels(image);
    const uint8_t* alpha = QelStandinImageAlphaPixels(image);
    if (!pixels) {
        return true;  // an empty image covers nothing
    }
    size_t n = size_t(info.width) * size_t(info.height);
    overlay->pixels.resize(n * 3);
    overlay->alpha.resize(n);
    // Colour as r, g, b and the alpha with the image's opacity applied.
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* src = pixels + i * size_t(overlay->channels);
        uint8_t* d = &overlay->pixels[i * 3];
        if (overlay->channels == 3) {
            // 24-bit framework pixels are stored blue first, so the outer channels swap.
            d[0] = src[2];
            d[1] = src[1];
            d[2] = src[0];
        } else {
            d[0] = d[1] = d[2] = src[0];
        }
        unsigned a = alpha ? alpha[i] : 255u;
        // Adding 127 rounds to nearest: alpha 200 at opacity 128 gives 25727 / 255 = 100, and
        // opacity 255 leaves alpha unchanged.
        overlay->alpha[i] = static_cast<uint8_t>((a * unsigned(info.opacity) + 127) / 255);
    }
    return true;
}

void ComposeOverlay(RgbPhoto* photo, const TextOverlay& overlay, int anchorX, int anchorY, Placement* placement) {
    // Sums in 64 bits, so a large anchor plus an offset cannot overflow before clipping.
    int64_t left = int64_t(anchorX) + overlay.rect.left;
    int64_t top = int64_t(anchorY) + overlay.rect.top;
    placement->rect = overlay.rect;
    placement->width = overlay.width;
    placement->height = overlay.height;
    // Filled in before the empty test and before clipping, so the caller learns the full placement
    // even when nothing is drawn.
    placement->onPhoto = RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(left + overlay.width),
                              static_cast<LONG>(top + overlay.height)};
    if (overlay.pixels.empty()) {
        return;
    }
    // Clips to the photo. With `left` at -10 and a width of 50, x runs from 0 to 39 and reads
    // overlay columns 10 to 49. Without overlap the range is empty and the loops do nothing.
    int64_t x0 = std::max<int64_t>(0, left);
    int64_t y0 = std::max<int64_t>(0, top);
    int64_t x1 = std::min<int64_t>(photo->width, left + overlay.width);
    int64_t y1 = std::min<int64_t>(photo->height, top + overlay.height);
    for (int64_t y = y0; y < y1; ++y) {
        size_t row = size_t(y - top) * size_t(overlay.width);
        for (int64_t x = x0; x < x1; ++x) {
            size_t i = row + size_t(x - left);
            unsigned a = overlay.alpha[i];
            if (a == 0) {
                continue;
            }
            const uint8_t* rgb = &overlay.pixels[i * 3];
            uint8_t* dst = &photo->rgb[(size_t(y) * size_t(photo->width) + size_t(x)) * 3];
            for (int k = 0; k < 3; ++k) {
                // Alpha 255 gives exactly the overlay's colour. For 200 over 100 at alpha 128:
                // (25600 + 12700 + 127) / 255 = 150.
                dst[k] = static_cast<uint8_t>((rgb[k] * a + dst[k] * (255 - a) + 127) / 255);
            }
        }
    }
}

// Running out of memory during the copy also gives false; in both failing cases `photo` and
// `placement` are untouched.
bool ComposeOnto(RgbPhoto* photo, FwHandle image, int anchorX, int anchorY, Placement* placement) {
    TextOverlay overlay;
    try {
        if (!CaptureOverlay(image, &overlay)) {
            return false;
        }
    } catch (...) {
        return false;
    }
    ComposeOverlay(photo, overlay, anchorX, anchorY, placement);
    return true;
}

std::string EncodePng(const uint8_t* pixels, int width, int height, int channels) {
    PngOptions options;
    options.threads = ProcessorCount();
    return WritePng(pixels, width, height, channels, options);
}

// Unlike CaptureOverlay, this writes the alpha plane as it is, without the image's opacity. An
// empty result stands for a handle that is no image, an image without pixels, or a lack of memory
// here.
std::string EncodeImagePng(FwHandle image) {
    QelStandinImageInfo info;
    const uint8_t* pixels = QelStandinImagePixels(image);
    if (!QelStandinImageGetInfo(image, &info) || !pixels) {
        return std::string();
    }
    const uint8_t* alpha = QelStandinImageAlphaPixels(image);
    int colour = info.bitsPerPixel == 24 ? 3 : 1;
    int channels = colour + 1;
    std::vector<uint8_t> out;
    try {
        out.resize(size_t(info.width) * size_t(info.height) * size_t(channels));
    } catch (...) {
        return std::string();
    }
    for (size_t i = 0, n = size_t(info.width) * size_t(info.height); i < n; ++i) {
        uint8_t* d = &out[i * size_t(channels)];
        const uint8_t* s = pixels + i * size_t(colour);
        if (colour == 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        } else {
            d[0] = s[0];
        }
        // The alpha follows the colour, at index 3 for RGBA and index 1 for grey; an image without
        // an alpha plane is written opaque.
        d[colour] = alpha ? alpha[i] : 255;
    }
    return EncodePng(out.data(), info.width, info.height, channels);
}

bool WriteFileReplacing(const std::wstring& path, const std::string& bytes, std::string* error) {
    return WriteFileReplacing(path, std::vector<const std::string*>{&bytes}, error);
}

// Writes everything to a temporary file and renames it at the end, so the old file stays until the
// new one is complete. The piece pointers must not be null; with no pieces the result is an empty
// file.
bool WriteFileReplacing(const std::wstring& path, const std::vector<const std::string*>& pieces, std::string* error) {
    wchar_t full[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
    // When the buffer is too small the call returns the size it needs, so a count at or above the
    // capacity also means failure.
    if (n == 0 || n >= MAX_PATH * 4) {
        *error = "bad path";
        return false;
    }
    std::wstring target(full, n);
    DWORD attributes = GetFileAttributesW(target.c_str());
    // The invalid value has all bits set, the folder bit among them, so it must be ruled out first
    // or a new file name would look like a folder.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = "is a folder";
        return false;
    }
    // Being in the same folder makes the final move a plain rename, and the process id keeps two
    // processes writing the same target apart.
    std::wstring temporary = target + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = SystemMessage(GetLastError());
        return false;
    }
    bool ok = true;
    for (size_t k = 0; ok && k < pieces.size(); ++k) {
        const std::string& bytes = *pieces[k];
        size_t done = 0;
        while (ok && done < bytes.size()) {
            DWORD wrote = 0;
            DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 24));
            if (!WriteFile(file, bytes.data() + done, want, &wrote, nullptr) || wrote == 0) {
                *error = SystemMessage(GetLastError());
                ok = false;
            }
            done += wrote;
        }
    }
    // The file was opened without sharing, so it must be closed before it can be moved or deleted.
    CloseHandle(file);
    // WRITE_THROUGH holds the call back until the move has reached the disk.
    if (ok && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = SystemMessage(GetLastError());
        ok = false;
    }
    if (!ok) {
        DeleteFileW(temporary.c_str());
    }
    return ok;
}
