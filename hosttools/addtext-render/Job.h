// One photo's way through addtext-render once the text is rendered: read
// and turn upright, compose the text, encode, write through a temporary
// file. Runs on any thread: it touches no framework object.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "imaging/jpeg/JpegWriter.h"
#include "imaging/photo/PhotoImage.h"
#include "imaging/meta/PhotoMeta.h"
#include "hosttools/support/Clock.h"

enum class OutType { Png, Jpeg };

// JPEG for a name ending in .jpg or .jpeg (any case), else PNG.
OutType TypeForName(const std::wstring& path);

// Milliseconds spent in each step, for --timings.
struct StepTimes {
    double read = 0;    // reading, decoding, turning upright
    double render = 0;  // the plug-in's RenderText and copying its image
    double compose = 0;
    double encode = 0;
    double write = 0;
};

// Reads the photo at `path` upright with its metadata on `threads`
// threads. false with `error` set when it cannot.
bool ReadPhoto(const std::wstring& path, int threads, RgbPhoto* photo, PhotoMeta* meta, StepTimes* times,
               std::string* error);

// What to write and how.
struct OutputSpec {
    std::wstring path;
    OutType type = OutType::Png;
    int quality = 92;
    int subsampling = 0;  // as Options::subsampling
    int threads = 1;
    // Keep the photo's pixel memory (for the next photo of the same
    // worker) instead of releasing it before the write.
    bool keepPixels = false;
    // When this is set to non-zero (a stopped run), the file is not
    // written: the call fails with kStoppedError instead.
    const volatile LONG* stop = nullptr;
    // A JPEG of a photo with transparency is flattened onto this.
    COLORREF background = RGB(255, 255, 255);
};

// The note, said once, that a photo with transparency goes to JPEG
// flattened onto `background`.
std::string FlattenNote(COLORREF background);

// The error of a photo whose file was not written because the run stopped.
extern const char kStoppedError[];

// The JPEG sampling for `out` of a photo with `meta`: the one asked for,
// the photo's own for keep (when it is a colour JPEG), else by the quality.
JpegSampling SamplingFor(const OutputSpec& out, const PhotoMeta& meta);

// Composes `overlay` at the anchor, encodes with the photo's profile and
// EXIF (orientation 1), and writes; a photo with transparency keeps it in
// PNG (RGBA, or grey + alpha when the file and the result are grey) and is
// flattened onto out.background for JPEG; writes `out.path` through a temporary file
// beside it. false with `error` set when it cannot; then no file is left.
bool FinishPhoto(RgbPhoto* photo, const PhotoMeta& meta, const TextOverlay& overlay, int anchorX, int anchorY,
                 const OutputSpec& out, Placement* placement, StepTimes* times, std::string* error);

// The text for a photo of `width` x `height` (upright): fills the overlay
// and the anchor; false with `failure` text set when it cannot. Called once,
// on the calling thread of StreamPhotoToJpeg.
using RenderForPhoto =
    std::function<bool(int width, int height, TextOverlay* overlay, int* anchorX, int* anchorY, std::string* error)>;

// One photo file to a JPEG file with the encoding going on beside the
// decoding: bands of rows are decoded (a JPEG's in order, turned upright
// when the photo is stored upright or mirrored; others decoded whole and
// turned), and each band is handed to the band encoder on the pool as soon
// as it is there. The text is rendered meanwhile (`render`), composed, and
// the bands it touches are encoded again. Peak memory: the photo's pixels
// once and the encoded file. false with `error` set when it cannot; then no
// file is left.
bool StreamPhotoToJpeg(const std::wstring& photo, const OutputSpec& out, const RenderForPhoto& render, PhotoMeta* meta,
                       int* width, int* height, Placement* placement, StepTimes* times, std::string* error);
