// A JPEG photo written as JPEG with --keep-blocks keeps its own blocks: the
// text goes into the coefficients of the blocks it touches and every other
// block is written as it was (JpegLossless.h). A photo this cannot be done
// for takes the full way (decode, compose, encode), and the reason is said
// once.
#pragma once

#include <stdint.h>

#include <windows.h>

#include <functional>
#include <string>

#include "hosttools/addtext-render/Job.h"
#include "hosttools/addtext-render/Options.h"
#include "imaging/jpeg/JpegLossless.h"
#include "imaging/meta/PhotoMeta.h"

// Whether the command line lets a JPEG photo keep its blocks for an output
// of `type`: JPEG out and --keep-blocks (which refuses --quality and
// another sampling).
bool KeepBlocksAllowed(const Options& o, OutType type);
// Whether the photo keeps its blocks only when its coded data can be
// spliced (no --keep-blocks, --reencode, --quality or --subsampling): the
// default for a JPEG photo to JPEG; others take the full way unsaid.
bool SpliceByDefault(const Options& o);

enum class KeepOutcome {
    Ready,     // read; Finish writes it
    FullPath,  // take the full way; the reason (if one is worth saying) is in `why`
    Failed,    // cannot read the file at all
};

// Memory a batch keeps from photo to photo for a photo's file, some MB.
// Released and taken again for every photo, it would make the threads
// queue for the address space's lock on every page of it. (The file
// written goes from photo to photo on each thread.)
struct KeepMemory {
    std::string photo;
};

class KeptJpeg {
public:
    // With `memory` the photo is read into it, and it is handed back when
    // this is destroyed; the file is written from the memory this thread
    // wrote its last photo from.
    explicit KeptJpeg(KeepMemory* memory = nullptr) : m_memory(memory) {}
    ~KeptJpeg();
    KeptJpeg(const KeptJpeg&) = delete;
    KeptJpeg& operator=(const KeptJpeg&) = delete;

    // Reads the file and the photo's coefficients. A PNG photo gives
    // FullPath with no reason; a JPEG of another orientation or kind, or a
    // damaged one, gives FullPath with the reason (the full way then reads
    // it with its own words on what is wrong).
    // With `spliceOnly` a photo that cannot be spliced gives FullPath with
    // no reason.
    KeepOutcome Read(const std::wstring& path, bool spliceOnly, StepTimes* times, std::string* why, std::string* error);
    int Width() const { return m_composer.Width(); }
    int Height() const { return m_composer.Height(); }
    // The photo's metadata as read (its warnings included).
    const PhotoMeta& Meta() const { return m_meta; }

    // Composes the text into the blocks it touches and writes `out.path`
    // through a temporary file. false with `error` set; then no file is left
    // (kStoppedError when out.stop was set before the write began).
    bool Finish(const TextOverlay& overlay, int anchorX, int anchorY, const OutputSpec& out, Placement* placement,
                StepTimes* times, std::string* error);

    // What was done, for --timings: the blocks written again of all.
    std::string Report() const;

    // The memory the photo holds once read, about: its file, the markers
    // kept twice (by the library and to be written again) and the
    // library's state.
    size_t HeldBytes() const { return m_bytes.capacity() + 2 * m_composer.MarkerBytes() + (size_t(64) << 10); }

    // Whether the photo's coded data was spliced (only the MCUs under the
    // text coded again) rather than all its blocks written again.
    bool Spliced() const { return m_spliced; }

    // Whether Finish wrote the photo decoded and encoded anew, as its
    // blocks hold a value a baseline JPEG cannot code.
    bool DecodedAnew() const { return m_decodedAnew; }

private:
    std::string ReportWritten() const;

    // The photo's file to `m_memory`, once; the composer is used no more
    // after.
    void GiveBackMemory();

    KeepMemory* m_memory;
    bool m_holding = false;  // m_bytes holds m_memory's memory
    std::string m_bytes;
    bool m_splice = false;   // Read found the photo can be spliced
    bool m_spliced = false;  // Finish spliced it
    bool m_decodedAnew = false;
    std::string m_spliceWhyNot;
    int64_t m_mcusRecoded = 0;
    int64_t m_mcusWalked = 0;
    int64_t m_mcusTotal = 0;
    PhotoMeta m_meta;
    JpegBlockComposer m_composer;
};

// Where a batch's text goes on a photo of `width` x `height`: the text and
// its anchor, or null when the text failed (`error` empty: the batch fails
// as a whole) or would not touch the photo (`error` set).
using PlaceText = std::function<const TextOverlay*(int width, int height, POINT* at, std::string* error)>;

// One photo of a batch in two steps, so that it can be read before the
// batch's text is rendered. KeepBatchRead reads its blocks into `keep`:
// Ready when KeepBatchFinish can write it; FullPath when the photo takes
// the full way, its reason said through `note`; Failed with `error` set.
KeepOutcome KeepBatchRead(const std::wstring& input, bool spliceOnly, KeptJpeg* keep,
                          const std::function<void(const std::string&)>& note, StepTimes* times, std::string* error);
// Places the text (`place`) and writes `output`. Ready when written (or
// when the text failed: nothing is written then); FullPath when written,
// but decoded and encoded anew (DecodedAnew); Failed with `error` set
// (kStoppedError when `stop` was set before the write).
KeepOutcome KeepBatchFinish(KeptJpeg* keep, const std::wstring& output, const PlaceText& place,
                            const volatile LONG* stop, StepTimes* times, std::string* error);

// Appends ", N with their own blocks" to a progress line when N > 0.
void AppendKeptCount(char* line, size_t size, long kept);
