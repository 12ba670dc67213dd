#include "screen/CornerShape.h"

#include <string.h>

#include <initializer_list>

#include "screen/GdiHolders.h"
#include "platform/Module.h"

namespace {

constexpr DWORD kHeaderBytes = sizeof(BITMAPINFOHEADER);  // 40

// Bytes of one stored row: padded to a multiple of 4.
long long RowBytes(long long width, int bitCount) { return 4 * ((width * bitCount + 31) / 32); }

// Colour entries between the header and the pixels. A count of 0 means the
// full table for depths up to 8 bits, as everywhere in Win32.
DWORD ColourEntries(const BITMAPINFOHEADER& header) {
    if (header.biClrUsed != 0) {
        return header.biClrUsed;
    }
    return header.biBitCount <= 8 ? (1u << header.biBitCount) : 0;
}

// The parts of a locked DIB block.
struct DibView {
    const BITMAPINFOHEADER* header;
    int width;
    int height;
    long long rowBytes;
    const BYTE* colours;  // RGBQUAD entries
    const BYTE* pixels;   // bottom row first
};

// Reads the layout of a locked block; false when the header describes no
// pixels or more than the block holds.
bool ViewDib(HGLOBAL block, const BYTE* bytes, DibView* view) {
    const SIZE_T size = GlobalSize(block);
    if (!bytes || size < kHeaderBytes) {
        return false;
    }
    const BITMAPINFOHEADER* header = reinterpret_cast<const BITMAPINFOHEADER*>(bytes);
    if (header->biWidth <= 0 || header->biHeight <= 0 || header->biBitCount == 0) {
        return false;
    }
    const long long colourBytes = 4LL * ColourEntries(*header);
    const long long rowBytes = RowBytes(header->biWidth, header->biBitCount);
    if (static_cast<long long>(kHeaderBytes) + colourBytes + rowBytes * header->biHeight >
        static_cast<long long>(size)) {
        return false;
    }
    view->header = header;
    view->width = header->biWidth;
    view->height = header->biHeight;
    view->rowBytes = rowBytes;
    view->colours = bytes + kHeaderBytes;
    view->pixels = bytes + kHeaderBytes + colourBytes;
    return true;
}

// Grey parts of red, green and blue: 76, 150 and 29 parts of 255, rounded, so
// that white gives exactly 255.
struct GreyTables {
    BYTE red[256];
    BYTE green[256];
    BYTE blue[256];

    GreyTables() {
        for (int v = 0; v < 256; ++v) {
            red[v] = static_cast<BYTE>((76 * v + 127) / 255);
            green[v] = static_cast<BYTE>((150 * v + 127) / 255);
            blue[v] = static_cast<BYTE>((29 * v + 127) / 255);
        }
    }

    int Grey(BYTE r, BYTE g, BYTE b) const { return red[r] + green[g] + blue[b]; }
};

// Cuts the two corners of one mask out of `shape`: the left one where the
// mask puts it, the mirrored one moved against the client's right edge; with
// `bottom` both are turned upside down and moved against the bottom edge.
void CutCorners(HRGN shape, const RECT& client, int maskId, bool bottom) {
    if (!g_hResModule) {
        return;  // no resource library, no masks
    }
    GdiBitmap bitmap(LoadBitmapW(g_hResModule, MAKEINTRESOURCEW(maskId & 0xFFFF)));
    GlobalBlock dib(BitmapToDib(bitmap.Get()));
    for (bool mirror : {false, true}) {
        GdiRegion corner(RegionFromMask(dib.Get(), mirror, bottom));
        if (!corner) {
            continue;
        }
        if (mirror || bottom) {
            // Against the edges by the cut's own bounding box, so its last
            // column (row) becomes the client's last one even when the mask
            // has blank columns (rows) there.
            RECT box;
            GetRgnBox(corner.Get(), &box);
            OffsetRgn(corner.Get(), mirror ? client.right - box.right : 0, bottom ? client.bottom - box.bottom : 0);
        }
        CombineRgn(shape, shape, corner.Get(), RGN_DIFF);
    }
}

}  // namespace

