// PNG bytes of plain pixels.
#include "imaging/photo/PhotoImage.h"
#include "imaging/png/PngWriter.h"
#include "imaging/core/WorkPool.h"

Status EncodePng(const uint8_t* pixels, int width, int height, int channels, std::string* png) {
    PngOptions options;
    options.threads = ProcessorCount();
    return WritePng(pixels, width, height, channels, options, png);
}
