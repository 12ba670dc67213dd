#include "imaging/colour/ColourTransform.h"

#include <math.h>
#include <string.h>

#include <lcms2.h>

// The standard CMYK profile's bytes, built in by imaging/colour/colour.cmake.
extern const unsigned char kStandardCmykProfile[];
extern const size_t kStandardCmykProfileSize;

const char kStandardCmykName[] = "Artifex CMYK SWOP Profile";

namespace {

// A profile opened by Little CMS, closed when it goes.
class Profile {
public:
    explicit Profile(cmsHPROFILE handle) : m_handle(handle) {}
    ~Profile() {
        if (m_handle) {
            cmsCloseProfile(m_handle);
        }
    }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
    cmsHPROFILE Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    cmsHPROFILE m_handle;
};

cmsHPROFILE OpenFromMemory(const std::string& icc) {
    if (icc.empty() || icc.size() > 0xFFFFFFFFu) {
        return nullptr;
    }
    return cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
}

std::string DescriptionOf(cmsHPROFILE profile) {
    char text[256] = {};
    cmsUInt32Number n = cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof(text));
    if (n == 0) {
        return std::string();
    }
    text[sizeof(text) - 1] = 0;
    std::string name(text);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\n')) {
        name.pop_back();
    }
    return name;
}

// The sRGB tone curve, from a stored value 0..1 to linear light.
double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4); }

}  // namespace

ProfileSpace SpaceOfProfile(const std::string& icc) {
    if (icc.size() < 128 || icc.compare(36, 4, "acsp") != 0) {
        return ProfileSpace::None;
    }
    if (icc.compare(16, 4, "RGB ") == 0) {
        return ProfileSpace::Rgb;
    }
    if (icc.compare(16, 4, "GRAY") == 0) {
        return ProfileSpace::Grey;
    }
    if (icc.compare(16, 4, "CMYK") == 0) {
        return ProfileSpace::Cmyk;
    }
    return ProfileSpace::Other;
}

bool IsSrgbProfile(const std::string& icc) {
    if (SpaceOfProfile(icc) != ProfileSpace::Rgb) {
        return false;
    }
    Profile profile(OpenFromMemory(icc));
    if (!profile || !cmsIsMatrixShaper(profile.Get())) {
        return false;
    }
    // sRGB's primaries adapted to the profile connection space's D50 white
    // (X, Y, Z of red, green, blue), as every sRGB profile stores them to
    // within the rounding of its numbers.
    static const double kColorants[3][3] = {
        {0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}};
    static const cmsTagSignature kColorantTags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                                     cmsSigBlueColorantTag};
    static const cmsTagSignature kCurveTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
        const cmsCIEXYZ* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile.Get(), kColorantTags[c]));
        if (!xyz || fabs(xyz->X - kColorants[c][0]) > 0.003 || fabs(xyz->Y - kColorants[c][1]) > 0.003 ||
            fabs(xyz->Z - kColorants[c][2]) > 0.003) {
            return false;
        }
        const cmsToneCurve* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile.Get(), kCurveTags[c]));
        if (!curve) {
            return false;
        }
        // Within a fifth of an 8-bit step of linear light: the same pixels.
        for (int i = 0; i <= 255; ++i) {
            double v = i / 255.0;
            if (fabs(double(cmsEvalToneCurveFloat(curve, cmsFloat32Number(v))) - SrgbToLinear(v)) > 0.0008) {
                return false;
            }
        }
    }
    return true;
}

Status GreyLevelsInSrgb(const std::string& icc, int bits, std::vector<uint16_t>* rgb) {
    if (SpaceOfProfile(icc) != ProfileSpace::Grey || (bits != 8 && bits != 16)) {
        return Status::Refused("not a grey profile");
    }
    Profile grey(OpenFromMemory(icc));
    Profile srgb(cmsCreate_sRGBProfile());
    if (!grey || !srgb) {
        return Status::Refused("the grey profile cannot be used");
    }
    // 16-bit levels through floating point: the library's 16-bit path joins
    // the curves into a table that is off by up to half an 8-bit step in
    // the shadows.
    bool deep = bits == 16;
    cmsHTRANSFORM transform =
        cmsCreateTransform(grey.Get(), deep ? TYPE_GRAY_FLT : TYPE_GRAY_8, srgb.Get(), deep ? TYPE_RGB_FLT : TYPE_RGB_8,
                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (!transform) {
        return Status::Refused("the grey profile cannot be used");
    }
    size_t levels = size_t(1) << bits;
    try {
        rgb->resize(levels * 3);
        if (deep) {
            std::vector<float> in(levels);
            std::vector<float> out(levels * 3);
            for (size_t i = 0; i < levels; ++i) {
                in[i] = float(i) / 65535.0f;
            }
            cmsDoTransform(transform, in.data(), out.data(), cmsUInt32Number(levels));
            for (size_t i = 0; i < levels * 3; ++i) {
                float v = out[i] < 0 ? 0 : out[i] > 1 ? 1 : out[i];
                (*rgb)[i] = uint16_t(v * 65535.0f + 0.5f);
            }
        } else {
            std::vector<uint8_t> in(levels);
            std::vector<uint8_t> out(levels * 3);
            for (size_t i = 0; i < levels; ++i) {
                in[i] = uint8_t(i);
            }
            cmsDoTransform(transform, in.data(), out.data(), cmsUInt32Number(levels));
            rgb->assign(out.begin(), out.end());
        }
    } catch (...) {
        cmsDeleteTransform(transform);
        return Status::NoMemory("not enough memory to convert the grey profile's levels");
    }
    cmsDeleteTransform(transform);
    return Status();
}

ColourTransform::~ColourTransform() { Reset(); }

void ColourTransform::Reset() {
    if (m_transform) {
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_transform));
        m_transform = nullptr;
    }
    m_name.clear();
}

