// Photos for host programs: reading PNG and JPEG, the project's generated
// sample photo, composing a rendered text image onto a photo, and writing
// PNG files so that a failed write never leaves a half-written file.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "qel.h"

// An 8-bit RGB picture, rows top first, 3 bytes per pixel (r, g, b).
struct RgbPhoto {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// Reads a PNG or JPEG file. On failure `error` names the problem.
bool LoadPhoto(const std::wstring& path, RgbPhoto* photo, std::string* error);

// The project's sample photo: a generated evening landscape (sky, sun,
// clouds, mountains, hills, a lake), the same pixels on every run.
RgbPhoto MakeSamplePhoto(int width, int height);

// Where a composed text image landed on the photo.
struct Placement {
    RECT onPhoto;  // the image's pixels in photo coordinates (may reach outside)
    RECT rect;     // the image's rectangle, relative to the anchor
    int width;
    int height;
};

// Composes a framework image (24- or 8-bit, with its alpha plane and
// opacity) onto `photo`: its top-left pixel goes to the anchor plus the
// top-left of the image's rectangle; pixels outside the photo are dropped.
// false when `image` is not an image.
bool ComposeOnto(RgbPhoto* photo, FwHandle image, int anchorX, int anchorY, Placement* placement);

// PNG bytes of 8-bit pixels with 1 to 4 channels; empty on failure.
std::string EncodePng(const uint8_t* pixels, int width, int height, int channels);

// The image with its alpha plane as RGBA (or grey + alpha) PNG bytes.
std::string EncodeImagePng(FwHandle image);

// Writes `bytes` to a temporary file beside `path`, then moves it over
// `path`. On failure nothing is left behind and `error` names the problem.
bool WriteFileReplacing(const std::wstring& path, const std::string& bytes, std::string* error);

// UTF-16 to UTF-8 and back, for messages and arguments.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);
