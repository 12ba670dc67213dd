// The project's sample photo, generated: nothing third-party is shipped.
#include <math.h>

#include <algorithm>

#include "imaging/photo/PhotoImage.h"

namespace {

// Noise for the sample photo: a hash of the lattice point, smoothly
// interpolated, summed over octaves.
double Lattice(int x, int y, unsigned seed) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xFFFFFF) / double(0xFFFFFF);
}

double Smooth(double t) { return t * t * (3 - 2 * t); }

double ValueNoise(double x, double y, unsigned seed) {
    int ix = static_cast<int>(floor(x));
    int iy = static_cast<int>(floor(y));
    double fx = Smooth(x - ix);
    double fy = Smooth(y - iy);
    double a = Lattice(ix, iy, seed) + (Lattice(ix + 1, iy, seed) - Lattice(ix, iy, seed)) * fx;
    double b = Lattice(ix, iy + 1, seed) + (Lattice(ix + 1, iy + 1, seed) - Lattice(ix, iy + 1, seed)) * fx;
    return a + (b - a) * fy;
}

double Fbm(double x, double y, unsigned seed, int octaves) {
    double sum = 0;
    double amplitude = 0.5;
    double total = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * ValueNoise(x, y, seed + unsigned(i) * 101u);
        total += amplitude;
        x *= 2.03;
        y *= 2.03;
        amplitude *= 0.5;
    }
    return sum / total;
}

struct Colour {
    double r, g, b;
};

Colour Mix(const Colour& a, const Colour& b, double t) {
    t = std::min(1.0, std::max(0.0, t));
    return Colour{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

uint8_t ToByte(double v) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v + 0.5))); }

}  // namespace

RgbPhoto MakeSamplePhoto(int width, int height) {
    RgbPhoto photo;
    photo.width = width;
    photo.height = height;
    photo.rgb.resize(size_t(width) * height * 3);

    const Colour skyTop{38, 64, 140};
    const Colour skyHorizon{250, 178, 120};
    const Colour sunColour{255, 244, 214};
    const Colour farRidge{104, 96, 146};
    const Colour nearRidge{58, 74, 92};
    const Colour hillLight{96, 134, 70};
    const Colour hillDark{34, 66, 40};
    const Colour water{52, 84, 128};

    const double horizon = 0.62 * height;
    const double sunX = 0.70 * width;
    const double sunY = 0.40 * height;
    const double sunR = 0.055 * height;

    // Ridge lines, one height per column.
    std::vector<double> farLine(static_cast<size_t>(width));
    std::vector<double> nearLine(static_cast<size_t>(width));
    std::vector<double> hill(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        double u = double(x) / width;
        farLine[size_t(x)] = horizon - height * (0.10 + 0.14 * Fbm(u * 3.0, 0.5, 11, 5));
        nearLine[size_t(x)] = horizon - height * (0.02 + 0.09 * Fbm(u * 5.0, 2.5, 23, 5));
        hill[size_t(x)] = horizon + height * (0.06 + 0.05 * sin(u * 5.5 + 1.0) + 0.04 * Fbm(u * 4.0, 7.5, 37, 4));
    }

    for (int y = 0; y < height; ++y) {
        double v = double(y) / height;
        // What every pixel of the row shares.
        Colour skyRow = Mix(skyTop, skyHorizon, pow(std::min(1.0, y / horizon), 1.6));
        double cloudBand = exp(-pow((v - 0.22) / 0.12, 2));
        double mirrorY = std::max(0.0, 2 * horizon - y);
        Colour mirrored = Mix(skyTop, skyHorizon, pow(mirrorY / horizon, 1.6));
        double glintFade = exp(-(y - horizon) / (0.2 * height));
        for (int x = 0; x < width; ++x) {
            double u = double(x) / width;
            Colour c;
            if (y < horizon) {
                if (y >= nearLine[size_t(x)]) {
                    double shade = Fbm(u * 20.0, v * 20.0, 51, 3);
                    c = Mix(nearRidge, farRidge, 0.25 + 0.3 * shade);
                } else if (y >= farLine[size_t(x)]) {
                    double haze = (y - farLine[size_t(x)]) / std::max(1.0, horizon - farLine[size_t(x)]);
                    c = Mix(farRidge, skyHorizon, 0.35 - 0.25 * haze);
                } else {
                    // Sky: gradient, sun with its glow, soft clouds.
                    c = skyRow;
                    double dx = x - sunX;
                    double dy = y - sunY;
                    double d2 = dx * dx + dy * dy;
                    if (d2 < 64 * sunR * sunR) {
                        double d = sqrt(d2);
                        c = Mix(c, sunColour, 0.55 * exp(-d2 / (18 * sunR * sunR)));
                        if (d < sunR) {
                            c = Mix(c, sunColour, std::min(1.0, (sunR - d) / 1.5));
                        }
                    }
                    if (cloudBand > 0.02) {
                        double cloud = Fbm(u * 6.0, v * 18.0, 5, 4);
                        c = Mix(c, Colour{255, 226, 210}, std::max(0.0, cloud - 0.52) * 2.2 * cloudBand);
                    }
                }
            } else if (y >= hill[size_t(x)]) {
                double grass = Fbm(u * 40.0, v * 40.0, 71, 3);
                double depth = (y - hill[size_t(x)]) / std::max(1.0, height - hill[size_t(x)]);
                c = Mix(hillLight, hillDark, 0.3 + 0.6 * depth + 0.3 * (grass - 0.5));
            } else {
                // A lake reflecting the sky, with gentle ripples and the sun's glint.
                double ripple = 0.5 + 0.5 * sin(y * 0.7 + 4.0 * ValueNoise(u * 40.0, v * 6.0, 61));
                c = Mix(water, mirrored, 0.58 + 0.08 * ripple);
                double glint = exp(-pow((x - sunX) / (sunR * 1.2), 2)) * (ripple > 0.7 ? 1.0 : 0.25);
                c = Mix(c, sunColour, 0.5 * glint * glintFade);
            }
            uint8_t* p = &photo.rgb[(size_t(y) * width + x) * 3];
            p[0] = ToByte(c.r);
            p[1] = ToByte(c.g);
            p[2] = ToByte(c.b);
        }
    }
    return photo;
}