Status ColourTransform::CmykToSrgb(const std::string& icc, bool inverted, std::string* note) {
    Reset();
    m_inBytes = 4;
    Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb) {
        return Status::NoMemory("not enough memory to convert the CMYK colours");
    }
    const cmsUInt32Number in = inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
    const cmsUInt32Number flags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE;
    std::string whyNot;
    ProfileSpace space = SpaceOfProfile(icc);
    if (space == ProfileSpace::Cmyk) {
        Profile own(OpenFromMemory(icc));
        if (own) {
            m_transform = cmsCreateTransform(own.Get(), in, srgb.Get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, flags);
        }
        if (m_transform) {
            m_name = DescriptionOf(own.Get());
            *note = "the CMYK colours are converted to sRGB through the photo's own profile" +
                    (m_name.empty() ? std::string() : " ('" + m_name + "')") + "; written without a profile (sRGB)";
            return Status();
        }
        whyNot = "the photo's CMYK profile cannot be used";
    } else if (space == ProfileSpace::None) {
        whyNot = icc.empty() ? "the photo carries none" : "the photo's profile is not an ICC profile";
    } else {
        std::string signature = icc.substr(16, 4);
        while (!signature.empty() && signature.back() == ' ') {
            signature.pop_back();
        }
        whyNot = "the photo's profile is for " + signature + " colours, not CMYK";
    }
    Profile standard(cmsOpenProfileFromMem(kStandardCmykProfile, cmsUInt32Number(kStandardCmykProfileSize)));
    if (standard) {
        m_transform =
            cmsCreateTransform(standard.Get(), in, srgb.Get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, flags);
    }
    if (!m_transform) {
        return Status::NoMemory("not enough memory to convert the CMYK colours");
    }
    m_name = kStandardCmykName;
    *note = std::string("the CMYK colours are converted to sRGB through the standard CMYK profile ('") +
            kStandardCmykName + "', built in): " + whyNot + "; written without a profile (sRGB)";
    return Status();
}

Status ColourTransform::SrgbInto(const std::string& icc) {
    Reset();
    m_inBytes = 3;
    if (SpaceOfProfile(icc) != ProfileSpace::Rgb || IsSrgbProfile(icc)) {
        return Status();
    }
    Profile photo(OpenFromMemory(icc));
    if (!photo) {
        return Status::Refused("the photo's RGB profile is damaged: the text's colours cannot be converted into it");
    }
    Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb) {
        return Status::NoMemory("not enough memory to convert the text's colours");
    }
    m_transform = cmsCreateTransform(srgb.Get(), TYPE_RGB_8, photo.Get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                     cmsFLAGS_NOCACHE);
    if (!m_transform) {
        return Status::Refused("the photo's RGB profile cannot be used: the text's colours cannot be converted into it");
    }
    m_name = DescriptionOf(photo.Get());
    return Status();
}

void ColourTransform::Convert(const uint8_t* in, uint8_t* out, size_t pixels) const {
    if (!m_transform) {
        if (m_inBytes == 3 && in != out) {
            memcpy(out, in, pixels * 3);
        }
        return;
    }
    // Little CMS counts pixels in 32 bits: long rows go in pieces.
    const size_t piece = size_t(1) << 24;
    while (pixels > 0) {
        size_t n = pixels < piece ? pixels : piece;
        cmsDoTransform(static_cast<cmsHTRANSFORM>(m_transform), in, out, cmsUInt32Number(n));
        in += n * size_t(m_inBytes);
        out += n * 3;
        pixels -= n;
    }
}
