// Reading photos: JPEG through libjpeg-turbo, PNG through stb_image, then
// turned upright by the EXIF orientation. A file that cannot be read is
// refused in words that say what it is and why.
#include <string.h>
#include <zlib.h>

#include <algorithm>

#include "imaging/core/ScopeExit.h"
#include "imaging/core/WorkPool.h"
#include "imaging/jpeg/JpegReader.h"
#include "imaging/photo/PhotoImage.h"

// This is the one compilation of stb_image's implementation (see
// StbImage.h); its SSE2 kernels need -mstackrealign, as 32-bit MinGW does
// not promise a 16-byte aligned stack (see CMakeLists.txt).
#define STBI_MINGW_ENABLE_SSE2
#define STB_IMAGE_IMPLEMENTATION
#include "imaging/png/StbImage.h"

namespace {

bool StartsWith(const std::string& bytes, size_t at, const char* magic, size_t n) {
    return bytes.size() >= at + n && memcmp(bytes.data() + at, magic, n) == 0;
}

// What a file that is neither JPEG nor PNG is, for the refusal.
std::string NotAPhoto(const std::string& bytes) {
    const char* kind = nullptr;
    if (StartsWith(bytes, 0, "GIF8", 4)) {
        kind = "a GIF picture";
    } else if (StartsWith(bytes, 0, "BM", 2)) {
        kind = "a BMP picture";
    } else if (StartsWith(bytes, 0, "II*\0", 4) || StartsWith(bytes, 0, "MM\0*", 4)) {
        kind = "a TIFF picture (or a camera's raw file)";
    } else if (StartsWith(bytes, 0, "RIFF", 4) && StartsWith(bytes, 8, "WEBP", 4)) {
        kind = "a WebP picture";
    } else if (StartsWith(bytes, 4, "ftypheic", 8) || StartsWith(bytes, 4, "ftypheix", 8) ||
               StartsWith(bytes, 4, "ftypmif1", 8) || StartsWith(bytes, 4, "ftypavif", 8)) {
        kind = "a HEIF or AVIF picture";
    } else if (StartsWith(bytes, 0, "8BPS", 4)) {
        kind = "a Photoshop document";
    }
    if (kind) {
        return std::string("the file is ") + kind + ": only JPEG and PNG photos can be read";
    }
    return "not a picture: the file is neither JPEG nor PNG";
}

// Whether a PNG file has transparency (colour type 4 or 6, or a tRNS chunk
// before the pixels) and whether it is grey (colour type 0 or 4).
void PngTransparency(const std::string& bytes, bool* transparent, bool* grey) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    *transparent = false;
    *grey = false;
    if (n < 33) {
        return;
    }
    int colourType = p[25];
    *grey = colourType == 0 || colourType == 4;
    *transparent = colourType == 4 || colourType == 6;
    for (size_t i = 8; !*transparent && i + 12 <= n;) {
        uint32_t length = uint32_t(p[i]) << 24 | uint32_t(p[i + 1]) << 16 | uint32_t(p[i + 2]) << 8 | p[i + 3];
        if (length > n - i - 12 || memcmp(p + i + 4, "IDAT", 4) == 0) {
            break;
        }
        *transparent = memcmp(p + i + 4, "tRNS", 4) == 0;
        i += 12 + length;
    }
}

// A grey PNG of 1, 2 or 4 bits whose tRNS value has bits above its depth
// (0x00FF in a 1-bit picture), with the value masked to the depth as the
// PNG standard reads it: the decoder would scale the whole value and then
// match no pixel, losing the transparency. Empty when the file needs no
// change.
std::string GreyTransparencyMasked(const std::string& bytes) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    if (n < 33 || p[25] != 0 || p[24] >= 8) {
        return std::string();
    }
    unsigned mask = (1u << p[24]) - 1;
    for (size_t i = 8; i + 12 <= n;) {
        uint32_t length = uint32_t(p[i]) << 24 | uint32_t(p[i + 1]) << 16 | uint32_t(p[i + 2]) << 8 | p[i + 3];
        if (length > n - i - 12 || memcmp(p + i + 4, "IDAT", 4) == 0) {
            break;
        }
        if (memcmp(p + i + 4, "tRNS", 4) == 0) {
            unsigned value = unsigned(p[i + 8]) << 8 | p[i + 9];
            if (length != 2 || (value & ~mask) == 0) {
                break;
            }
            std::string masked = bytes;
            masked[i + 8] = 0;
            masked[i + 9] = char(value & mask);
            uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(masked.data() + i + 4), 6));
            for (int k = 0; k < 4; ++k) {
                masked[i + 10 + size_t(k)] = char(crc >> (24 - 8 * k));
            }
            return masked;
        }
        i += 12 + length;
    }
    return std::string();
}

