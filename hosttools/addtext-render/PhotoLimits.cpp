#include "hosttools/addtext-render/PhotoLimits.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "imaging/meta/PhotoWalk.h"

namespace {

const uint64_t kMB = uint64_t(1) << 20;

// What the program goes on to use beside the photos once it has started:
// the plug-in and the text engine with their images and fonts, the
// workers' stacks, the heaps, and the address space that fragmentation
// leaves unusable (about 300 MB measured here between the free space a
// 32-bit process is told it has and what it can allocate in 64 MB blocks).
const uint64_t kReserve = 384 * kMB;

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool PngShape(const std::string& bytes, PhotoShape* s) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    if (n < 33 || memcmp(p + 12, "IHDR", 4) != 0) {
        return false;
    }
    s->width = Be32(p + 16);
    s->height = Be32(p + 20);
    int depth = p[24];
    int type = p[25];
    static const int kChannels[7] = {1, 0, 3, 3, 2, 0, 4};
    if (type > 6 || kChannels[type] == 0) {
        return false;
    }
    s->components = kChannels[type];
    s->sampleBytes = depth == 16 ? 2 : 1;
    s->alpha = type == 4 || type == 6;
    // A tRNS chunk before the pixels gives the picture an alpha plane too.
    for (size_t i = 8; !s->alpha && i + 12 <= n;) {
        uint32_t length = Be32(p + i);
        if (length > n - i - 12 || memcmp(p + i + 4, "IDAT", 4) == 0) {
            break;
        }
        s->alpha = memcmp(p + i + 4, "tRNS", 4) == 0;
        i += 12 + length;
    }
    return s->width > 0 && s->height > 0;
}

bool JpegShape(const std::string& bytes, PhotoShape* s) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    JpegLayout layout;
    WalkJpegMarkers(p, bytes.size(), &layout);
    if (layout.frame < 0) {
        return false;
    }
    const JpegSegment& sof = layout.segments[size_t(layout.frame)];
    const uint8_t* f = p + sof.Payload();
    if (sof.PayloadSize() < 6) {
        return false;
    }
    s->height = int64_t(f[1]) << 8 | f[2];
    s->width = int64_t(f[3]) << 8 | f[4];
    s->components = f[5];
    if (s->components < 1 || sof.PayloadSize() < size_t(6 + 3 * s->components)) {
        return false;
    }
    // Progressive frames (SOF2, SOF6, SOF10, SOF14) hold every coefficient
    // while the scans come in.
    s->multiScan = (sof.marker & 3) == 2;
    int lumaArea = (f[7] >> 4) * (f[7] & 15);
    int chromaArea = lumaArea;
    for (int c = 1; c < s->components; ++c) {
        const uint8_t* hv = f + 6 + 3 * c + 1;
        chromaArea = std::min(chromaArea, (*hv >> 4) * (*hv & 15));
    }
    s->chromaArea = chromaArea > 0 && lumaArea >= chromaArea ? lumaArea / chromaArea : 1;
    return s->width > 0 && s->height > 0;
}

// The coefficients of the whole picture: 64 two-byte values a block, a
// block for each 8x8 samples of each component.
uint64_t Coefficients(const PhotoShape& s, uint64_t pixels) {
    uint64_t luma = 2 * pixels;
    return luma + uint64_t(std::max(0, s.components - 1)) * luma / uint64_t(s.chromaArea);
}

// The bytes of the picture as it is worked on: RGB, 8 bits; a PNG written
// as PNG keeps 16-bit samples.
uint64_t Plane(const PhotoShape& s, PhotoWay way, uint64_t pixels) {
    return 3 * pixels * uint64_t(way == PhotoWay::Png ? s.sampleBytes : 1);
}

uint64_t AlphaPlane(const PhotoShape& s, PhotoWay way, uint64_t pixels) {
    return s.alpha ? pixels * uint64_t(way == PhotoWay::Png ? s.sampleBytes : 1) : 0;
}

std::string Mb(uint64_t bytes) { return std::to_string((bytes + kMB / 2) / kMB) + " MB"; }

const char* WayWords(PhotoWay way) {
    switch (way) {
        case PhotoWay::Png:
            return "written as PNG";
        case PhotoWay::Jpeg:
            return "written as JPEG";
        case PhotoWay::KeepBlocks:
            return "with its blocks kept";
    }
    return "";
}

