// What a photo carries beside its pixels, read once by the marker walk
// (JPEG) or the chunk walk (PNG) of PhotoWalk.h: every metadata block in
// the photo's order, and from them the colour profile, the EXIF block, the
// XMP packet, the IPTC record and the orientation a viewer applies. Read
// from JPEG (APP1 "Exif", APP2 "ICC_PROFILE", APP1 XMP, APP13 "Photoshop
// 3.0", and every other APPn and COM segment) and PNG (eXIf, iCCP, iTXt
// "XML:com.adobe.xmp") files. Every way out writes from this description
// through MetaWriter.h.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "imaging/core/Pixels.h"
#include "imaging/core/Status.h"
#include "imaging/meta/PhotoWalk.h"

// One metadata block as the photo carries it.
struct MetaBlock {
    MetaKind kind = MetaKind::Other;
    uint8_t marker = 0;   // the JPEG segment's marker (APPn, COM); 0 for a PNG chunk
    int segment = -1;     // its index in the JPEG layout's segments (the chunk's in a PNG)
    std::string payload;  // the segment's payload after its length, or the chunk's data, as they are
};

struct PhotoMeta {
    // Every APPn and COM segment before a JPEG's first scan, or a PNG's
    // eXIf, iCCP and XMP iTXt chunks, in the photo's order. The fields
    // below are read from them.
    std::vector<MetaBlock> blocks;
    JpegLayout layout;  // of a JPEG photo: its segments up to the first scan
    // Set by MetaForOutput: each block it left out, with why.
    std::vector<std::string> dropped;
    std::string icc;          // the ICC profile as it is, empty when none
    std::string exif;         // the EXIF TIFF block (from "II*\0" or "MM\0*" on), empty when none
    std::string xmp;          // the XMP packet (UTF-8 XML), empty when none
    std::string iptc;         // a JPEG's APP13 payload (Photoshop resources with the IPTC record), empty when none
    bool exifBroken = false;  // `exif` is there but does not parse as a TIFF block
    // EXIF orientation 1..8 (1 when none or out of range); from the XMP
    // packet's tiff:Orientation when the EXIF block has none.
    int orientation = 1;
    // Of a JPEG photo, set by the reader: the brightness plane's sampling
    // over the colour planes' (2, 2 for 4:2:0; 0, 0 when not a colour JPEG),
    // and the decoder's warnings on damaged data it read through.
    int jpegLumaH = 0;
    int jpegLumaV = 0;
    std::vector<std::string> warnings;
    // What was done to the photo's colours on the way in (a CMYK photo
    // converted to sRGB, and through which profile), said once as a note.
    std::vector<std::string> notes;
};

// Fills `meta` from the file's bytes. Unknown or damaged metadata is left
// out; the pixels are the decoder's business. A PNG file whose chunks do
// not hold (a chunk running past the file's end, a wrong checksum) is
// refused, saying where: nothing in it can be trusted, the pixels neither.
Status ReadPhotoMeta(const std::string& file, PhotoMeta* meta);
Status ReadPhotoMeta(const uint8_t* file, size_t size, PhotoMeta* meta);

// The EXIF orientation in a TIFF block, 1 when there is none or it is not 1..8.
int ExifOrientation(const std::string& tiff);

// Sets the orientation tag of a TIFF block to `value`, in place; false when
// the block has no orientation tag (then nothing changed).
bool SetExifOrientation(std::string* tiff, int value);

// The XMP packet's tiff:Orientation, 1 when there is none or it is not 1..8.
int XmpOrientation(const std::string& xmp);

// Sets the XMP packet's tiff:Orientation to `value` (1..8), in place;
// false when the packet has none (then nothing changed).
bool SetXmpOrientation(std::string* xmp, int value);

// What goes into a file written with upright pixels, in the fields and in
// the blocks: the orientation 1 in EXIF and XMP; the profile only when it
// is for the written colour (grey or RGB: a CMYK photo's profile does not
// describe its RGB pixels; a profile whose colour space cannot be told is
// carried as it is); no MPF segment (it lists pictures after this one,
// which the file written does not hold); a JFIF segment of a revision
// readers do not know as 1.01; for PNG, no EXIF block that does not parse
// (readers refuse the file then). Each block left out is named
// in `dropped` with the reason.
PhotoMeta MetaForOutput(const PhotoMeta& meta, bool grey, bool png);

// Turns pixels (rows top first, `channels` bytes each) upright as a viewer
// shows them for the EXIF orientation: 2 mirror, 3 half turn, 4 flip, 5
// transpose, 6 quarter turn clockwise, 7 transverse, 8 quarter turn
// anticlockwise. Width and height swap for 5 to 8. Runs on `threads`
// threads. false when memory runs out (then nothing changed).
bool OrientUpright(PixelVector* pixels, int* width, int* height, int channels, int orientation, int threads);
