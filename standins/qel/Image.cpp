// Image objects (kind 0x726C6369): a pixel plane of 24 or 8 bits with a
// rectangle, an opacity, an optional attached alpha plane, and tile writes.
// The behaviour of each (105, x) pair is described in image_api.h.
//
// Pixel planes come from the C runtime heap, not from the framework heap:
// the framework heap's accounting is what the renderer's tile buffers are
// measured with. Large planes of released images are kept for the next
// images (see PlanePool).
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "standins/qel/Object.h"
#include "standins/qel/image_api.h"
#include "standins/qel/standin_api.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

// Largest pixel plane the stand-in allocates (the process has 2 GB of
// address space; a photo host never asks for more than a few hundred MB).
const int64_t kMaxPlaneBytes = int64_t(1) << 30;

const size_t kMaxTileLog = 65536;

// Rows narrower than this (in bytes) are filled when their plane is made
// instead of as they turn out unwritten.
const size_t kMinTrackedRow = 64;

// Time spent inside image calls, for benchmarks, and whether it is taken.
QelStandinImageTiming g_timing = {};
bool g_timingOn = true;

// The result (105, 28) returns whatever it did; -1: its own (1 attached, 0
// refused).
long g_attachAlphaResult = -1;

// Recently released large pixel planes, kept committed so that the next
// image of about the same size does not fault in fresh pages: a host renders
// a new image of about the same size for every change of a text.
class PlanePool {
public:
    ~PlanePool() {
        for (const Block& b : m_blocks) {
            free(b.bytes);
        }
    }

    // A block of at least `size` bytes (and its capacity); null when there
    // is no memory. The bytes are not initialised.
    uint8_t* Take(size_t size, size_t* capacity) {
        if (size >= kMinPooled) {
            size_t best = m_blocks.size();
            for (size_t i = 0; i < m_blocks.size(); ++i) {
                const Block& b = m_blocks[i];
                if (b.capacity >= size && b.capacity / 2 <= size &&
                    (best == m_blocks.size() || b.capacity < m_blocks[best].capacity)) {
                    best = i;
                }
            }
            if (best < m_blocks.size()) {
                Block b = m_blocks[best];
                m_blocks.erase(m_blocks.begin() + static_cast<ptrdiff_t>(best));
                m_bytes -= b.capacity;
                *capacity = b.capacity;
                return b.bytes;
            }
        }
        *capacity = size;
        return static_cast<uint8_t*>(malloc(size));
    }

    void Give(uint8_t* bytes, size_t capacity) {
        if (!bytes) {
            return;
        }
        if (capacity < kMinPooled || capacity > kMaxPooledBytes) {
            free(bytes);
            return;
        }
        try {
            while (!m_blocks.empty() && (m_blocks.size() >= kMaxBlocks || m_bytes + capacity > kMaxPooledBytes)) {
                free(m_blocks.front().bytes);
                m_bytes -= m_blocks.front().capacity;
                m_blocks.erase(m_blocks.begin());
            }
            m_blocks.push_back(Block{bytes, capacity});
            m_bytes += capacity;
        } catch (...) {
            free(bytes);
        }
    }

private:
    struct Block {
        uint8_t* bytes;
        size_t capacity;
    };
    static const size_t kMinPooled = size_t(32) << 10;
    static const size_t kMaxPooledBytes = size_t(64) << 20;
    static const size_t kMaxBlocks = 8;

    std::vector<Block> m_blocks;
    size_t m_bytes = 0;
};

PlanePool g_pool;

class ImageObject final : public QelObject {
public:
    ImageObject() : QelObject(kQelKindImage) {}

    ~ImageObject() override {
        g_pool.Give(m_pixels, m_capacity);
        if (m_alpha) {
            m_alpha->Release();
        }
    }

    intptr_t Inter(int iface, int methodNumber, intptr_t value, void* data) override {
        if (iface != FwMethodIface(kFwImageAllocate)) {
            return 0;
        }
        const FwMethod method = static_cast<FwMethod>(FwMethodKey(iface, methodNumber));
        if (!g_timingOn) {
            return Dispatch(method, value, data);
        }
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        intptr_t result = Dispatch(method, value, data);
        LARGE_INTEGER end;
        QueryPerformanceCounter(&end);
        g_timing.ticks += end.QuadPart - start.QuadPart;
        g_timing.calls++;
        return result;
    }

