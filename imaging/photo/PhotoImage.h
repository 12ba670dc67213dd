// Photos for host programs: reading PNG and JPEG (PhotoDecode.cpp), the
// project's generated sample photo (SamplePhoto.cpp), composing a rendered
// text image onto a photo (PhotoCompose.cpp), PNG bytes (PhotoEncode.cpp);
// whole files in and out are in PhotoFile.h, the file layer, which also
// reads the files LoadPhoto takes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "imaging/core/Pixels.h"
#include "imaging/core/Status.h"
#include "imaging/meta/PhotoMeta.h"

// An 8-bit RGB picture, rows top first, 3 bytes per pixel (r, g, b), and
// the alpha of a photo with transparency; or, for a 16-bit photo read with
// keepDepth, its samples at their depth in `deep`.
struct RgbPhoto {
    int width = 0;
    int height = 0;
    PixelVector rgb;
    // One byte a pixel, the rows as in `rgb` (a PNG's alpha channel or its
    // tRNS transparency); empty when the photo is opaque.
    PixelVector alpha;
    // The file was grey (a grey JPEG, a grey PNG with or without alpha):
    // its pixels have r == g == b, and it is written grey while the text
    // leaves it so.
    bool greyFile = false;
    // The file has 16 bits a sample (a 16-bit PNG).
    bool deepFile = false;
    // Set before reading: a 16-bit file is kept at 16 bits in `deep`
    // (for a way out that writes 16 bits); else it is rounded to 8 bits.
    bool keepDepth = false;
    // A 16-bit photo read with keepDepth: its samples as PNG stores them
    // (16 bits each, most significant byte first), `deepChannels` a pixel
    // (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA), rows top first; `rgb` and
    // `alpha` are then empty. Empty for any other photo.
    PixelVector deep;
    int deepChannels = 0;
};

// A 16-bit sample rounded to the nearest 8-bit one.
inline uint8_t Round16To8(unsigned v) { return uint8_t((v * 255u + 32767u) / 65535u); }

// Composes a photo with transparency onto an opaque `background`
// (0x00bbggrr, as a Windows COLORREF) and drops its alpha; nothing to do
// for an opaque photo.
void FlattenOnto(RgbPhoto* photo, uint32_t background);

// Reads a PNG or JPEG file and turns it upright by its EXIF orientation.
// On failure the status names the problem.
Status LoadPhoto(const std::wstring& path, RgbPhoto* photo);

// Decodes a whole file's bytes (JPEG or PNG) as stored, without turning
// it, and fills `meta` (profile, EXIF, orientation, the JPEG's sampling and
// the decoder's warnings). On failure the status says, in words a
// photographer reads, what the file is and why it cannot be read.
Status DecodePhoto(const std::string& bytes, RgbPhoto* photo, PhotoMeta* meta);

// true when the bytes start as a JPEG file does.
bool IsJpegFile(const std::string& bytes);

class JpegReader;
// Opens `reader` on the JPEG file `bytes` (which must stay put while it
// reads) and notes a colour file's luma sampling in `meta`; fails, saying
// why, when the file cannot be read.
Status OpenJpegPhoto(const std::string& bytes, JpegReader* reader, PhotoMeta* meta);
// The reader's warnings into meta->warnings, the first few in the
// library's words and a line counting the rest.
void KeepJpegWarnings(const JpegReader& reader, PhotoMeta* meta);

// The same, on `threads` threads, also returning the file's profile, EXIF
// block and the orientation it had (the pixels are upright in any case).
// Both read the file through the file layer (imaging/file/PhotoLoad.cpp).
Status LoadPhotoWithMeta(const std::wstring& path, RgbPhoto* photo, PhotoMeta* meta, int threads);

// DecodePhoto on a file's `bytes` (freed once decoded), then the pixels
// turned upright on `threads` threads; `meta` keeps the orientation the
// file had.
Status DecodeUpright(std::string* bytes, RgbPhoto* photo, PhotoMeta* meta, int threads);

// The project's sample photo: a generated evening landscape (sky, sun,
// clouds, mountains, hills, a lake), the same pixels on every run.
RgbPhoto MakeSamplePhoto(int width, int height);

