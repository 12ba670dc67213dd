// Any file through the splice: the JPEG marker walk (Open, JpegSpliceSuits),
// the walk of the coded data (PrepareSplice, the splice index) and the
// text spliced in. Beyond not crashing: a written file decodes with no
// warning and every block away from the text is the photo's own; a
// refusal writes nothing.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>

#include <string>

#include "imaging/jpeg/JpegLossless.h"
#include "tests/imaging/TestPhotos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TextOverlay overlay = FuzzOverlay();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    JpegBlockComposer composer;
    if (!OpenSmallJpeg(bytes, &composer)) {
        return 0;
    }
    if (!composer.PrepareSplice().Ok()) {
        return 0;
    }
    int anchorX = composer.Width() / 3;
    int anchorY = composer.Height() / 2;
    Placement placement;
    SpliceResult result;
    if (!composer.Splice(overlay, anchorX, anchorY, &placement, &result).Ok()) {
        if (!result.file.empty()) {
            fprintf(stderr, "a refused splice left %zu bytes\n", result.file.size());
            abort();
        }
        return 0;
    }
    std::string wrong = KeptBlocksDiffer(bytes, result.file, overlay, anchorX, anchorY);
    if (!wrong.empty()) {
        fprintf(stderr, "spliced: %s\n", wrong.c_str());
        abort();
    }
    return 0;
}
