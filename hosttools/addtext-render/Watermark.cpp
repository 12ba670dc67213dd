/*
 * Works out where a text box goes on a photo and whether it fits there. The two parsers turn
 * option text into a Gravity and a RelativeLength that do not depend on a photo. For each photo,
 * PixelsFor then gives the margin, AnchorForGravity the anchor, and CoverageOf judges the placed
 * box.
 */
#include "hosttools/addtext-render/Watermark.h"

#include <math.h>
#include <wchar.h>

#include <algorithm>

// Drops hyphens and underscores and lowers the case before an exact comparison, so "North-West"
// and "north_west" both match "northwest". `gravity` is left alone when nothing matches.
bool ParseGravity(const std::wstring& name, Gravity* gravity) {
    std::wstring key;
    for (wchar_t c : name) {
        if (c != L'-' && c != L'_') {
            key += static_cast<wchar_t>(towlower(c));
        }
    }
    static const struct {
        const wchar_t* name;
        Gravity gravity;
    } kNames[] = {
        {L"northwest", Gravity::kNorthWest}, {L"north", Gravity::kNorth},         {L"northeast", Gravity::kNorthEast},
        {L"west", Gravity::kWest},           {L"centre", Gravity::kCentre},       {L"center", Gravity::kCentre},
        {L"east", Gravity::kEast},           {L"southwest", Gravity::kSouthWest}, {L"south", Gravity::kSouth},
        {L"southeast", Gravity::kSouthEast},
    };
    for (const auto& n : kNames) {
        if (key == n.name) {
            *gravity = n.gravity;
            return true;
        }
    }
    return false;
}

// For example, 2.5% on a 4000x3000 photo is 75 pixels, and the same on a 3000x4000 one.
int RelativeLength::PixelsFor(int width, int height) const {
    if (!percent) {
        return int(value);
    }
    return int(lround(value * std::min(width, height) / 100.0));
}

bool ParseRelativeLength(const std::wstring& s, int maxPixels, double maxPercent, RelativeLength* length) {
    bool percent = !s.empty() && s.back() == L'%';
    std::wstring number = percent ? s.substr(0, s.size() - 1) : s;
    // A lone "%" leaves an empty number and is refused here.
    if (number.empty() || number.size() > 12) {
        return false;
    }
    int dots = 0;
    for (wchar_t c : number) {
        // Only a percentage may have a fraction: "1.5%" passes, "1.5" does not.
        if (c == L'.' && percent) {
            ++dots;
        } else if (c < L'0' || c > L'9') {
            return false;
        }
    }
    // A dot needs a digit beside it: ".5%" and "5.%" pass, ".%" does not.
    if (dots > 1 || number == L".") {
        return false;
    }
    double v = wcstod(number.c_str(), nullptr);
    // No lower limit is tested, since the loop above has already refused a minus sign.
    if (percent ? v > maxPercent : v > maxPixels) {
        return false;
    }
    length->value = v;
    length->percent = percent;
    return true;
}

POINT AnchorForGravity(Gravity gravity, const RECT& rect, int width, int height, int margin) {
    // Widened before subtracting, so that edges far apart cannot overflow a LONG.
    int64_t boxW = int64_t(rect.right) - rect.left;
    int64_t boxH = int64_t(rect.bottom) - rect.top;
    // Both start in the middle, so each case sets only what differs; kCentre and kNone take the
    // default.
    int column = 1;  // 0 left, 1 centre, 2 right
    int row = 1;     // 0 top, 1 middle, 2 bottom
    switch (gravity) {
        case Gravity::kNorthWest:
            column = 0;
            row = 0;
            break;
        case Gravity::kNorth:
            row = 0;
            break;
        case Gravity::kNorthEast:
            column = 2;
            row = 0;
            break;
        case Gravity::kWest:
            column = 0;
            break;
        case Gravity::kEast:
            column = 2;
            break;
        case Gravity::kSouthWest:
            column = 0;
            row = 2;
            break;
        case Gravity::kSouth:
            row = 2;
            break;
        case Gravity::kSouthEast:
            column = 2;
            row = 2;
            break;
        default:
            break;
    }
    // The box's top-left on the photo, then the anchor from the rectangle.
    int64_t left = column == 0 ? margin : column == 2 ? width - margin - boxW : (width - boxW) / 2;
    // The margin counts only against an edge; a centred row or column ignores it.
    int64_t top = row == 0 ? margin : row == 2 ? height - margin - boxH : (height - boxH) / 2;
    // The rectangle is relative to the anchor, so its offset is taken off. With height 800, margin
    // 20 and a box from -10 to 90, the bottom row gives top 680 and anchor y 690.
    return POINT{static_cast<LONG>(left - rect.left), static_cast<LONG>(top - rect.top)};
}

Coverage CoverageOf(const RECT& box, int width, int height) {
    // Right and bottom are exclusive: a box ending at 0 or starting at `width` shares no pixel
    // with the photo. An empty or inverted box counts as outside too.
    if (box.right <= 0 || box.bottom <= 0 || box.left >= width || box.top >= height || box.left >= box.right ||
        box.top >= box.bottom) {
        return Coverage::kOutside;
    }
    if (box.left >= 0 && box.top >= 0 && box.right <= width && box.bottom <= height) {
        return Coverage::kInside;
    }
    return Coverage::kPartly;
}