// A 16-bit PNG's samples: kept at 16 bits in `deep` when the caller asks
// for it, else rounded to 8 bits (not cut to their high byte).
Status LoadDeepPng(const stbi_uc* data, int size, bool grey, bool transparent, RgbPhoto* photo) {
    int channels = (grey ? 1 : 3) + (transparent ? 1 : 0);
    int w = 0;
    int h = 0;
    int got = 0;
    stbi_us* samples = stbi_load_16_from_memory(data, size, &w, &h, &got, channels);
    if (!samples) {
        return Status::Refused("the PNG file is damaged and cannot be read");
    }
    AtScopeExit freeSamples([samples] { stbi_image_free(samples); });
    try {
        size_t count = size_t(w) * size_t(h);
        if (photo->keepDepth) {
            size_t n = count * size_t(channels);
            photo->deep.resize(n * 2);
            uint8_t* d = photo->deep.data();
            for (size_t i = 0; i < n; ++i) {
                d[i * 2] = uint8_t(samples[i] >> 8);
                d[i * 2 + 1] = uint8_t(samples[i]);
            }
            photo->deepChannels = channels;
            photo->rgb.clear();
            PixelVector().swap(photo->alpha);
        } else {
            photo->rgb.resize(count * 3);
            if (transparent) {
                photo->alpha.resize(count);
            } else {
                PixelVector().swap(photo->alpha);
            }
            const stbi_us* s = samples;
            for (size_t i = 0; i < count; ++i, s += channels) {
                uint8_t* p = &photo->rgb[i * 3];
                if (grey) {
                    p[0] = p[1] = p[2] = Round16To8(s[0]);
                } else {
                    p[0] = Round16To8(s[0]);
                    p[1] = Round16To8(s[1]);
                    p[2] = Round16To8(s[2]);
                }
                if (transparent) {
                    photo->alpha[i] = Round16To8(s[channels - 1]);
                }
            }
        }
    } catch (...) {
        return Status::NoMemory("not enough memory to read the picture");
    }
    photo->width = w;
    photo->height = h;
    return Status();
}

Status LoadPng(const std::string& file, RgbPhoto* photo) {
    std::string masked;
    try {
        masked = GreyTransparencyMasked(file);
    } catch (...) {
        return Status::NoMemory("not enough memory to read the picture");
    }
    const std::string& bytes = masked.empty() ? file : masked;
    const stbi_uc* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    int size = static_cast<int>(bytes.size());
    int w = 0;
    int h = 0;
    int channels = 0;
    // The size is taken from IHDR first: stb_image refuses a picture it
    // finds too large in the same words as a damaged one.
    if (bytes.size() >= 24 && memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
        const uint8_t* d = data + 16;
        int64_t iw = int64_t(d[0]) << 24 | int64_t(d[1]) << 16 | int64_t(d[2]) << 8 | d[3];
        int64_t ih = int64_t(d[4]) << 24 | int64_t(d[5]) << 16 | int64_t(d[6]) << 8 | d[7];
        if (iw > INT32_MAX || ih > INT32_MAX || iw * ih > MaxPhotoPixels()) {
            return Status::Refused(TooLargeMessage(iw, ih));
        }
    }
    if (!stbi_info_from_memory(data, size, &w, &h, &channels)) {
        return Status::Refused("the PNG file is damaged and cannot be read");
    }
    if (w <= 0 || h <= 0 || int64_t(w) * h > MaxPhotoPixels()) {
        return Status::Refused(TooLargeMessage(w, h));
    }
    bool transparent = false;
    bool grey = false;
    PngTransparency(bytes, &transparent, &grey);
    photo->greyFile = grey;
    if (stbi_is_16_bit_from_memory(data, size)) {
        photo->deepFile = true;
        return LoadDeepPng(data, size, grey, transparent, photo);
    }
    // With transparency stb_image returns RGBA (tRNS applied), split here
    // into the colour and the alpha plane.
    stbi_uc* pixels = stbi_load_from_memory(data, size, &w, &h, &channels, transparent ? 4 : 3);
    if (!pixels) {
        return Status::Refused("the PNG file is damaged and cannot be read");
    }
    AtScopeExit freePixels([pixels] { stbi_image_free(pixels); });
    try {
        size_t count = size_t(w) * size_t(h);
        if (transparent) {
            photo->rgb.resize(count * 3);
            photo->alpha.resize(count);
            for (size_t i = 0; i < count; ++i) {
                photo->rgb[i * 3] = pixels[i * 4];
                photo->rgb[i * 3 + 1] = pixels[i * 4 + 1];
                photo->rgb[i * 3 + 2] = pixels[i * 4 + 2];
                photo->alpha[i] = pixels[i * 4 + 3];
            }
        } else {
            photo->rgb.assign(pixels, pixels + count * 3);
            PixelVector().swap(photo->alpha);
        }
    } catch (...) {
        return Status::NoMemory("not enough memory to read the picture");
    }
    photo->width = w;
    photo->height = h;
    return Status();
}

}  // namespace

