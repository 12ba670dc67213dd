#include "hosttools/addtext-render/KeepBlocks.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "imaging/file/PhotoFile.h"
#include "imaging/meta/PhotoMeta.h"

bool KeepBlocksAllowed(const Options& o, OutType type) {
    return type == OutType::Jpeg && (o.keepBlocks || SpliceByDefault(o));
}

namespace {

// The file a thread writes, kept for its next photo.
thread_local std::string t_written;

}  // namespace

bool SpliceByDefault(const Options& o) { return !o.keepBlocks && !o.reencode && !o.qualityGiven && o.subsampling == 0; }

KeptJpeg::~KeptJpeg() { GiveBackMemory(); }

void KeptJpeg::GiveBackMemory() {
    if (m_holding) {
        m_bytes.swap(m_memory->photo);
        m_holding = false;
    }
}

KeepOutcome KeptJpeg::Read(const std::wstring& path, bool spliceOnly, StepTimes* times, std::string* why,
                           std::string* error) {
    double start = NowMs();
    why->clear();
    if (m_memory && !m_holding) {
        m_bytes.swap(m_memory->photo);
        m_holding = true;
    }
    Status read = ReadWholeFile(path, &m_bytes);
    if (!read.Ok()) {
        *error = read.Message();
        return KeepOutcome::Failed;
    }
    if (!IsJpegFile(m_bytes)) {
        return KeepOutcome::FullPath;
    }
    m_meta = PhotoMeta();
    ReadPhotoMeta(m_bytes, &m_meta);
    m_composer.SetPhotoMeta(m_meta);
    std::string whyNot;
    std::string readError;
    if (!m_composer.Open(reinterpret_cast<const uint8_t*>(m_bytes.data()), m_bytes.size(), &whyNot, &readError)) {
        // A file the library refuses is refused by the full way in its words.
        if (!whyNot.empty() && !spliceOnly) {
            *why = whyNot + ", so it is decoded and encoded anew";
        }
        return KeepOutcome::FullPath;
    }
    // By default only a photo whose coded data can be spliced keeps its
    // blocks: writing them all again is no faster than the full way.
    if (spliceOnly && m_meta.orientation != 1) {
        return KeepOutcome::FullPath;
    }
    // A photo stored on its side is turned upright in its blocks where they
    // are whole.
    if (m_meta.orientation != 1 && !m_composer.TurnUpright(m_meta.orientation, &whyNot, &readError)) {
        if (!whyNot.empty()) {
            *why = whyNot + ", so it is decoded, turned and encoded anew";
        }
        return KeepOutcome::FullPath;
    }
    // A baseline photo whose data can be walked keeps even its coded bits:
    // only the MCUs the text touches are coded again (Finish).
    m_spliceWhyNot.clear();
    m_spliced = false;
    m_splice = false;
    if (m_meta.orientation == 1 && m_composer.TurnedFrom() == 1) {
        SpliceOutcome prepared = m_composer.PrepareSplice(&m_spliceWhyNot, &readError);
        if (prepared == SpliceOutcome::Failed) {
            *error = readError;
            return KeepOutcome::Failed;
        }
        m_splice = prepared == SpliceOutcome::Written;
    }
    if (spliceOnly && !m_splice) {
        return KeepOutcome::FullPath;
    }
    if (m_splice) {
        times->read += NowMs() - start;
        return KeepOutcome::Ready;
    }
    if (!m_composer.ReadCoefficients(&readError) || m_composer.WarningCount() > 0) {
        if (readError.empty()) {
            *why = "its data is damaged, so it is decoded (with the library's warnings) and encoded anew";
        }
        return KeepOutcome::FullPath;
    }
    times->read += NowMs() - start;
    return KeepOutcome::Ready;
}

bool KeptJpeg::Finish(const TextOverlay& overlay, int anchorX, int anchorY, const OutputSpec& out, Placement* placement,
                      StepTimes* times, std::string* error) {
    double t0 = NowMs();
    std::string file;
    double t1 = t0;
    if (m_splice) {
        SpliceResult splice;
        if (m_memory) {
            splice.file.swap(t_written);
        }
        SpliceOutcome outcome = m_composer.Splice(overlay, anchorX, anchorY, placement, &splice);
        t1 = NowMs();
        if (m_memory && outcome != SpliceOutcome::Written) {
            t_written.swap(splice.file);
        }
        if (outcome == SpliceOutcome::Failed) {
            *error = "cannot write the photo's blocks: " + splice.error;
            return false;
        }
        if (outcome == SpliceOutcome::Written) {
            file.swap(splice.file);
            m_spliced = true;
            m_mcusRecoded = splice.mcusRecoded;
            m_mcusWalked = splice.mcusWalked;
            m_mcusTotal = splice.mcusTotal;
        } else {
            // The blocks are all written again, as for a photo that cannot
            // be spliced.
            m_spliceWhyNot = splice.whyNot;
            std::string readError;
            if (!m_composer.ReadCoefficients(&readError) || m_composer.WarningCount() > 0) {
                *error = "cannot read the photo's blocks: " +
                         (readError.empty() ? std::string("its data is damaged") : readError);
                return false;
            }
        }
    }
    if (!m_spliced) {
        bool composed = m_composer.Compose(overlay, anchorX, anchorY, placement, error);
        t1 = NowMs();
        file = composed ? m_composer.Write(out.threads, error) : std::string();
        if (file.empty() && m_composer.Uncodable()) {
            // No baseline file holds these blocks: the photo is decoded
            // (as the library reads it) and encoded anew, in its sampling.
            m_decodedAnew = true;
            error->clear();
            RgbPhoto photo;
            PhotoMeta meta;
            Status read = DecodePhoto(m_bytes, &photo, &meta);
            if (read.Ok() &&
                !OrientUpright(&photo.rgb, &photo.width, &photo.height, 3, meta.orientation, out.threads)) {
                read = Status::NoMemory("not enough memory to turn the picture upright");
            }
            if (!read.Ok()) {
                *error = read.Message();
                return false;
            }
            OutputSpec anew = out;
            if (anew.subsampling == 0) {
                anew.subsampling = kKeepSubsampling;
            }
            return FinishPhoto(&photo, meta, overlay, anchorX, anchorY, anew, placement, times, error);
        }
    }
    double t2 = NowMs();
    times->compose += t1 - t0;
    times->encode += t2 - t1;
    if (file.empty()) {
        *error = "cannot write the photo's blocks: " + *error;
        return false;
    }
    if (m_memory) {
        GiveBackMemory();
    } else {
        std::string().swap(m_bytes);
    }
    if (out.stop && *out.stop) {
        *error = kStoppedError;
        return false;
    }
    std::vector<const std::string*> parts{&file};
    Status written = WriteFileReplacing(out.path, parts);
    if (m_memory) {
        file.swap(t_written);
    }
    times->write += NowMs() - t2;
    if (!written.Ok()) {
        *error = "cannot write '" + ToUtf8(out.path) + "': " + written.Message();
    }
    return written.Ok();
}

