// PNG bytes of plain pixels and of a framework image with its alpha plane.
#include "hosttools/common/PhotoImage.h"
#include "hosttools/common/PngWriter.h"
#include "hosttools/common/WorkPool.h"
#include "standins/qel/image_api.h"

Status EncodePng(const uint8_t* pixels, int width, int height, int channels, std::string* png) {
    PngOptions options;
    options.threads = ProcessorCount();
    return WritePng(pixels, width, height, channels, options, png);
}

Status EncodeImagePng(FwHandle image, std::string* png) {
    // Cleared first, so the early refusals below leave no old bytes behind.
    png->clear();
    QelStandinImageInfo info;
    const uint8_t* pixels = QelStandinImagePixels(image);
    // An image without pixels is an error here, whereas CaptureOverlay accepts it as an empty
    // overlay.
    if (!QelStandinImageGetInfo(image, &info) || !pixels) {
        return Status::Refused("the framework object is not an image with pixels");
    }
    const uint8_t* alpha = QelStandinImageAlphaPixels(image);
    int colour = info.bitsPerPixel == 24 ? 3 : 1;
    // An alpha byte is always added, giving 4 bytes a pixel from a 24-bit image and 2 from others:
    // 100 x 50 at 24 bits takes 20000 bytes.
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
        // Alpha follows the colour, at index 3 or 1. The plane is copied as it is, without the
        // image's opacity.
        d[colour] = alpha ? alpha[i] : 255;
    }
    return EncodePng(out.data(), info.width, info.height, channels, png);
}
