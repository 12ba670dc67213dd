/*
 * Lays out a tightly packed r, g, b photo as the bitmap that StretchDIBits draws.
 */
#include "hosttools/addtext-host/Photo.h"

void PhotoToDib(const RgbPhoto& photo, DibView* out) {
    // Rows round up to a multiple of 4 bytes: 5 pixels take 15 bytes and get 16.
    const int stride = (photo.width * 3 + 3) & ~3;
    out->info = BITMAPINFO{};
    out->info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    out->info.bmiHeader.biWidth = photo.width;
    // The minus sign tells GDI that the top row comes first.
    out->info.bmiHeader.biHeight = -photo.height;
    out->info.bmiHeader.biPlanes = 1;
    out->info.bmiHeader.biBitCount = 24;
    out->info.bmiHeader.biCompression = BI_RGB;
    out->bits.assign(static_cast<size_t>(stride) * (photo.height > 0 ? photo.height : 0), 0);
    for (int y = 0; y < photo.height; ++y) {
        const uint8_t* s = &photo.rgb[static_cast<size_t>(y) * photo.width * 3];
        uint8_t* d = &out->bits[static_cast<size_t>(y) * stride];
        for (int x = 0; x < photo.width; ++x) {
            d[x * 3 + 0] = s[x * 3 + 2];
            d[x * 3 + 1] = s[x * 3 + 1];
            d[x * 3 + 2] = s[x * 3 + 0];
        }
    }
}