std::string KeptJpeg::Report() const {
    if (m_decodedAnew) {
        return "decoded and encoded anew (its blocks hold a value a baseline JPEG cannot code)";
    }
    if (m_spliced) {
        char spliced[240];
        snprintf(spliced, sizeof(spliced),
                 "the photo's own blocks kept, spliced: %lld of %lld MCUs coded again with its Huffman tables (%lld "
                 "blocks changed), %lld walked and the rest of its coded data copied as it was",
                 static_cast<long long>(m_mcusRecoded), static_cast<long long>(m_mcusTotal),
                 static_cast<long long>(m_composer.BlocksChanged()), static_cast<long long>(m_mcusWalked));
        return spliced;
    }
    std::string notSpliced = m_spliceWhyNot.empty() ? std::string() : " (not spliced: " + m_spliceWhyNot + ")";
    return ReportWritten() + notSpliced;
}

std::string KeptJpeg::ReportWritten() const {
    char line[160];
    snprintf(
        line, sizeof(line), "the photo's own blocks kept, %lld of %lld written again (%.2f%%), %s",
        static_cast<long long>(m_composer.BlocksChanged()), static_cast<long long>(m_composer.BlocksTotal()),
        m_composer.BlocksTotal() ? 100.0 * double(m_composer.BlocksChanged()) / double(m_composer.BlocksTotal()) : 0.0,
        m_composer.Progressive() ? "progressive, written baseline" : "baseline");
    std::string turned = m_composer.TurnedFrom() == 1 ? std::string()
                                                      : ", turned upright from EXIF orientation " +
                                                            std::to_string(m_composer.TurnedFrom()) + " without loss";
    switch (m_composer.Tables()) {
        case JpegBlockComposer::HuffmanTables::ThePhotosAc:
            return std::string(line) + turned + ", the photo's AC Huffman tables, DC tables made for the file";
        case JpegBlockComposer::HuffmanTables::MadeForTheFile:
            return std::string(line) + turned + ", Huffman tables made for the file";
        default:
            return std::string(line) + turned +
                   ", Huffman tables made for the file (the photo's lack a code the text needs)";
    }
}

KeepOutcome KeepBatchRead(const std::wstring& input, bool spliceOnly, KeptJpeg* keep,
                          const std::function<void(const std::string&)>& note, StepTimes* times, std::string* error) {
    std::string why;
    KeepOutcome outcome = keep->Read(input, spliceOnly, times, &why, error);
    if (outcome == KeepOutcome::Failed) {
        *error = "cannot read: " + *error;
        return outcome;
    }
    if (!why.empty()) {
        note("addtext-render: note: " + ToUtf8(input) + ": " + why);
    }
    if (outcome != KeepOutcome::Ready) {
        return outcome;
    }
    for (const std::string& w : keep->Meta().warnings) {
        note("addtext-render: warning: " + ToUtf8(input) + ": " + w);
    }
    return outcome;
}

KeepOutcome KeepBatchFinish(KeptJpeg* keep, const std::wstring& output, const PlaceText& place,
                            const volatile LONG* stop, StepTimes* times, std::string* error) {
    POINT at = {};
    const TextOverlay* text = place(keep->Width(), keep->Height(), &at, error);
    if (!text) {
        return error->empty() ? KeepOutcome::Ready : KeepOutcome::Failed;
    }
    OutputSpec out;
    out.path = output;
    out.type = OutType::Jpeg;
    out.threads = 1;
    out.stop = stop;
    Placement placement = {};
    if (!keep->Finish(*text, at.x, at.y, out, &placement, times, error)) {
        return KeepOutcome::Failed;
    }
    return keep->DecodedAnew() ? KeepOutcome::FullPath : KeepOutcome::Ready;
}

void AppendKeptCount(char* line, size_t size, long kept) {
    size_t used = strlen(line);
    if (kept > 0 && used < size) {
        snprintf(line + used, size - used, ", %ld with their own blocks", kept);
    }
}
