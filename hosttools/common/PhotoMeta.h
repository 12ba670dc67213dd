// What a photo carries beside its pixels: the colour profile, the EXIF
// block and the orientation a viewer applies. Read from JPEG (APP1 "Exif",
// APP2 "ICC_PROFILE") and PNG (eXIf, iCCP) files.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "hosttools/common/Pixels.h"

struct PhotoMeta {
    std::string icc;   // the ICC profile as it is, empty when none
    std::string exif;  // the EXIF TIFF block (from "II*\0" or "MM\0*" on), empty when none
    int orientation = 1;  // EXIF orientation 1..8 (1 when none or out of range)
    // Of a JPEG photo, set by the reader: the brightness plane's sampling
    // over the colour planes' (2, 2 for 4:2:0; 0, 0 when not a colour JPEG),
    // and the decoder's warnings on damaged data it read through.
    int jpegLumaH = 0;
    int jpegLumaV = 0;
    std::vector<std::string> warnings;
};

// Fills `meta` from the file's bytes. Unknown or damaged metadata is left
// out; the pixels are the decoder's business.
void ReadPhotoMeta(const std::string& file, PhotoMeta* meta);

// The EXIF orientation in a TIFF block, 1 when there is none or it is not 1..8.
int ExifOrientation(const std::string& tiff);

// Sets the orientation tag of a TIFF block to `value`, in place; false when
// the block has no orientation tag (then nothing changed).
bool SetExifOrientation(std::string* tiff, int value);

// Turns pixels (rows top first, `channels` bytes each) upright as a viewer
// shows them for the EXIF orientation: 2 mirror, 3 half turn, 4 flip, 5
// transpose, 6 quarter turn clockwise, 7 transverse, 8 quarter turn
// anticlockwise. Width and height swap for 5 to 8. Runs on `threads`
// threads. false when memory runs out (then nothing changed).
bool OrientUpright(PixelVector* pixels, int* width, int* height, int channels, int orientation,
                   int threads);
