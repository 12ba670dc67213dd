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
#include "hosttools/addtext-render/PhotoMemory.h"
#include "imaging/core/Status.h"
#include "imaging/jpeg/JpegLossless.h"
#include "imaging/meta/PhotoMeta.h"

// Whether the command line lets a JPEG photo keep its blocks for an output
// of `type`: JPEG out and --keep-blocks (which refuses --quality and
// another sampling).
bool KeepBlocksAllowed(const Options& o, OutType type);
// Whether a JPEG photo to JPEG keeps its blocks only where that is faster
// than the full way (no --keep-blocks, --reencode, --quality or
// --subsampling): the default. Those are the photos whose coded data can
// be spliced, and the progressive and arithmetic-coded ones upright as
// stored, whose coefficients are most of what the full way decodes; the
// others take the full way unsaid.
bool KeepBlocksByDefault(const Options& o);

class KeptJpeg {
public:
    // With `memory` (a batch's, PhotoMemory.h) the photo's file is read
    // into it and kept there for the next photos; without, this holds its
    // own and releases it before the write.
    explicit KeptJpeg(PhotoMemory* memory = nullptr)
        : m_memory(memory ? memory : &m_own), m_keepMemory(memory != nullptr) {}
    KeptJpeg(const KeptJpeg&) = delete;
    KeptJpeg& operator=(const KeptJpeg&) = delete;

    // Reads the file and the photo's coefficients: success when Finish can
    // write it. NotSuited when it takes the full way: a PNG photo with no
    // reason; a JPEG of another orientation or kind, or a damaged one, with
    // the reason (the full way then reads it with its own words on what is
    // wrong); `byDefault` (KeepBlocksByDefault) a photo that keeps its
    // blocks only where that is faster, and any other with no reason.
    // Another failure when the file cannot be read.
    Status Read(const std::wstring& path, bool byDefault, StepTimes* times);
    int Width() const { return m_composer.Width(); }
    int Height() const { return m_composer.Height(); }
    // The photo's metadata as read (its warnings included).
    const PhotoMeta& Meta() const { return m_meta; }
    // Whether the photo's file fitted into memory an earlier photo left.
    bool ReadIntoKeptMemory() const { return m_readIntoKept; }

    // Composes the text into the blocks it touches and writes `out.path`
    // through a temporary file (WriteOutput: a Stopped status when out.stop
    // was set before the write began); blocks no baseline table codes, and
    // a grey photo a coloured text makes colour, are written the full way
    // instead (DecodedAnew). The file is made in
    // `worker`'s memory when given (a batch's worker, kept for its next
    // photo). When it fails no file is left.
    Status Finish(const TextOverlay& overlay, int anchorX, int anchorY, const OutputSpec& out, Placement* placement,
                  StepTimes* times, WorkerMemory* worker = nullptr);

    // What was done, for --timings: the blocks written again of all.
    std::string Report() const;

    // The memory the photo holds once read, about: its file, the markers
    // kept twice (by the library and to be written again), the
    // coefficients when they were read and the library's state.
    size_t HeldBytes() const {
        return m_memory->file.capacity() + 2 * m_composer.MarkerBytes() + m_composer.CoefficientBytes() +
               (size_t(64) << 10);
    }

    // Whether the photo's coded data was spliced (only the MCUs under the
    // text coded again) rather than all its blocks written again.
    bool Spliced() const { return m_spliced; }

    // Whether Finish wrote the photo decoded and encoded anew, as its
    // blocks hold a value a baseline JPEG cannot code or a coloured text
    // made a grey photo colour.
    bool DecodedAnew() const { return m_decodedAnew; }

private:
    std::string ReportWritten() const;
    // Finish by the full way: the photo decoded, composed and encoded
    // anew, `why` said by Report.
    Status FinishAnew(const TextOverlay& overlay, int anchorX, int anchorY, const OutputSpec& out,
                      Placement* placement, StepTimes* times, const char* why);

    PhotoMemory m_own;
    WorkerMemory m_ownWorker;
    PhotoMemory* m_memory;  // m_own, or the batch's
    bool m_keepMemory;      // the memory is the batch's: kept after the write
    bool m_readIntoKept = false;
    bool m_splice = false;   // Read found the photo can be spliced
    bool m_spliced = false;  // Finish spliced it
    bool m_decodedAnew = false;
    std::string m_anewWhy;  // why, when decoded anew
    std::string m_spliceWhyNot;
    int64_t m_mcusRecoded = 0;
    int64_t m_mcusWalked = 0;
    int64_t m_mcusTotal = 0;
    int64_t m_blocksApproximated = 0;  // of the spliced blocks, coded with the nearest values its tables code
    PhotoMeta m_meta;
    JpegBlockComposer m_composer;
};

// Where a batch's text goes on a photo of `width` x `height`: the text and
// its anchor, or why it cannot be placed (the batch's text failed, or the
// text would not touch the photo).
using PlaceText = std::function<Status(int width, int height, const TextOverlay** text, POINT* at)>;

// One photo of a batch in two steps, so that it can be read before the
// batch's text is rendered. KeepBatchRead reads its blocks into `keep`
// (KeptJpeg::Read), saying through `note` why it takes the full way and the
// photo's metadata warnings; a file that cannot be read fails with
// "cannot read: " and the reason.
Status KeepBatchRead(const std::wstring& input, bool byDefault, KeptJpeg* keep,
                     const std::function<void(const std::string&)>& note, StepTimes* times);
// Places the text (`place`) and writes `out`, the file made in `worker`'s
// memory (or the photo decoded and encoded anew: DecodedAnew); a failure
// of `place` is returned as it was, and nothing is written then.
Status KeepBatchFinish(KeptJpeg* keep, const OutputSpec& out, const PlaceText& place, WorkerMemory* worker,
                       StepTimes* times);

// Appends ", N with their own blocks" to a progress line when N > 0.
void AppendKeptCount(char* line, size_t size, long kept);