// A rectangle in pixels, right and bottom exclusive. Its fields are long,
// as the system's RECT's are on Windows, and it converts to any record of
// four such fields (RECT), so a caller on Windows passes it on as one.
struct PhotoRect {
    long left = 0;
    long top = 0;
    long right = 0;
    long bottom = 0;

    template <class Rect, class = decltype(Rect{long(), long(), long(), long()})>
    operator Rect() const {
        return Rect{left, top, right, bottom};
    }
};

// Where a composed text image landed on the photo.
struct Placement {
    PhotoRect onPhoto;  // the image's pixels in photo coordinates (may reach outside)
    PhotoRect rect;     // the image's rectangle, relative to the anchor
    int width;
    int height;
};

// A rendered text image copied out of the framework: colour as r, g, b and
// the alpha with the image's opacity applied. Plain memory, so photos can
// be composed on any thread once the image itself is released.
struct TextOverlay {
    PhotoRect rect;  // the image's rectangle, relative to the anchor
    int width = 0;
    int height = 0;
    int channels = 3;             // of the framework image: 3 (24-bit) or 1 (8-bit)
    std::vector<uint8_t> pixels;  // width * height * 3, empty for an empty image
    std::vector<uint8_t> alpha;   // width * height
};

// Where `overlay` lands with its rectangle's top-left at the anchor plus
// the rectangle's offset.
Placement PlacementOf(const TextOverlay& overlay, int anchorX, int anchorY);

// Composes the overlay onto `photo`: its top-left pixel goes to the anchor
// plus the top-left of the overlay's rectangle; pixels outside the photo
// are dropped. On a photo with
// transparency by the "over" rule: the text opaque where it is drawn, the
// photo's alpha elsewhere. A 16-bit photo (`deep`) is composed at 16 bits,
// the text's colour and alpha scaled from 8 bits by 257; a grey one takes
// the overlay's red as its grey (the overlay should be grey: see
// OverlayIsGrey and MakeGreyPhotoColour).
void ComposeOverlay(RgbPhoto* photo, const TextOverlay& overlay, int anchorX, int anchorY, Placement* placement);

// The overlay's colours, given in sRGB (as a user picks them), for a photo
// whose profile is `icc`: when it is an RGB profile other than sRGB they
// are converted into its space, relative colorimetric, into `*converted`,
// and `*text` points at it; else (no profile, sRGB, a profile not for RGB
// or one that cannot be used) `*text` points at `overlay` as it is. Fails
// only when memory runs out.
Status TextColoursForPhoto(const std::string& icc, const TextOverlay& overlay, TextOverlay* converted,
                           const TextOverlay** text);

// true when every pixel of the overlay that is visible on a photo of
// `width` x `height` (alpha above 0, inside the photo) is grey
// (r == g == b): composed onto a grey photo, it leaves the photo grey.
bool OverlayIsGrey(const TextOverlay& overlay, int anchorX, int anchorY, int width, int height);

// Makes a grey photo (greyFile) colour, before a coloured text is composed
// onto it: a 16-bit photo's samples are widened to RGB (with its alpha),
// and greyFile is cleared. This is the one place where the photo's grey
// profile (meta->icc) meets its pixels as RGB: with a grey profile Little
// CMS can use, each grey level becomes the sRGB it shows as (relative
// colorimetric) and the profile leaves `meta` (the file is sRGB, written
// without a profile); without one the levels are kept as they are, and a
// profile that cannot be used is left out of the file written
// (MetaForOutput, as any profile of another colour space). NoMemory when
// memory runs out (then nothing changed).
Status MakeGreyPhotoColour(RgbPhoto* photo, PhotoMeta* meta);

// Rounds a 16-bit photo (`deep`) to 8 bits into `rgb` and `alpha`
// (v * 255 / 65535 rounded to the nearest) and releases `deep`; nothing to
// do for an 8-bit photo. NoMemory when memory runs out.
Status ReduceDepth(RgbPhoto* photo);

// PNG bytes of 8-bit pixels with 1 to 4 channels into `*png`, compressed
// on all cores; on failure none, and the status says why.
Status EncodePng(const uint8_t* pixels, int width, int height, int channels, std::string* png);

// UTF-16 to UTF-8 and back, for messages and arguments (the file layer's,
// imaging/file/Utf8.cpp).
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);