// The largest photo (in pixels) of a 4:2:0 JPEG's shape that fits on `way`.
int64_t LimitFor(PhotoWay way) {
    PhotoShape s;
    s.jpeg = true;
    s.chromaArea = 4;
    int64_t low = 0;
    int64_t high = int64_t(1) << 36;
    while (high - low > 1000) {
        int64_t mid = low + (high - low) / 2;
        s.width = mid;
        s.height = 1;
        // A camera's JPEG: about half a byte a pixel.
        s.fileBytes = uint64_t(mid) / 2;
        (CheckPhotoFits(s, way).Ok() ? low : high) = mid;
    }
    return low;
}

}  // namespace

bool ShapeOfPhoto(const std::string& bytes, PhotoShape* shape) {
    PhotoShape s;
    s.fileBytes = bytes.size();
    if (bytes.size() >= 3 && memcmp(bytes.data(), "\xFF\xD8\xFF", 3) == 0) {
        s.jpeg = true;
        if (!JpegShape(bytes, &s)) {
            return false;
        }
    } else if (bytes.size() >= 8 && memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        if (!PngShape(bytes, &s)) {
            return false;
        }
    } else {
        return false;
    }
    *shape = s;
    return true;
}

const MemoryForPhotos& MeasureMemoryForPhotos() {
    static const MemoryForPhotos measured = [] {
        MemoryForPhotos m;
        MEMORYSTATUSEX status = {};
        status.dwLength = sizeof(status);
        if (!GlobalMemoryStatusEx(&status)) {
            return m;
        }
        uint64_t avail = status.ullAvailVirtual;
        m.total = avail > kReserve ? avail - kReserve : 0;
        // The largest block: reserved (not committed) and let go at once,
        // found to a megabyte.
        uint64_t low = 0;
        uint64_t high = std::min<uint64_t>(avail, SIZE_MAX - kMB) + kMB;
        while (high - low > kMB) {
            uint64_t mid = low + (high - low) / 2;
            void* block = VirtualAlloc(nullptr, size_t(mid), MEM_RESERVE, PAGE_NOACCESS);
            if (block) {
                VirtualFree(block, 0, MEM_RELEASE);
                low = mid;
            } else {
                high = mid;
            }
        }
        m.largest = low;
        // For tests: ADDTEXT_RENDER_PHOTO_MEMORY_MB=N gives the photos N MB
        // at most, so that the limits show on small photos.
        wchar_t cap[16] = {};
        DWORD n = GetEnvironmentVariableW(L"ADDTEXT_RENDER_PHOTO_MEMORY_MB", cap, 16);
        if (n > 0 && n < 16) {
            uint64_t mb = wcstoull(cap, nullptr, 10);
            if (mb > 0) {
                m.total = std::min(m.total, mb * kMB);
                m.largest = std::min(m.largest, mb * kMB);
            }
        }
        return m;
    }();
    return measured;
}

uint64_t PhotoNeed(const PhotoShape& s, PhotoWay way) {
    uint64_t pixels = uint64_t(s.width) * uint64_t(s.height);
    if (way == PhotoWay::KeepBlocks) {
        // The file, its coefficients, and the file written from them.
        return 2 * s.fileBytes + Coefficients(s, pixels);
    }
    uint64_t picture = Plane(s, way, pixels) + AlphaPlane(s, way, pixels);
    uint64_t decoder = 0;
    if (s.jpeg) {
        decoder = s.multiScan ? Coefficients(s, pixels) : 0;
    } else {
        // stb_image's inflated rows and its picture, then the picture in
        // the channels asked for, beside ours as it is copied.
        decoder = 2 * pixels * uint64_t(s.components * s.sampleBytes) + pixels * (s.alpha ? 4 : 3);
    }
    uint64_t decode = s.fileBytes + picture + decoder;
    // A turned photo is copied as it turns.
    uint64_t turn = s.turned ? 2 * picture : 0;
    uint64_t encode = picture;
    if (way == PhotoWay::Png) {
        // Colour and alpha joined for the writer, and the file written: a
        // photo's pixels deflate little.
        int channels = s.alpha ? 4 : 3;
        uint64_t sample = uint64_t(s.sampleBytes);
        encode += (s.alpha ? pixels * 4 * sample : 0) + pixels * uint64_t(channels) * sample;
    } else {
        // The JPEG written: up to about a byte and a half a pixel.
        encode += pixels + pixels / 2;
    }
    return std::max(decode, std::max(turn, encode));
}

