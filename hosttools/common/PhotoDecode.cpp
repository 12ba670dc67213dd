// Reading photos: JPEG through libjpeg-turbo, PNG through stb_image, then
// turned upright by the EXIF orientation. A file that cannot be read is
// refused in words that say what it is and why.
#include <string.h>

#include "hosttools/common/JpegReader.h"
#include "hosttools/common/PhotoFile.h"
#include "hosttools/common/PhotoImage.h"
#include "hosttools/common/WorkPool.h"

// This is the one compilation of stb_image's implementation (see
// StbImage.h); its SSE2 kernels need -mstackrealign, as 32-bit MinGW does
// not promise a 16-byte aligned stack (see CMakeLists.txt).
#define STBI_MINGW_ENABLE_SSE2
#define STB_IMAGE_IMPLEMENTATION
#include "hosttools/common/StbImage.h"

namespace {

// The size is tested first, so memcmp never reads past the end. The length is passed in because
// some signatures contain zero bytes, which would end a C string early.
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
        // RIFF is a container other formats use too, so the type at byte 8, after the 4-byte size,
        // has to match as well.
        kind = "a WebP picture";
    } else if (StartsWith(bytes, 4, "ftypheic", 8) || StartsWith(bytes, 4, "ftypheix", 8) ||
               StartsWith(bytes, 4, "ftypmif1", 8) || StartsWith(bytes, 4, "ftypavif", 8)) {
        // These files open with a 4-byte box length, which is why the comparison starts at byte 4.
        kind = "a HEIF or AVIF picture";
    } else if (StartsWith(bytes, 0, "8BPS", 4)) {
        kind = "a Photoshop document";
    }
    if (kind) {
        return std::string("the file is ") + kind + ": only JPEG and PNG photos can be read";
    }
    return "not a picture: the file is neither JPEG nor PNG";
}

bool LoadPng(const std::string& bytes, RgbPhoto* photo, std::string* error) {
    const stbi_uc* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    int size = static_cast<int>(bytes.size());
    int w = 0;
    int h = 0;
    int channels = 0;
    if (!stbi_info_from_memory(data, size, &w, &h, &channels)) {
        *error = "the PNG file is damaged and cannot be read";
        return false;
    }
    if (w <= 0 || h <= 0 || int64_t(w) * h > kMaxPhotoPixels) {
        *error = TooLargeMessage(w, h);
        return false;
    }
    stbi_uc* pixels = stbi_load_from_memory(data, size, &w, &h, &channels, 3);
    if (!pixels) {
        *error = "the PNG file is damaged and cannot be read";
        return false;
    }
    try {
        photo->rgb.assign(pixels, pixels + size_t(w) * size_t(h) * 3);
    } catch (...) {
        stbi_image_free(pixels);
        *error = "not enough memory to read the picture";
        return false;
    }
    stbi_image_free(pixels);
    photo->width = w;
    photo->height = h;
    return true;
}

}  // namespace

// The start of image marker is FF D8; the third byte is the FF that opens the next marker.
bool IsJpegFile(const std::string& bytes) { return StartsWith(bytes, 0, "\xFF\xD8\xFF", 3); }

bool DecodePhoto(const std::string& bytes, RgbPhoto* photo, PhotoMeta* meta, std::string* error) {
    if (bytes.empty()) {
        *error = "the file is empty";
        return false;
    }
    if (bytes.size() > size_t(INT32_MAX)) {
        *error = "the file is too large";
        return false;
    }
    ReadPhotoMeta(bytes, meta);
    if (IsJpegFile(bytes)) {
        JpegReader reader;
        if (!reader.Open(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error)) {
            return false;
        }
        const JpegHeader& h = reader.Header();
        if (h.components >= 3) {
            meta->jpegLumaH = h.lumaH;
            meta->jpegLumaV = h.lumaV;
        }
        try {
            photo->rgb.resize(size_t(h.width) * size_t(h.height) * 3);
        } catch (...) {
            *error = "not enough memory to read the picture";
            return false;
        }
        bool ok = reader.ReadRows(photo->rgb.data(), h.height, error);
        meta->warnings = reader.Warnings();
        if (reader.WarningCount() > int(reader.Warnings().size())) {
            meta->warnings.push_back("and " + std::to_string(reader.WarningCount() - int(reader.Warnings().size())) +
                                     " more warning(s) of the same kind");
        }
        if (!ok) {
            return false;
        }
        photo->width = h.width;
        photo->height = h.height;
        return true;
    }
    if (StartsWith(bytes, 0, "\x89PNG\r\n\x1a\n", 8)) {
        return LoadPng(bytes, photo, error);
    }
    *error = NotAPhoto(bytes);
    return false;
}

bool LoadPhotoWithMeta(const std::wstring& path, RgbPhoto* photo, PhotoMeta* meta, int threads, std::string* error) {
    std::string bytes;
    if (!ReadWholeFile(path, &bytes, error)) {
        return false;
    }
    if (!DecodePhoto(bytes, photo, meta, error)) {
        return false;
    }
    std::string().swap(bytes);
    if (!OrientUpright(&photo->rgb, &photo->width, &photo->height, 3, meta->orientation, threads)) {
        *error = "not enough memory to turn the picture upright";
        return false;
    }
    return true;
}

bool LoadPhoto(const std::wstring& path, RgbPhoto* photo, std::string* error) {
    PhotoMeta meta;
    return LoadPhotoWithMeta(path, photo, &meta, ProcessorCount(), error);
}
