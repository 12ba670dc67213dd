// Where the text goes on each photo when it is placed as a watermark: one
// of nine places with a margin, and a text size relative to the photo, so
// that one batch over photos of different sizes and shapes puts the text
// in the same corner at the same relative size.
#pragma once

#include <windows.h>

#include <string>

// The nine places, as ImageMagick names them; kNoGravity when --at or the
// default centre anchor places the text.
enum class Gravity { kNone, kNorthWest, kNorth, kNorthEast, kWest, kCentre, kEast, kSouthWest, kSouth, kSouthEast };

// "north-west", "northwest", "NorthWest", ... "centre" or "center"; false
// for anything else.
bool ParseGravity(const std::wstring& name, Gravity* gravity);

// A length given in pixels or as a percentage of the photo's shorter side.
struct RelativeLength {
    double value = 0;
    bool percent = false;
    // In pixels for a photo of `width` x `height`, rounded.
    int PixelsFor(int width, int height) const;
};

// "12" (pixels, 0 to `maxPixels`) or "2.5%" (0 to `maxPercent`).
bool ParseRelativeLength(const std::wstring& s, int maxPixels, double maxPercent, RelativeLength* length);

// The anchor that puts a text image with rectangle `rect` (relative to the
// anchor) at `gravity` on a photo of `width` x `height`, `margin` pixels
// from the edges it is placed against.
POINT AnchorForGravity(Gravity gravity, const RECT& rect, int width, int height, int margin);

// How a text box in photo coordinates meets a photo of `width` x `height`.
enum class Coverage { kInside, kPartly, kOutside };
Coverage CoverageOf(const RECT& box, int width, int height);