    // The fault point of each method that can fail (-1: none).
    static int FaultPoint(FwMethod method) {
        switch (method) {
            case kFwImageAllocate:
                return kQelFaultImageAllocate;
            case kFwImageSetRect:
                return kQelFaultImageSetRect;
            case kFwImageReadRect:
                return kQelFaultImageReadRect;
            case kFwImageSetOpacity:
                return kQelFaultImageOpacity;
            case kFwImageSetBitCount:
                return kQelFaultImageDepth;
            case kFwImageMakeMask:
                return kQelFaultImageMask;
            case kFwImageWriteTile:
                return kQelFaultImageWriteTile;
            case kFwImageAttachAlpha:
                return kQelFaultImageAttachAlpha;
            default:
                return -1;
        }
    }

    intptr_t Dispatch(FwMethod method, intptr_t value, void* data) {
        intptr_t result = Perform(method, value, data);
        if (method == kFwImageAttachAlpha && g_attachAlphaResult != -1) {
            return g_attachAlphaResult;
        }
        return result;
    }

    intptr_t Perform(FwMethod method, intptr_t value, void* data) {
        const int point = FaultPoint(method);
        if (point >= 0 && InjectFailure(point)) {
            // Fails as the method fails on bad arguments or without memory:
            // nothing changes and 0 (or no plane) is the result.
            return 0;
        }
        switch (method) {
            case kFwImageAllocate:
                return Allocate(static_cast<const RECT*>(data));
            case kFwImageSetRect:
                return SetRect(static_cast<const RECT*>(data));
            case kFwImageReadRect:
                return ReadRect(static_cast<RECT*>(data));
            case kFwImageSetOpacity:
                return SetOpacity(value);
            case kFwImageSetBitCount:
                return SetDepth(value);
            case kFwImageMakeMask:
                return MakeMask(value);
            case kFwImageWriteTile:
                return WriteTile(static_cast<const TileBlock*>(data));
            case kFwImageAttachAlpha:
                return AttachAlpha(reinterpret_cast<QelObject*>(value));
            case kFwImageAlphaPlane:
                return reinterpret_cast<intptr_t>(m_alpha);
            default:
                return 0;
        }
    }

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Bits() const { return m_bits; }
    int BytesPerPixel() const { return m_bits == 24 ? 3 : 1; }
    const RECT& Rect() const { return m_rect; }
    int Opacity() const { return m_opacity; }
    bool IsMask() const { return m_mask; }
    ImageObject* Alpha() const { return m_alpha; }
    const std::vector<QelStandinTileLogEntry>& TileLog() const { return m_log; }

    // The whole pixel plane as readers see it (every byte not written by a
    // tile holds the fill value); null for an empty image or when there is
    // no memory for the plane.
    const uint8_t* Pixels() {
        if (!Plane()) {
            return nullptr;
        }
        FillUnwritten();
        return m_pixels;
    }

private:
    size_t RowBytes() const { return size_t(m_width) * size_t(BytesPerPixel()); }

    static int64_t PlaneBytes(int width, int height, int bits) {
        return int64_t(width) * height * (bits == 24 ? 3 : 1);
    }