bool IsJpegFile(const std::string& bytes) { return StartsWith(bytes, 0, "\xFF\xD8\xFF", 3); }

Status OpenJpegPhoto(const std::string& bytes, JpegReader* reader, PhotoMeta* meta) {
    Status opened = reader->Open(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!opened.Ok()) {
        return opened;
    }
    const JpegHeader& h = reader->Header();
    if (h.components >= 3) {
        meta->jpegLumaH = h.lumaH;
        meta->jpegLumaV = h.lumaV;
    }
    if (reader->Cmyk()) {
        std::string note;
        Status chosen = reader->UseCmykProfile(meta->icc, &note);
        if (!chosen.Ok()) {
            return chosen;
        }
        meta->notes.push_back(note);
        // The pixels are sRGB now: no profile of the photo describes them.
        meta->icc.clear();
        meta->blocks.erase(std::remove_if(meta->blocks.begin(), meta->blocks.end(),
                                          [](const MetaBlock& b) { return b.kind == MetaKind::Icc; }),
                           meta->blocks.end());
    }
    return Status();
}

void KeepJpegWarnings(const JpegReader& reader, PhotoMeta* meta) {
    meta->warnings = reader.Warnings();
    if (reader.WarningCount() > int(reader.Warnings().size())) {
        meta->warnings.push_back("and " + std::to_string(reader.WarningCount() - int(reader.Warnings().size())) +
                                 " more warning(s) of the same kind");
    }
}

Status DecodePhoto(const std::string& bytes, RgbPhoto* photo, PhotoMeta* meta) {
    if (bytes.empty()) {
        return Status::Refused("the file is empty");
    }
    if (bytes.size() > size_t(INT32_MAX)) {
        return Status::Refused("the file is too large");
    }
    Status walked = ReadPhotoMeta(bytes, meta);
    if (!walked.Ok()) {
        return walked;
    }
    PixelVector().swap(photo->alpha);
    PixelVector().swap(photo->deep);
    photo->deepChannels = 0;
    photo->greyFile = false;
    photo->deepFile = false;
    if (IsJpegFile(bytes)) {
        JpegReader reader;
        Status opened = OpenJpegPhoto(bytes, &reader, meta);
        if (!opened.Ok()) {
            return opened;
        }
        const JpegHeader& h = reader.Header();
        try {
            photo->rgb.resize(size_t(h.width) * size_t(h.height) * 3);
        } catch (...) {
            return Status::NoMemory("not enough memory to read the picture");
        }
        Status read = reader.ReadRows(photo->rgb.data(), h.height);
        KeepJpegWarnings(reader, meta);
        if (!read.Ok()) {
            return read;
        }
        photo->width = h.width;
        photo->height = h.height;
        photo->greyFile = h.components == 1;
        return Status();
    }
    if (StartsWith(bytes, 0, "\x89PNG\r\n\x1a\n", 8)) {
        return LoadPng(bytes, photo);
    }
    return Status::Refused(NotAPhoto(bytes));
}

Status DecodeUpright(std::string* bytes, RgbPhoto* photo, PhotoMeta* meta, int threads) {
    Status decoded = DecodePhoto(*bytes, photo, meta);
    if (!decoded.Ok()) {
        return decoded;
    }
    std::string().swap(*bytes);
    // Each plane turns alike: the colour (or a 16-bit photo's samples, 2
    // bytes a channel) and the alpha; the size is the turned one after.
    int w = photo->width;
    int h = photo->height;
    int turnedW = w;
    int turnedH = h;
    auto turn = [&](PixelVector* plane, int bytesPerPixel) {
        turnedW = w;
        turnedH = h;
        return plane->empty() || OrientUpright(plane, &turnedW, &turnedH, bytesPerPixel, meta->orientation, threads);
    };
    if (!turn(&photo->rgb, 3) || !turn(&photo->alpha, 1) || !turn(&photo->deep, photo->deepChannels * 2)) {
        return Status::NoMemory("not enough memory to turn the picture upright");
    }
    bool swap = meta->orientation >= 5 && meta->orientation <= 8;
    photo->width = swap ? h : w;
    photo->height = swap ? w : h;
    return Status();
}
