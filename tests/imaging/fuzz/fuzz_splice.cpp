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
    // The text at a third of the way across, and at a place that moves with
    // the input's size (bytes after the end of the picture move it), so the
    // runs coded again end anywhere in a restart interval and on any bit.
    const int anchors[2][2] = {{composer.Width() / 3, composer.Height() / 2},
                               {int(composer.Width() * int64_t(size % 29) / 29), composer.Height() / 3}};
    for (const auto& anchor : anchors) {
        Placement placement;
        SpliceResult result;
        if (!composer.Splice(overlay, anchor[0], anchor[1], &placement, &result).Ok()) {
            if (!result.file.empty()) {
                fprintf(stderr, "a refused splice left %zu bytes\n", result.file.size());
                abort();
            }
            continue;
        }
        std::string wrong = KeptBlocksDiffer(bytes, result.file, overlay, anchor[0], anchor[1]);
        if (!wrong.empty()) {
            fprintf(stderr, "spliced at %d,%d: %s\n", anchor[0], anchor[1], wrong.c_str());
            abort();
        }
    }
    return 0;
}