    // The plane comes into being when it is first written or read, at the
    // depth the image has by then: an image is sized, given its depth and
    // made a mask one call after the other, and a plane for each step would
    // be made and filled only to be thrown away. Its bytes are left as the
    // pool gives them; m_rowDone says how much of each row has been
    // initialised (by tile writes or by the fill), always a leading part of
    // the row, and readers get the rest filled (FillUnwritten). The tiles of
    // a text are written left to right, so nothing is filled twice and the
    // parts that tiles cover are never filled at all.
    uint8_t* Plane() {
        if (m_pixels) {
            return m_pixels;
        }
        int64_t bytes = PlaneBytes(m_width, m_height, m_bits);
        if (bytes <= 0) {
            return nullptr;
        }
        size_t capacity = 0;
        uint8_t* plane = g_pool.Take(static_cast<size_t>(bytes), &capacity);
        if (!plane) {
            return nullptr;
        }
        // Narrow rows are filled at once: keeping count of them would cost
        // about as much as filling them.
        bool fillNow = RowBytes() < kMinTrackedRow;
        if (!fillNow) {
            try {
                m_rowDone.assign(static_cast<size_t>(m_height), 0);
            } catch (...) {
                fillNow = true;
            }
        }
        if (fillNow) {
            memset(plane, m_maskFill, static_cast<size_t>(bytes));
        }
        m_pixels = plane;
        m_capacity = capacity;
        m_complete = fillNow;
        return m_pixels;
    }

    // Gives the plane back; the next one starts from the fill value again.
    void DropPlane() {
        g_pool.Give(m_pixels, m_capacity);
        m_pixels = nullptr;
        m_capacity = 0;
        m_complete = false;
        std::vector<uint32_t>().swap(m_rowDone);
    }

    // Sets every byte no tile has written to the fill value.
    void FillUnwritten() {
        if (m_complete) {
            return;
        }
        size_t rowBytes = RowBytes();
        for (size_t y = 0; y < m_rowDone.size(); ++y) {
            size_t done = m_rowDone[y];
            if (done < rowBytes) {
                memset(m_pixels + y * rowBytes + done, m_maskFill, rowBytes - done);
            }
        }
        std::vector<uint32_t>().swap(m_rowDone);
        m_complete = true;
    }