void ApplyCornerShape(HWND window, int topMaskId, int bottomMaskId) {
    if (!window) {
        return;
    }
    RECT client = {0, 0, 0, 0};
    GetClientRect(window, &client);
    GdiRegion shape(CreateRectRgnIndirect(&client));
    if (!shape) {
        return;
    }
    if (topMaskId > 0) {
        CutCorners(shape.Get(), client, topMaskId, false);
    }
    if (bottomMaskId > 0) {
        CutCorners(shape.Get(), client, bottomMaskId, true);
    }
    // From here on the window owns the region; only a refused region is ours
    // to delete.
    if (SetWindowRgn(window, shape.Get(), TRUE)) {
        shape.Detach();
    }
}

void InitDibHeader(BITMAPINFOHEADER* header, int width, int height, int bitsPerPixel) {
    header->biSize = kHeaderBytes;
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    if (bitsPerPixel <= 1) {
        header->biBitCount = 1;
        header->biClrUsed = 2;
    } else if (bitsPerPixel <= 4) {
        header->biBitCount = 4;
        header->biClrUsed = 16;
    } else if (bitsPerPixel <= 8) {
        header->biBitCount = 8;
        header->biClrUsed = 256;
    } else {
        header->biBitCount = 24;
        header->biClrUsed = 0;
    }
    header->biSizeImage = static_cast<DWORD>(height * 4 * ((width * header->biBitCount + 31) / 32));
}

HGLOBAL BitmapToDib(HBITMAP bitmap) {
    if (!bitmap) {
        return nullptr;
    }
    BITMAP description;
    if (GetObjectW(bitmap, sizeof(BITMAP), &description) == 0) {
        return nullptr;
    }
    BITMAPINFOHEADER header;
    memset(&header, 0, sizeof(header));
    InitDibHeader(&header, description.bmWidth, description.bmHeight, description.bmPlanes * description.bmBitsPixel);

    const DWORD headerSize = kHeaderBytes + 4 * header.biClrUsed;
    GlobalBlock block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, headerSize + header.biSizeImage));
    if (!block) {
        return nullptr;
    }
    BlockLock lock(block.Get());
    if (!lock) {
        return nullptr;
    }
    memcpy(lock.Bytes(), &header, kHeaderBytes);

    ScreenDC screen;
    if (GetDIBits(screen.Get(), bitmap, 0, static_cast<UINT>(description.bmHeight), lock.Bytes() + headerSize,
                  reinterpret_cast<BITMAPINFO*>(lock.Bytes()), DIB_RGB_COLORS) == 0) {
        return nullptr;
    }
    BITMAPINFOHEADER* stored = reinterpret_cast<BITMAPINFOHEADER*>(lock.Bytes());
    // GetDIBits writes 0 into biClrUsed; the block keeps the count it was
    // laid out with, which is where its pixels start.
    stored->biClrUsed = header.biClrUsed;
    const int dpi = GetDeviceCaps(screen.Get(), LOGPIXELSX);
    stored->biXPelsPerMeter = (dpi * 10000 + 127) / 254;
    stored->biYPelsPerMeter = stored->biXPelsPerMeter;
    lock.Unlock();
    return block.Detach();
}

HRGN RegionFromMask(HGLOBAL dib, bool mirror, bool flip) {
    if (!dib) {
        return nullptr;
    }
    // The grey copy outlives the lock: it is unlocked before it is freed.
    GlobalBlock grey;
    BlockLock source(dib);
    if (!source) {
        return nullptr;
    }
    HGLOBAL scanned = dib;
    if (reinterpret_cast<const BITMAPINFOHEADER*>(source.Bytes())->biBitCount != 8) {
        // Other depths are judged by grey level: scan an 8-bit grey copy.
        source.Unlock();
        grey.Reset(DibToGrey8(dib));
        if (!grey || !source.Lock(grey.Get())) {
            return nullptr;
        }
        scanned = grey.Get();
    }
    DibView view;
    if (!ViewDib(scanned, source.Bytes(), &view)) {
        return nullptr;
    }

    GdiRegion region;
    for (int i = 0; i < view.height; ++i) {
        // Region row 0 is the mask's top row (the last stored one), or with
        // `flip` its bottom row.
        const int storedRow = flip ? i : view.height - 1 - i;
        const BYTE* row = view.pixels + storedRow * view.rowBytes;
        auto pixel = [&](int k) { return row[mirror ? view.width - 1 - k : k]; };

        int first = 0;
        while (first < view.width && pixel(first) == 0) {
            ++first;
        }
        if (first == view.width) {
            continue;
        }
        int last = view.width - 1;
        while (pixel(last) == 0) {
            --last;
        }
        // The whole run from the first to the last cut pixel, zero pixels
        // between them included.
        if (!region) {
            region.Reset(CreateRectRgn(first, i, last + 1, i + 1));
        } else {
            GdiRegion piece(CreateRectRgn(first, i, last + 1, i + 1));
            if (piece) {
                CombineRgn(region.Get(), region.Get(), piece.Get(), RGN_OR);
            }
        }
    }
    return region.Detach();
}