uint64_t PhotoLargestBlock(const PhotoShape& s, PhotoWay way) {
    uint64_t pixels = uint64_t(s.width) * uint64_t(s.height);
    if (way == PhotoWay::KeepBlocks) {
        return 2 * pixels;  // the first component's coefficients
    }
    return Plane(s, way, pixels);
}

Status CheckPhotoFits(const PhotoShape& s, PhotoWay way) {
    const MemoryForPhotos& m = MeasureMemoryForPhotos();
    uint64_t need = PhotoNeed(s, way);
    uint64_t block = PhotoLargestBlock(s, way);
    if (need <= m.total && block <= m.largest) {
        return Status();
    }
    std::string size = "the picture is " + std::to_string(s.width) + "x" + std::to_string(s.height) + " (" +
                       std::to_string((uint64_t(s.width) * uint64_t(s.height) + 500000) / 1000000) +
                       " megapixels): too large for this 32-bit program's memory: " + WayWords(way) + " it needs ";
    if (need > m.total) {
        return Status::Refused(size + "about " + Mb(need) + ", more than the " + Mb(m.total) + " it has for a photo");
    }
    return Status::Refused(size + "one block of " + Mb(block) + ", more than its largest free block of " +
                           Mb(m.largest));
}

Status CheckPhotoFileFits(const std::wstring& path, PhotoWay way) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return Status();
    }
    std::string head;
    LARGE_INTEGER size = {};
    DWORD got = 0;
    bool read = GetFileSizeEx(file, &size) != 0;
    if (read) {
        head.resize(size_t(std::min<LONGLONG>(size.QuadPart, 1 << 20)));
        read = head.empty() || (ReadFile(file, &head[0], DWORD(head.size()), &got, nullptr) && got == head.size());
    }
    CloseHandle(file);
    PhotoShape shape;
    if (!read || !ShapeOfPhoto(head, &shape)) {
        return Status();
    }
    shape.fileBytes = uint64_t(size.QuadPart);
    return CheckPhotoFits(shape, way);
}

PhotoWay WayFor(OutType out, bool keepBlocks) {
    if (out == OutType::Png) {
        return PhotoWay::Png;
    }
    return keepBlocks ? PhotoWay::KeepBlocks : PhotoWay::Jpeg;
}

std::string PhotoLimitsHelp() {
    const MemoryForPhotos& m = MeasureMemoryForPhotos();
    auto mp = [](int64_t pixels) { return std::to_string(pixels / 1000000); };
    std::string text = "Photos are worked on in memory. This 32-bit program has about " + Mb(m.total) +
                       " for them (its largest free block is " + Mb(m.largest) +
                       "): enough for an upright JPEG photo (4:2:0) of up to about " + mp(LimitFor(PhotoWay::Jpeg)) +
                       " megapixels written as JPEG, " + mp(LimitFor(PhotoWay::Png)) + " as PNG, " +
                       mp(LimitFor(PhotoWay::KeepBlocks)) +
                       " with --keep-blocks (JPEG allows up to 65500 pixels a side); one to be turned "
                       "upright needs a second copy of its pixels. A larger photo is refused with what it needs. A batch runs as many photos at once as this memory holds.";
    // Wrapped at 79 columns, as the rest of the usage.
    std::string out = "\n";
    size_t line = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        size_t word = end - at;
        if (line > 0 && line + 1 + word > 79) {
            out += "\n";
            line = 0;
        } else if (line > 0) {
            out += " ";
            ++line;
        }
        out.append(text, at, word);
        line += word;
        at = end + 1;
    }
    return out + "\n";
}

int64_t LargestPhotoPixels() {
    return std::max(LimitFor(PhotoWay::Jpeg), std::max(LimitFor(PhotoWay::Png), LimitFor(PhotoWay::KeepBlocks)));
}