    intptr_t Allocate(const RECT* rect) {
        if (!rect) {
            return 0;
        }
        int64_t width = int64_t(rect->right) - rect->left;
        int64_t height = int64_t(rect->bottom) - rect->top;
        if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX) {
            return 0;
        }
        if (PlaneBytes(static_cast<int>(width), static_cast<int>(height), m_bits) > kMaxPlaneBytes) {
            return 0;
        }
        DropPlane();
        m_width = static_cast<int>(width);
        m_height = static_cast<int>(height);
        m_rect = *rect;
        return 1;
    }

    intptr_t SetDepth(intptr_t bits) {
        if (bits != 24 && bits != 8) {
            return 0;
        }
        if (m_mask && bits != 8) {
            return 0;
        }
        if (bits == m_bits) {
            return 1;
        }
        if (PlaneBytes(m_width, m_height, static_cast<int>(bits)) > kMaxPlaneBytes) {
            return 0;
        }
        DropPlane();
        m_bits = static_cast<int>(bits);
        return 1;
    }

    intptr_t SetOpacity(intptr_t opacity) {
        if (opacity < 0 || opacity > 255) {
            return 0;
        }
        m_opacity = static_cast<int>(opacity);
        return 1;
    }

    intptr_t MakeMask(intptr_t fill) {
        if (m_bits != 8 || fill < 0 || fill > 255) {
            return 0;
        }
        m_mask = true;
        m_maskFill = static_cast<uint8_t>(fill);
        if (m_pixels) {
            // A plane that exists already is set now: a reader may hold it.
            memset(m_pixels, m_maskFill, RowBytes() * size_t(m_height));
            std::vector<uint32_t>().swap(m_rowDone);
            m_complete = true;
        }
        return 1;
    }

    intptr_t ReadRect(RECT* out) const {
        if (!out) {
            return 0;
        }
        *out = m_rect;
        return 1;
    }

    intptr_t SetRect(const RECT* rect) {
        if (!rect) {
            return 0;
        }
        if (int64_t(rect->right) - rect->left != m_width || int64_t(rect->bottom) - rect->top != m_height) {
            return 0;
        }
        m_rect = *rect;
        return 1;
    }

    intptr_t AttachAlpha(QelObject* object) {
        if (!object) {
            if (m_alpha) {
                m_alpha->Release();
                m_alpha = nullptr;
            }
            return 1;
        }
        if (!CheckHandle("image (105, 28)", object)) {
            return 0;
        }
        if (object == this || object->Kind() != kQelKindImage) {
            return 0;
        }
        ImageObject* plane = static_cast<ImageObject*>(object);
        if (plane->m_bits != 8 || plane->m_alpha || plane->m_width != m_width || plane->m_height != m_height) {
            return 0;
        }
        // The caller's reference becomes the image's.
        if (!plane->TakeOverCallerRef()) {
            ReportViolation("image (105, 28)", plane, "attached a plane the caller holds no reference to");
            return 0;
        }
        if (plane == m_alpha) {
            // Attaching the same plane again hands over a second reference.
            plane->Release();
            return 1;
        }
        if (m_alpha) {
            m_alpha->Release();
        }
        m_alpha = plane;
        return 1;
    }

    bool TileFits(const TileBlock* block) const {
        if (!block->pBits || block->nBitCount != m_bits || block->nStride < 0) {
            return false;
        }
        const RECT& rc = block->rcTile;
        if (rc.left < 0 || rc.top < 0 || rc.right > m_width || rc.bottom > m_height || rc.left > rc.right ||
            rc.top > rc.bottom) {
            return false;
        }
        int64_t row = int64_t(rc.right - rc.left) * BytesPerPixel();
        return block->nStride >= row;
    }

    intptr_t WriteTile(const TileBlock* block) {
        if (!block) {
            return 0;
        }
        const RECT& rc = block->rcTile;
        bool fits = TileFits(block);
        bool empty = rc.left == rc.right || rc.top == rc.bottom;
        // A plane that cannot be had refuses the write like a bad block.
        bool accepted = fits && (empty || Plane());
        if (m_log.size() < kMaxTileLog) {
            try {
                m_log.push_back(QelStandinTileLogEntry{*block, accepted ? 1 : 0});
            } catch (...) {
                // The log is for tests; a full heap only loses an entry.
            }
        }
        if (!accepted) {
            return 0;
        }
        if (empty) {
            return 1;
        }
        size_t bpp = static_cast<size_t>(BytesPerPixel());
        size_t stride = RowBytes();
        size_t begin = size_t(rc.left) * bpp;
        size_t end = size_t(rc.right) * bpp;
        size_t rowBytes = end - begin;
        const uint8_t* source = static_cast<const uint8_t*>(block->pBits);
        uint8_t* row = m_pixels + size_t(rc.top) * stride;
        if (m_complete) {
            for (int y = rc.top; y < rc.bottom; ++y, row += stride, source += block->nStride) {
                memcpy(row + begin, source, rowBytes);
            }
            return 1;
        }
        for (int y = rc.top; y < rc.bottom; ++y, row += stride, source += block->nStride) {
            // What lies between the row's initialised part and this tile
            // (a tile that was never written, left of this one) gets the
            // fill first, so that the initialised part stays one piece.
            uint32_t& done = m_rowDone[size_t(y)];
            if (begin > done) {
                memset(row + done, m_maskFill, begin - done);
            }
            memcpy(row + begin, source, rowBytes);
            if (end > done) {
                done = static_cast<uint32_t>(end);
            }
        }
        return 1;
    }

    int m_width = 0;
    int m_height = 0;
    int m_bits = 24;
    uint8_t* m_pixels = nullptr;  // null until first written or read
    size_t m_capacity = 0;
    std::vector<uint32_t> m_rowDone;  // initialised leading bytes of each row, until complete
    bool m_complete = false;          // every byte initialised (m_rowDone then empty)
    RECT m_rect = {0, 0, 0, 0};
    int m_opacity = 255;
    bool m_mask = false;
    uint8_t m_maskFill = 0;
    ImageObject* m_alpha = nullptr;
    std::vector<QelStandinTileLogEntry> m_log;
};

ImageObject* AsImage(FwHandle handle) {
    if (!handle || !CheckHandle("image probe", handle) || handle->Kind() != kQelKindImage) {
        return nullptr;
    }
    return static_cast<ImageObject*>(handle);
}

void AppendBytes(void* context, void* data, int size) {
    std::string* out = static_cast<std::string*>(context);
    try {
        out->append(static_cast<const char*>(data), static_cast<size_t>(size));
    } catch (...) {
        out->clear();
        out->shrink_to_fit();
    }
}

