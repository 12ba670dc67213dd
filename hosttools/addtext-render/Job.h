// One photo's way through addtext-render once the text is rendered: read
// and turn upright, compose the text, encode, write through a temporary
// file. Runs on any thread: it touches no framework object.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "hosttools/addtext-render/Options.h"
#include "hosttools/addtext-render/OutputNames.h"
#include "hosttools/addtext-render/PhotoLimits.h"
#include "hosttools/support/Clock.h"
#include "imaging/core/Status.h"
#include "imaging/jpeg/JpegWriter.h"
#include "imaging/meta/PhotoMeta.h"
#include "imaging/photo/PhotoImage.h"

// Milliseconds spent in each step, for --timings.
struct StepTimes {
    double read = 0;    // reading, decoding, turning upright
    double render = 0;  // the plug-in's RenderText and copying its image
    double compose = 0;
    double encode = 0;
    double write = 0;
};

// Called with the photo's shape once its file is read, before it is
// decoded: a failure stops the read (a batch takes its share of memory
// here, and may wait for it).
using BeforeDecode = std::function<Status(const PhotoShape& shape)>;

// Reads the photo at `path` upright with its metadata on `threads`
// threads; refused before it is decoded when `way` needs more memory than
// the program has (CheckPhotoFits).
Status ReadPhoto(const std::wstring& path, PhotoWay way, int threads, RgbPhoto* photo, PhotoMeta* meta,
                 StepTimes* times, const BeforeDecode& beforeDecode = BeforeDecode());

// What a way out changed in a photo's picture, told to the photographer.
enum class PhotoChange {
    MadeColour,    // a grey photo made colour by a coloured text
    DepthReduced,  // a 16-bit photo written at 8 bits (JPEG)
};

// The words for a change: "<what happened>: <what was written>".
std::string PhotoChangeNote(PhotoChange change);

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
    // written: the call fails with a Stopped status instead.
    const std::atomic<int>* stop = nullptr;
    // A JPEG of a photo with transparency is flattened onto this.
    COLORREF background = RGB(255, 255, 255);
    // The text's colours are numbers in the photo's own space (--color-space
    // photo), not sRGB to be converted into it.
    bool textColoursAsGiven = false;
    // Told each change the way out makes to the picture, once a photo;
    // may be empty.
    std::function<void(PhotoChange)> changed;
};

// The output `path` as the command line asks for it, encoded on `threads`
// threads, not written once `stop` is set.
OutputSpec OutputFor(const Options& o, const std::wstring& path, int threads, const std::atomic<int>* stop);

// The last step of every way out: nothing is written once out.stop is set
// (a Stopped status); else `parts`, one after the other, go to out.path
// through a temporary file beside it, and the time is added to the write.
Status WriteOutput(const OutputSpec& out, const std::vector<const std::string*>& parts, StepTimes* times);

// The text for a photo with `meta`, its colours in the photo's own space
// (TextColoursForPhoto) unless out.textColoursAsGiven: `*text` is
// `overlay` or `*converted`.
Status TextForPhoto(const TextOverlay& overlay, const PhotoMeta& meta, const OutputSpec& out, TextOverlay* converted,
                    const TextOverlay** text);

// Says the photo's notes on its colours and its metadata warnings through
// `say`, one line each ("addtext-render: note: <photoName>: ..." and
// "addtext-render: warning: <photoName>: ..."), with the note on an EXIF
// block that does not parse for a PNG output.
void SayMetaWarnings(const PhotoMeta& meta, OutType out, const std::string& photoName,
                     const std::function<void(const std::string&)>& say);

// The note, said once, that a photo with transparency goes to JPEG
// flattened onto `background`.
std::string FlattenNote(COLORREF background);

// The JPEG sampling for `out` of a photo with `meta`: the one asked for,
// the photo's own for keep (when it is a colour JPEG), else by the quality.
JpegSampling SamplingFor(const OutputSpec& out, const PhotoMeta& meta);

// Whether the picture written from `photo` with `overlay` is grey: the
// file was grey, the text visible on it is grey and, for a JPEG of a photo
// with transparency, the background it is flattened onto is grey.
bool StaysGrey(const RgbPhoto& photo, const TextOverlay& overlay, int anchorX, int anchorY, const OutputSpec& out);

// Composes `overlay` at the anchor, encodes with the photo's profile and
// EXIF (orientation 1), and writes; a photo with transparency keeps it in
// PNG (RGBA, or grey + alpha) and is flattened onto out.background for
// JPEG. A grey photo is written grey (L, LA, a grey JPEG, with its grey
// profile) while the result is grey (StaysGrey), else as RGB (told as
// MadeColour). A 16-bit photo (read with keepDepth) is composed and
// written at 16 bits in PNG; JPEG takes 8 bits (told as DepthReduced).
// Writes `out.path` through a temporary file beside it (WriteOutput). When
// it fails no file is left.
Status FinishPhoto(RgbPhoto* photo, const PhotoMeta& meta, const TextOverlay& overlay, int anchorX, int anchorY,
                   const OutputSpec& out, Placement* placement, StepTimes* times);

// The text for a photo of `width` x `height` (upright): fills the overlay
// and the anchor. Called once, on the calling thread of StreamPhotoToJpeg.
using RenderForPhoto = std::function<Status(int width, int height, TextOverlay* overlay, int* anchorX, int* anchorY)>;

// One photo file to a JPEG file with the encoding going on beside the
// decoding: bands of rows are decoded (a JPEG's in order, turned upright
// when the photo is stored upright or mirrored; others decoded whole and
// turned), and each band is handed to the band encoder on the pool as soon
// as it is there. The text is rendered meanwhile (`render`), composed, and
// the bands it touches are encoded again. Peak memory: the photo's pixels
// once and the encoded file. A failure of `render` is returned as it
// was; one of the encoding or the write names the file written
// ("cannot write 'x.jpg': ..."); when it fails no file is left. `failedAt`
// says which step failed.
enum class StreamStep { Read, Render, Write };
Status StreamPhotoToJpeg(const std::wstring& photo, const OutputSpec& out, const RenderForPhoto& render,
                         PhotoMeta* meta, int* width, int* height, Placement* placement, StepTimes* times,
                         StreamStep* failedAt);
