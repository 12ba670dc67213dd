// Any file through the kept-blocks composer's full way: the header
// (Open), an upright turn when the EXIF says so, every coefficient read,
// the text composed into the blocks under it, and the file written on two
// threads. Beyond not crashing: a written file decodes with no warning and
// (unturned) every block away from the text is the photo's own; a refusal
// writes nothing.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>

#include <string>

#include "imaging/jpeg/JpegLossless.h"
#include "imaging/meta/PhotoMeta.h"
#include "tests/imaging/TestPhotos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TextOverlay overlay = FuzzOverlay();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    JpegBlockComposer composer;
    if (!OpenSmallJpeg(bytes, &composer)) {
        return 0;
    }
    PhotoMeta meta;
    ReadPhotoMeta(bytes, &meta);
    bool turned = false;
    if (meta.orientation != 1) {
        if (!composer.TurnUpright(meta.orientation).Ok()) {
            return 0;
        }
        turned = composer.TurnedFrom() != 1;
    }
    // A photo the library reads with a warning (a damaged one, or one whose
    // JFIF segment names a revision it does not know) is taken the full way
    // by the host tools, as they take it: its kept blocks would carry the
    // warning into the file.
    if (!composer.ReadCoefficients().Ok() || composer.WarningCount() > 0) {
        return 0;
    }
    int anchorX = composer.Width() / 3;
    int anchorY = composer.Height() / 2;
    Placement placement;
    if (!composer.Compose(overlay, anchorX, anchorY, &placement).Ok()) {
        return 0;
    }
    std::string file;
    if (!composer.Write(2, &file).Ok()) {
        return 0;
    }
    std::string why;
    if (!DecodesCleanly(file, &why)) {
        fprintf(stderr, "written: %s\n", why.c_str());
        abort();
    }
    if (!turned) {
        std::string wrong = KeptBlocksDiffer(bytes, file, overlay, anchorX, anchorY);
        if (!wrong.empty()) {
            fprintf(stderr, "kept blocks: %s\n", wrong.c_str());
            abort();
        }
    }
    return 0;
}
