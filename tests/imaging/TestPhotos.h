// Photos made for the photo library's native tests and fuzz targets: the
// sample landscape written in the JPEG and PNG kinds the library meets
// (baseline at each sampling, with tables made for the photo, grey,
// progressive, arithmetic-coded, with restart markers every MCU row or
// every few MCUs; PNG grey, RGB, RGBA, at 8 and 16 bits; with EXIF, a
// profile and XMP), a text overlay, and the checks the fuzz targets hold a
// written file to.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "imaging/photo/PhotoImage.h"

struct TestPhoto {
    std::string name;   // a file name with its extension
    std::string bytes;  // the file
};

// Every kind, small (at most 96x64) so a fuzz run goes through many.
std::vector<TestPhoto> MakeTestPhotos();

// The samples of the 16-bit test PNGs: width x height pixels of
// `channels` samples, each two bytes, most significant first.
std::vector<uint8_t> DeepSamples(int width, int height, int channels);

// How libjpeg itself writes a test photo: quality, the sampling of luma
// over chroma, grey (one plane), progressive, arithmetic coded, Huffman
// tables made for the photo, a restart marker after every `restartMcus`
// MCUs (or, when that is 0, every `restartRows` MCU rows; 0 for none), and
// the APPn segments of `meta` (EXIF, profile).
struct LibjpegSettings {
    int quality = 90;
    int h = 2;
    int v = 2;
    bool grey = false;
    bool progressive = false;
    bool arithmetic = false;
    bool optimise = false;
    int restartMcus = 0;
    int restartRows = 0;
    const PhotoMeta* meta = nullptr;
};
std::string LibjpegFileWith(const RgbPhoto& photo, const LibjpegSettings& settings);

// A JPEG of `photo` written by libjpeg itself: `progressive`, `arithmetic`,
// a restart interval in MCU rows (0 for none), the sampling of luma over
// chroma, and the APPn segments of `meta` (EXIF, profile).
std::string LibjpegFile(const RgbPhoto& photo, int quality, bool progressive, bool arithmetic, int restartRows,
                        int h, int v, const PhotoMeta* meta);

// A baseline JPEG of `photo` written by libjpeg with a restart marker
// after every `restartMcus` MCUs (or, when that is 0, every `restartRows`
// MCU rows), sampled h x v, or grey (one plane).
std::string LibjpegRestartFile(const RgbPhoto& photo, int quality, int restartMcus, int restartRows, int h, int v,
                               bool grey);

// A baseline JPEG of `photo` with Huffman tables libjpeg made for it
// (optimize_coding), at `quality` and the sampling h x v.
std::string LibjpegOptimisedFile(const RgbPhoto& photo, int quality, int h, int v);

// A text overlay of width x height: an opaque bar with a soft edge, and a
// transparent margin, placed at `rect` from the anchor.
TextOverlay MakeOverlay(int width, int height, PhotoRect rect);

// The overlay the fuzz targets compose: 30x14 at (-4, -3) from the anchor.
TextOverlay FuzzOverlay();

class JpegBlockComposer;
// Opens `composer` on `jpeg` (which must stay put) for a fuzz target:
// false when the header is refused or the picture is over 512x512 pixels
// (a big one only slows the run down).
bool OpenSmallJpeg(const std::string& jpeg, JpegBlockComposer* composer);

// The file read by libjpeg to its end: true when it reads with no warning
// and no error; `why` says what went wrong otherwise.
bool DecodesCleanly(const std::string& jpeg, std::string* why);

// The quantised coefficients of every block of every plane, as libjpeg
// reads them (plane by plane, row by row); false when it cannot read them
// or warns.
struct PlaneBlocks {
    int widthInBlocks = 0;
    int heightInBlocks = 0;
    int h = 1;  // sampling factors
    int v = 1;
    std::vector<int16_t> coef;  // 64 a block, natural order
};
bool ReadBlocks(const std::string& jpeg, std::vector<PlaneBlocks>* planes, int* maxH, int* maxV);

// What is wrong with `written`, the photo's file with `overlay` composed
// at the anchor by keeping blocks, when the photo itself decodes cleanly:
// it must decode with no warning too, and
// every block away from the text (more than an MCU from a visible pixel)
// must hold the photo's own coefficients. Empty when all is right or the
// photo is damaged (what is written of a damaged photo is the readers'
// refusal to make, not a comparison's).
std::string KeptBlocksDiffer(const std::string& photo, const std::string& written, const TextOverlay& overlay,
                             int anchorX, int anchorY);

// Writes each test photo into `folder` (which must exist); false when a
// file cannot be written.
bool WriteCorpus(const std::string& folder);
