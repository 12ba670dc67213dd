#include "hosttools/common/FrameworkImage.h"

#include <stdint.h>

#include <vector>

#include "standins/qel/image_api.h"

bool CaptureOverlay(FwHandle image, TextOverlay* overlay) {
    QelStandinImageInfo info;
    if (!QelStandinImageGetInfo(image, &info)) {
        return false;
    }
    overlay->rect = PhotoRect{info.rect.left, info.rect.top, info.rect.right, info.rect.bottom};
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
            d[0] = src[2];
            d[1] = src[1];
            d[2] = src[0];
        } else {
            d[0] = d[1] = d[2] = src[0];
        }
        unsigned a = alpha ? alpha[i] : 255u;
        overlay->alpha[i] = static_cast<uint8_t>((a * unsigned(info.opacity) + 127) / 255);
    }
    return true;
}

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

Status EncodeImagePng(FwHandle image, std::string* png) {
    png->clear();
    QelStandinImageInfo info;
    const uint8_t* pixels = QelStandinImagePixels(image);
    if (!QelStandinImageGetInfo(image, &info) || !pixels) {
        return Status::Refused("the framework object is not an image with pixels");
    }
    const uint8_t* alpha = QelStandinImageAlphaPixels(image);
    int colour = info.bitsPerPixel == 24 ? 3 : 1;
    int channels = colour + 1;
    std::vector<uint8_t> out;
    try {
        out.resize(size_t(info.width) * size_t(info.height) * size_t(channels));
    } catch (...) {
        return Status::NoMemory("not enough memory to encode the picture");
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
        d[colour] = alpha ? alpha[i] : 255;
    }
    return EncodePng(out.data(), info.width, info.height, channels, png);
}