// Encodes the image (and its alpha plane) as PNG bytes; empty on failure.
std::string EncodePng(ImageObject& image) {
    std::string png;
    int w = image.Width();
    int h = image.Height();
    const uint8_t* src = image.Pixels();
    if (w <= 0 || h <= 0 || !src) {
        return png;
    }
    ImageObject* alpha = image.Alpha();
    const uint8_t* coverage = alpha ? alpha->Pixels() : nullptr;
    int colourChannels = image.Bits() == 24 ? 3 : 1;
    int channels = colourChannels + (coverage ? 1 : 0);
    std::vector<uint8_t> rows;
    try {
        rows.resize(size_t(w) * h * channels);
    } catch (...) {
        return png;
    }
    uint8_t* dst = rows.data();
    for (size_t i = 0, n = size_t(w) * h; i < n; ++i) {
        if (colourChannels == 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            src += 3;
        } else {
            dst[0] = *src++;
        }
        if (coverage) {
            dst[colourChannels] = coverage[i];
        }
        dst += channels;
    }
    if (!stbi_write_png_to_func(AppendBytes, &png, w, h, channels, rows.data(), w * channels)) {
        png.clear();
    }
    return png;
}

}  // namespace

QelObject* NewImageObject() { return new (std::nothrow) ImageObject(); }

extern "C" QEL_API void __cdecl QelStandinGetImageTiming(QelStandinImageTiming* out) {
    if (out) {
        *out = g_timing;
    }
}

extern "C" QEL_API void __cdecl QelStandinResetImageTiming() { g_timing = QelStandinImageTiming(); }

extern "C" QEL_API void __cdecl QelStandinSetImageTiming(int on) { g_timingOn = on != 0; }

extern "C" QEL_API void __cdecl QelStandinSetAttachAlphaResult(long result) { g_attachAlphaResult = result; }

extern "C" QEL_API int __cdecl QelStandinImageGetInfo(FwHandle handle, QelStandinImageInfo* out) {
    ImageObject* image = AsImage(handle);
    if (!image || !out) {
        return 0;
    }
    out->width = image->Width();
    out->height = image->Height();
    out->bitsPerPixel = image->Bits();
    out->stride = image->Width() * image->BytesPerPixel();
    out->rect = image->Rect();
    out->opacity = image->Opacity();
    out->isMask = image->IsMask() ? 1 : 0;
    out->alpha = image->Alpha();
    return 1;
}

extern "C" QEL_API const uint8_t* __cdecl QelStandinImagePixels(FwHandle handle) {
    ImageObject* image = AsImage(handle);
    return image ? image->Pixels() : nullptr;
}

extern "C" QEL_API const uint8_t* __cdecl QelStandinImageAlphaPixels(FwHandle handle) {
    ImageObject* image = AsImage(handle);
    return image && image->Alpha() ? image->Alpha()->Pixels() : nullptr;
}

extern "C" QEL_API long __cdecl QelStandinImageTileLog(FwHandle handle, QelStandinTileLogEntry* out, long capacity) {
    ImageObject* image = AsImage(handle);
    if (!image) {
        return 0;
    }
    const std::vector<QelStandinTileLogEntry>& log = image->TileLog();
    for (long i = 0; out && i < capacity && static_cast<size_t>(i) < log.size(); ++i) {
        out[i] = log[static_cast<size_t>(i)];
    }
    return static_cast<long>(log.size());
}

extern "C" QEL_API int __cdecl QelStandinImageWritePng(FwHandle handle, const wchar_t* path) {
    ImageObject* image = AsImage(handle);
    if (!image || !path) {
        return 0;
    }
    std::string png = EncodePng(*image);
    if (png.empty()) {
        return 0;
    }
    UniqueFileHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return 0;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file.Get(), png.data(), static_cast<DWORD>(png.size()), &written, nullptr);
    file.Reset();
    if (!ok || written != png.size()) {
        DeleteFileW(path);
        return 0;
    }
    return 1;
}
