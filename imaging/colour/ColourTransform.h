// Colour conversions through Little CMS: a CMYK photo's pixels into sRGB
// through its own profile (or the standard CMYK profile built into the
// program when it carries none), and colours given in sRGB (the text's)
// into the RGB space of a photo's own profile. Works on plain pixel rows;
// knows nothing of photos or files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "imaging/core/Status.h"

// What colours a profile is for, from its header (bytes 16 to 19, in a
// header signed "acsp"): None for no profile or one that is not an ICC
// profile.
enum class ProfileSpace { None, Rgb, Grey, Cmyk, Other };
ProfileSpace SpaceOfProfile(const std::string& icc);

// Whether an RGB profile describes sRGB: the primaries, white point and
// tone curves of sRGB (as the sRGB profiles of cameras and editors have
// them), so that its colours need no conversion. Reads the profile; makes
// no transform.
bool IsSrgbProfile(const std::string& icc);

// A grey profile's levels in sRGB, relative colorimetric: for each of the
// 2^bits grey values (bits 8 or 16), the r, g, b it shows as, as numbers of
// `bits` bits, into `*rgb` (3 a level). Refused when `icc` is not a grey
// profile Little CMS can use.
Status GreyLevelsInSrgb(const std::string& icc, int bits, std::vector<uint16_t>* rgb);

// The standard CMYK profile's name, as the notes give it.
extern const char kStandardCmykName[];

// One Little CMS transform from pixels of one kind to 8-bit r, g, b. Safe
// to use from several threads at once (no one-pixel cache).
class ColourTransform {
public:
    ColourTransform() = default;
    ~ColourTransform();
    ColourTransform(const ColourTransform&) = delete;
    ColourTransform& operator=(const ColourTransform&) = delete;

    // CMYK pixels, 4 bytes each, as a JPEG holds them (`inverted`: Adobe's
    // convention, 255 is no ink), into sRGB, relative colorimetric with
    // black point compensation (as an editor converts a print file for the
    // screen). Through `icc` when it is a CMYK profile Little CMS can use,
    // else through the standard CMYK profile; `*note` says which, and why
    // the photo's own is not used.
    Status CmykToSrgb(const std::string& icc, bool inverted, std::string* note);

    // sRGB pixels, 3 bytes each, into the RGB space of `icc`, relative
    // colorimetric (the colour a colour-managed viewer shows stays the one
    // given). Makes no transform (Active() false) when the pixels need no
    // conversion: no profile, an sRGB one, or a profile not for RGB. A
    // damaged RGB profile is refused, saying so.
    Status SrgbInto(const std::string& icc);

    bool Active() const { return m_transform != nullptr; }
    // The description the profile names itself by (its 'desc' tag), empty
    // when it has none.
    const std::string& ProfileName() const { return m_name; }

    // Converts `pixels` pixels of `in` into r, g, b in `out` (which may be
    // `in` for RGB to RGB). Copies RGB as it is when not Active.
    void Convert(const uint8_t* in, uint8_t* out, size_t pixels) const;

private:
    void Reset();

    void* m_transform = nullptr;  // cmsHTRANSFORM
    int m_inBytes = 3;
    std::string m_name;
};
