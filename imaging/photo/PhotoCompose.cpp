// A rendered text image composed through its alpha plane onto a photo.
#include <algorithm>

#include "imaging/colour/ColourTransform.h"
#include "imaging/photo/PhotoImage.h"

Placement PlacementOf(const TextOverlay& overlay, int anchorX, int anchorY) {
    int64_t left = int64_t(anchorX) + overlay.rect.left;
    int64_t top = int64_t(anchorY) + overlay.rect.top;
    Placement placement;
    placement.rect = overlay.rect;
    placement.width = overlay.width;
    placement.height = overlay.height;
    placement.onPhoto = PhotoRect{static_cast<long>(left), static_cast<long>(top), static_cast<long>(left + overlay.width),
                             static_cast<long>(top + overlay.height)};
    return placement;
}

void ComposeOverlay(RgbPhoto* photo, const TextOverlay& overlay, int anchorX, int anchorY, Placement* placement) {
    *placement = PlacementOf(overlay, anchorX, anchorY);
    int64_t left = int64_t(anchorX) + overlay.rect.left;
    int64_t top = int64_t(anchorY) + overlay.rect.top;
    if (overlay.pixels.empty()) {
        return;
    }
    bool transparent = !photo->alpha.empty();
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
            size_t at = size_t(y) * size_t(photo->width) + size_t(x);
            uint8_t* dst = &photo->rgb[at * 3];
            if (transparent) {
                // out = text * a + photo * pa * (1 - a), over the alpha
                // a + pa * (1 - a), in 255ths.
                unsigned pa = photo->alpha[at];
                unsigned under = pa * (255 - a);
                unsigned oa255 = a * 255 + under;  // the output alpha times 255
                for (int k = 0; k < 3; ++k) {
                    dst[k] = static_cast<uint8_t>((rgb[k] * a * 255 + dst[k] * under + oa255 / 2) / oa255);
                }
                photo->alpha[at] = static_cast<uint8_t>((oa255 + 127) / 255);
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                dst[k] = static_cast<uint8_t>((rgb[k] * a + dst[k] * (255 - a) + 127) / 255);
            }
        }
    }
}

void FlattenOnto(RgbPhoto* photo, uint32_t background) {
    if (photo->alpha.empty()) {
        return;
    }
    const unsigned bg[3] = {background & 0xFFu, (background >> 8) & 0xFFu, (background >> 16) & 0xFFu};
    size_t n = photo->alpha.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned a = photo->alpha[i];
        uint8_t* p = &photo->rgb[i * 3];
        for (int k = 0; k < 3; ++k) {
            p[k] = static_cast<uint8_t>((p[k] * a + bg[k] * (255 - a) + 127) / 255);
        }
    }
    PixelVector().swap(photo->alpha);
}

Status TextColoursForPhoto(const std::string& icc, const TextOverlay& overlay, TextOverlay* converted,
                           const TextOverlay** text) {
    *text = &overlay;
    if (overlay.pixels.empty()) {
        return Status();
    }
    ColourTransform intoPhoto;
    Status made = intoPhoto.SrgbInto(icc);
    if (made.Kind() == StatusKind::NoMemory) {
        return made;
    }
    if (!made.Ok() || !intoPhoto.Active()) {
        return Status();
    }
    try {
        *converted = overlay;
    } catch (...) {
        return Status::NoMemory("not enough memory to convert the text's colours");
    }
    intoPhoto.Convert(converted->pixels.data(), converted->pixels.data(), converted->pixels.size() / 3);
    *text = converted;
    return Status();
}
