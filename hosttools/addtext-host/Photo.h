// Drawing the host's photo on screen.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <vector>

#include "imaging/photo/PhotoImage.h"

// The photo as a top-down 24-bit DIB (b, g, r rows padded to 4 bytes) for
// StretchDIBits.
struct DibView {
    BITMAPINFO info = {};
    std::vector<uint8_t> bits;
};
void PhotoToDib(const RgbPhoto& photo, DibView* out);