HGLOBAL DibToGrey8(HGLOBAL dib) {
    if (!dib) {
        return nullptr;
    }
    BlockLock source(dib);
    DibView in;
    if (!source || !ViewDib(dib, source.Bytes(), &in)) {
        return nullptr;
    }
    const int bitCount = in.header->biBitCount;
    if (bitCount != 1 && bitCount != 4 && bitCount != 24) {
        return nullptr;
    }
    const int w = in.width;
    const int h = in.height;
    const int dstPad = (4 - w % 4) % 4;
    const int dstRowBytes = w + dstPad;

    // Header, a 256-entry palette and the rows, with a little to spare.
    GlobalBlock result(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(dstRowBytes) * h + 1074));
    if (!result) {
        return nullptr;
    }
    BlockLock target(result.Get());
    if (!target) {
        return nullptr;
    }
    BITMAPINFOHEADER* header = reinterpret_cast<BITMAPINFOHEADER*>(target.Bytes());
    memcpy(header, in.header, kHeaderBytes);
    header->biBitCount = 8;
    header->biClrUsed = 256;
    header->biSizeImage = static_cast<DWORD>(dstRowBytes * h);
    RGBQUAD* palette = reinterpret_cast<RGBQUAD*>(target.Bytes() + kHeaderBytes);
    for (int i = 0; i < 256; ++i) {
        palette[i].rgbBlue = static_cast<BYTE>(i);
        palette[i].rgbGreen = static_cast<BYTE>(i);
        palette[i].rgbRed = static_cast<BYTE>(i);
        palette[i].rgbReserved = 0;
    }
    BYTE* out = target.Bytes() + kHeaderBytes + 256 * sizeof(RGBQUAD);

    const GreyTables tables;
    // For 1- and 4-bit sources: the grey level of each palette index.
    BYTE indexGrey[256] = {0};
    if (bitCount != 24) {
        const DWORD entries = ColourEntries(*in.header);
        const DWORD usable = entries < (1u << bitCount) ? entries : (1u << bitCount);
        const RGBQUAD* colours = reinterpret_cast<const RGBQUAD*>(in.colours);
        for (DWORD i = 0; i < usable; ++i) {
            const int grey = tables.Grey(colours[i].rgbRed, colours[i].rgbGreen, colours[i].rgbBlue);
            indexGrey[i] = static_cast<BYTE>(grey < 255 ? grey : 255);
        }
    }

    // Rows in stored order: bottom-up stays bottom-up.
    for (int y = 0; y < h; ++y) {
        const BYTE* src = in.pixels + y * in.rowBytes;
        BYTE* dst = out + static_cast<long long>(y) * dstRowBytes;
        for (int x = 0; x < w; ++x) {
            switch (bitCount) {
                case 24: {
                    const BYTE* bgr = src + 3 * x;
                    dst[x] = static_cast<BYTE>(tables.Grey(bgr[2], bgr[1], bgr[0]));
                    break;
                }
                case 4: {
                    // The high half of each byte is the left pixel.
                    const BYTE pair = src[x / 2];
                    dst[x] = indexGrey[(x % 2 == 0) ? (pair >> 4) : (pair & 0x0F)];
                    break;
                }
                default: {
                    // The most significant bit is the leftmost pixel.
                    const BYTE bits = src[x / 8];
                    dst[x] = indexGrey[(bits >> (7 - x % 8)) & 1];
                    break;
                }
            }
        }
    }
    target.Unlock();
    return result.Detach();
}
