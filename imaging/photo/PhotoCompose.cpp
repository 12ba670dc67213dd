// A rendered text image composed through its alpha plane onto a photo.
#include <algorithm>

#include "imaging/colour/ColourTransform.h"
#include "imaging/photo/PhotoImage.h"

Placement PlacementOf(const TextOverlay& overlay, int anchorX, int anchorY) {
    int64_t left = int64_t(anchorX) + overlay.rect.left;
    int64_t top = int64_t(anchorY) + overlay.rect.top;
    Placement placement;
    placement.rect = overlay.rect;
    placement.width = overlay.width;
    placement.height = overlay.height;
    placement.onPhoto = PhotoRect{static_cast<long>(left), static_cast<long>(top), static_cast<long>(left + overlay.width),
                             static_cast<long>(top + overlay.height)};
    return placement;
}

namespace {

// The part of the photo the overlay covers, and where it starts.
struct Covered {
    int64_t left, top;    // the overlay's top-left on the photo
    int64_t x0, y0, x1, y1;  // the photo's pixels under it, right and bottom exclusive
};

Covered CoveredBy(const TextOverlay& overlay, int anchorX, int anchorY, int width, int height) {
    Covered c;
    c.left = int64_t(anchorX) + overlay.rect.left;
    c.top = int64_t(anchorY) + overlay.rect.top;
    c.x0 = std::max<int64_t>(0, c.left);
    c.y0 = std::max<int64_t>(0, c.top);
    c.x1 = std::min<int64_t>(width, c.left + overlay.width);
    c.y1 = std::min<int64_t>(height, c.top + overlay.height);
    return c;
}

inline unsigned Get16(const uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }
inline void Put16(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// The overlay onto a 16-bit photo: the text's 8-bit colour and alpha
// scaled by 257 (255 becomes 65535), then the same rules as at 8 bits in
// 65535ths, rounded to the nearest.
void ComposeDeep(RgbPhoto* photo, const TextOverlay& overlay, const Covered& c) {
    int channels = photo->deepChannels;
    bool transparent = channels == 2 || channels == 4;
    int colours = transparent ? channels - 1 : channels;
    for (int64_t y = c.y0; y < c.y1; ++y) {
        size_t row = size_t(y - c.top) * size_t(overlay.width);
        for (int64_t x = c.x0; x < c.x1; ++x) {
            size_t i = row + size_t(x - c.left);
            uint64_t a = uint64_t(overlay.alpha[i]) * 257u;
            if (a == 0) {
                continue;
            }
            const uint8_t* rgb = &overlay.pixels[i * 3];
            size_t at = size_t(y) * size_t(photo->width) + size_t(x);
            uint8_t* dst = &photo->deep[at * size_t(channels) * 2];
            if (transparent) {
                uint64_t pa = Get16(dst + colours * 2);
                uint64_t under = pa * (65535u - a);
                uint64_t oa = a * 65535u + under;  // the output alpha times 65535
                for (int k = 0; k < colours; ++k) {
                    uint64_t text = uint64_t(rgb[k]) * 257u;
                    Put16(dst + k * 2, unsigned((text * a * 65535u + Get16(dst + k * 2) * under + oa / 2) / oa));
                }
                Put16(dst + colours * 2, unsigned((oa + 32767u) / 65535u));
                continue;
            }
            for (int k = 0; k < colours; ++k) {
                uint64_t text = uint64_t(rgb[k]) * 257u;
                Put16(dst + k * 2, unsigned((text * a + Get16(dst + k * 2) * (65535u - a) + 32767u) / 65535u));
            }
        }
    }
}

}  // namespace

bool OverlayIsGrey(const TextOverlay& overlay, int anchorX, int anchorY, int width, int height) {
    if (overlay.pixels.empty()) {
        return true;
    }
    Covered c = CoveredBy(overlay, anchorX, anchorY, width, height);
    for (int64_t y = c.y0; y < c.y1; ++y) {
        size_t row = size_t(y - c.top) * size_t(overlay.width);
        for (int64_t x = c.x0; x < c.x1; ++x) {
            size_t i = row + size_t(x - c.left);
            const uint8_t* p = &overlay.pixels[i * 3];
            if (overlay.alpha[i] != 0 && (p[0] != p[1] || p[1] != p[2])) {
                return false;
            }
        }
    }
    return true;
}

Status MakeGreyPhotoColour(RgbPhoto* photo, PhotoMeta* meta) {
    if (!photo->greyFile) {
        return Status();
    }
    // With a grey profile the picture becomes sRGB: each grey level as the
    // profile shows it. Without one (or with one that cannot be used) the
    // levels are taken as they are.
    std::vector<uint16_t> levels8;
    std::vector<uint16_t> levels16;
    bool converted = false;
    if (meta && SpaceOfProfile(meta->icc) == ProfileSpace::Grey) {
        Status made = GreyLevelsInSrgb(meta->icc, 8, &levels8);
        if (made.Ok() && !photo->deep.empty()) {
            made = GreyLevelsInSrgb(meta->icc, 16, &levels16);
        }
        if (made.Kind() == StatusKind::NoMemory) {
            return made;
        }
        converted = made.Ok();
    }
    if (!photo->deep.empty() && photo->deepChannels <= 2) {
        int from = photo->deepChannels;
        int to = from + 2;
        size_t count = size_t(photo->width) * size_t(photo->height);
        PixelVector wide;
        try {
            wide.resize(count * size_t(to) * 2);
        } catch (...) {
            return Status::NoMemory("not enough memory to make the grey photo colour");
        }
        const uint8_t* s = photo->deep.data();
        uint8_t* d = wide.data();
        for (size_t i = 0; i < count; ++i, s += from * 2, d += to * 2) {
            unsigned v = unsigned(s[0]) << 8 | s[1];
            for (int k = 0; k < 3; ++k) {
                unsigned c = converted ? levels16[v * 3 + unsigned(k)] : v;
                d[k * 2] = uint8_t(c >> 8);
                d[k * 2 + 1] = uint8_t(c);
            }
            if (from == 2) {
                d[6] = s[2];
                d[7] = s[3];
            }
        }
        photo->deep.swap(wide);
        photo->deepChannels = to;
    }
    if (converted) {
        uint8_t* p = photo->rgb.data();
        for (size_t i = 0, n = photo->rgb.size() / 3; i < n; ++i, p += 3) {
            unsigned v = p[0];
            for (int k = 0; k < 3; ++k) {
                p[k] = uint8_t(levels8[v * 3 + unsigned(k)]);
            }
        }
        // The pixels are sRGB now: the grey profile describes them no more.
        meta->icc.clear();
        meta->blocks.erase(std::remove_if(meta->blocks.begin(), meta->blocks.end(),
                                          [](const MetaBlock& b) { return b.kind == MetaKind::Icc; }),
                           meta->blocks.end());
    }
    photo->greyFile = false;
    return Status();
}

Status ReduceDepth(RgbPhoto* photo) {
    if (photo->deep.empty()) {
        return Status();
    }
    int channels = photo->deepChannels;
    bool grey = channels <= 2;
    bool transparent = channels == 2 || channels == 4;
    size_t count = size_t(photo->width) * size_t(photo->height);
    try {
        photo->rgb.resize(count * 3);
        if (transparent) {
            photo->alpha.resize(count);
        }
    } catch (...) {
        return Status::NoMemory("not enough memory to reduce the picture to 8 bits");
    }
    const uint8_t* s = photo->deep.data();
    for (size_t i = 0; i < count; ++i, s += channels * 2) {
        uint8_t* p = &photo->rgb[i * 3];
        for (int k = 0; k < 3; ++k) {
            p[k] = Round16To8(Get16(s + (grey ? 0 : k * 2)));
        }
        if (transparent) {
            photo->alpha[i] = Round16To8(Get16(s + (channels - 1) * 2));
        }
    }
    PixelVector().swap(photo->deep);
    photo->deepChannels = 0;
    return Status();
}

void ComposeOverlay(RgbPhoto* photo, const TextOverlay& overlay, int anchorX, int anchorY, Placement* placement) {
    *placement = PlacementOf(overlay, anchorX, anchorY);
    int64_t left = int64_t(anchorX) + overlay.rect.left;
    int64_t top = int64_t(anchorY) + overlay.rect.top;
    if (overlay.pixels.empty()) {
        return;
    }
    if (!photo->deep.empty()) {
        ComposeDeep(photo, overlay, CoveredBy(overlay, anchorX, anchorY, photo->width, photo->height));
        return;
    }
    bool transparent = !photo->alpha.empty();
    int64_t x0 = std::max<int64_t>(0, left);
    int64_t y0 = std::max<int64_t>(0, top);
    int64_t x1 = std::min<int64_t>(photo->width, left + overlay.width);
    int64_t y1 = std::min<int64_t>(photo->height, top + overlay.height);
    for (int64_t y = y0; y < y1; ++y) {
        size_t row = size_t(y - top) * size_t(overlay.width);
        for (int64_t x = x0; x < x1; ++x) {
            size_t i = row + size_t(x - left);
            unsigned a = overlay.alpha[i];
            if (a == 0) {
                continue;
            }
            const uint8_t* rgb = &overlay.pixels[i * 3];
            size_t at = size_t(y) * size_t(photo->width) + size_t(x);
            uint8_t* dst = &photo->rgb[at * 3];
            if (transparent) {
                // out = text * a + photo * pa * (1 - a), over the alpha
                // a + pa * (1 - a), in 255ths.
                unsigned pa = photo->alpha[at];
                unsigned under = pa * (255 - a);
                unsigned oa255 = a * 255 + under;  // the output alpha times 255
                for (int k = 0; k < 3; ++k) {
                    dst[k] = static_cast<uint8_t>((rgb[k] * a * 255 + dst[k] * under + oa255 / 2) / oa255);
                }
                photo->alpha[at] = static_cast<uint8_t>((oa255 + 127) / 255);
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                dst[k] = static_cast<uint8_t>((rgb[k] * a + dst[k] * (255 - a) + 127) / 255);
            }
        }
    }
}

void FlattenOnto(RgbPhoto* photo, uint32_t background) {
    if (photo->alpha.empty()) {
        return;
    }
    const unsigned bg[3] = {background & 0xFFu, (background >> 8) & 0xFFu, (background >> 16) & 0xFFu};
    size_t n = photo->alpha.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned a = photo->alpha[i];
        uint8_t* p = &photo->rgb[i * 3];
        for (int k = 0; k < 3; ++k) {
            p[k] = static_cast<uint8_t>((p[k] * a + bg[k] * (255 - a) + 127) / 255);
        }
    }
    PixelVector().swap(photo->alpha);
}

Status TextColoursForPhoto(const std::string& icc, const TextOverlay& overlay, TextOverlay* converted,
                           const TextOverlay** text) {
    *text = &overlay;
    if (overlay.pixels.empty()) {
        return Status();
    }
    ColourTransform intoPhoto;
    Status made = intoPhoto.SrgbInto(icc);
    if (made.Kind() == StatusKind::NoMemory) {
        return made;
    }
    if (!made.Ok() || !intoPhoto.Active()) {
        return Status();
    }
    try {
        *converted = overlay;
    } catch (...) {
        return Status::NoMemory("not enough memory to convert the text's colours");
    }
    intoPhoto.Convert(converted->pixels.data(), converted->pixels.data(), converted->pixels.size() / 3);
    *text = converted;
    return Status();
}
