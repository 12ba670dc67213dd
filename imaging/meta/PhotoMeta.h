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

// A photo's print resolution: how many of its pixels go to a unit of
// length across (x) and down (y), as the photo states it. A JPEG's JFIF
// header speaks in inches, centimetres or a bare aspect ratio, its EXIF
// block in inches or centimetres, a PNG's pHYs chunk in metres or a bare
// aspect ratio.
enum class DensityUnit { None, Aspect, Inch, Centimetre, Metre };
struct PrintDensity {
    DensityUnit unit = DensityUnit::None;  // None: the photo states no density
    double x = 0;
    double y = 0;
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
    // The stored picture's size, from a JPEG's frame header or a PNG's
    // IHDR (0 when the walk did not reach it): what the EXIF pixel sizes
    // are compared with when the picture is turned.
    int width = 0;
    int height = 0;
    // The print resolution. Of a JPEG: the EXIF block's X/YResolution when
    // it states one in inches or centimetres (what cameras and editors
    // set), else the JFIF header's; of a PNG: its pHYs chunk, else the EXIF
    // block's. Set to the upright picture's by MetaForOutput.
    PrintDensity density;
    // A PNG photo's gAMA, cHRM and sRGB chunks (their data), empty when
    // none: the colour the pixels mean where no profile says it.
    std::string pngGamma;
    std::string pngChromaticities;
    std::string pngSrgb;
};

// Fills `meta` from the file's bytes. Unknown or damaged metadata is left
// out; the pixels are the decoder's business. A PNG file whose chunks do
// not hold (a chunk running past the file's end, a wrong checksum) is
// refused, saying where: nothing in it can be trusted, the pixels neither.
Status ReadPhotoMeta(const std::string& file, PhotoMeta* meta);
Status ReadPhotoMeta(const uint8_t* file, size_t size, PhotoMeta* meta);

// Whether a colour profile is cut short: fewer bytes than a profile's
// 128-byte header (false when there is none).
bool IccCutShort(const std::string& icc);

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

// The density as a JFIF header writes it: units 0 (an aspect ratio), 1
// (dots per inch) or 2 (dots per centimetre), whole numbers 1..65535 each.
// false when there is none to write.
bool JfifDensityOf(const PrintDensity& density, int* units, int* x, int* y);

// The density as a PNG pHYs chunk writes it: unit 1 (pixels per metre) or
// 0 (an aspect ratio). false when there is none to write.
bool PngDensityOf(const PrintDensity& density, uint32_t* x, uint32_t* y, int* unit);

// The EXIF thumbnail (IFD1's JPEG) of a TIFF block: where it lies in the
// block and how long it is; false when there is none within the block.
bool ExifThumbnail(const std::string& tiff, size_t* at, size_t* size);

// Why the EXIF thumbnail of a photo turned upright is left out of the
// files written (it cannot be turned without loss), empty when it is
// turned with the picture or there is none to turn.
std::string ExifThumbnailLeftOut(const PhotoMeta& meta);

// What goes into a file written with upright pixels, in the fields and in
// the blocks: the orientation 1 in EXIF and XMP; the print resolution in
// the JFIF header and the EXIF block alike, across and down swapped for a
// picture turned a quarter; the EXIF pixel sizes of the upright picture
// when they were the stored picture's, and its thumbnail turned with it
// without loss, or left out when it cannot be; the profile only when it
// is for the written colour (grey or RGB: a CMYK photo's profile does not
// describe its RGB pixels; a profile whose colour space cannot be told is
// carried as it is; a profile cut short, fewer bytes than a profile's
// header, is not written anew); no MPF segment (it lists pictures after this one,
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
