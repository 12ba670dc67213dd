#include "hosttools/addtext-render/KeepBlocks.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "imaging/file/PhotoFile.h"
#include "imaging/meta/PhotoMeta.h"

bool KeepBlocksAllowed(const Options& o, OutType type) {
    return type == OutType::Jpeg && (o.keepBlocks || KeepBlocksByDefault(o));
}

bool KeepBlocksByDefault(const Options& o) { return !o.keepBlocks && !o.reencode && !o.qualityGiven && o.subsampling == 0; }

Status KeptJpeg::Read(const std::wstring& path, bool byDefault, StepTimes* times) {
    double start = NowMs();
    std::string& bytes = m_memory->file;
    size_t had = bytes.capacity();
    Status read = ReadWholeFile(path, &bytes);
    if (!read.Ok()) {
        return read;
    }
    m_readIntoKept = had > 0 && bytes.capacity() == had;
    if (!IsJpegFile(bytes)) {
        return Status::NotSuited(std::string());
    }
    m_meta = PhotoMeta();
    ReadPhotoMeta(bytes, &m_meta);
    m_composer.SetPhotoMeta(m_meta);
    m_composer.SetCoefficientStore(&m_memory->coefficients);
    Status opened = m_composer.Open(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!opened.Ok()) {
        // A file the library refuses is refused by the full way in its words.
        bool say = opened.Kind() == StatusKind::NotSuited && !opened.Message().empty() && !byDefault;
        return Status::NotSuited(say ? opened.Message() + ", so it is decoded and encoded anew" : std::string());
    }
    // By default a photo on its side takes the full way: turning its
    // blocks costs another read and write of them all.
    if (byDefault && m_meta.orientation != 1) {
        return Status::NotSuited(std::string());
    }
    // A photo stored on its side is turned upright in its blocks where they
    // are whole.
    Status turned = m_meta.orientation != 1 ? m_composer.TurnUpright(m_meta.orientation) : Status();
    if (!turned.Ok()) {
        bool say = turned.Kind() == StatusKind::NotSuited && !turned.Message().empty();
        return Status::NotSuited(say ? turned.Message() + ", so it is decoded, turned and encoded anew"
                                     : std::string());
    }
    // A baseline photo whose data can be walked keeps even its coded bits:
    // only the MCUs the text touches are coded again (Finish).
    m_spliceWhyNot.clear();
    m_spliced = false;
    m_splice = false;
    if (m_meta.orientation == 1 && m_composer.TurnedFrom() == 1) {
        Status prepared = m_composer.PrepareSplice();
        if (prepared.Kind() == StatusKind::NotSuited) {
            m_spliceWhyNot = prepared.Message();
        } else if (!prepared.Ok()) {
            return Status::Refused(prepared.Message());
        }
        m_splice = prepared.Ok();
    }
    // Writing all blocks again is faster than the full way only where
    // reading the coefficients is most of the full way's decode: for
    // progressive and arithmetic-coded data, whose entropy decoding costs
    // more than the transforms and colour conversion the full way adds.
    // A baseline photo that cannot be spliced decodes fast enough for
    // the full way, whose encode overlaps its decode, to be the faster.
    if (byDefault && !m_splice && !m_composer.Progressive() && !m_composer.Arithmetic()) {
        return Status::NotSuited(std::string());
    }
    if (m_splice) {
        times->read += NowMs() - start;
        return Status();
    }
    Status coefficients = m_composer.ReadCoefficients();
    if (!coefficients.Ok() || m_composer.WarningCount() > 0) {
        // By default the full way reads a damaged photo with the library's
        // own words, as it does every photo that does not keep its blocks.
        return Status::NotSuited(
            coefficients.Message().empty() && !byDefault
                ? "its data is damaged, so it is decoded (with the library's warnings) and encoded anew"
                : std::string());
    }
    times->read += NowMs() - start;
    return Status();
}

Status KeptJpeg::Finish(const TextOverlay& overlay, int anchorX, int anchorY, const OutputSpec& out,
                        Placement* placement, StepTimes* times, WorkerMemory* worker) {
    // A grey photo's one plane holds a grey text only: a coloured text
    // makes the picture colour, so it is decoded and written in colour.
    if (m_composer.Grey() && !OverlayIsGrey(overlay, anchorX, anchorY, Width(), Height())) {
        return FinishAnew(overlay, anchorX, anchorY, out, placement, times, "the text on the grey photo has colour");
    }
    double t0 = NowMs();
    TextOverlay converted;
    const TextOverlay* text = nullptr;
    Status coloured = TextForPhoto(overlay, m_meta, out, &converted, &text);
    if (!coloured.Ok()) {
        return coloured;
    }
    // The file is made in the memory kept for it.
    std::string& file = (worker ? worker : &m_ownWorker)->written;
    double t1 = t0;
    if (m_splice) {
        SpliceResult splice;
        splice.file.swap(file);
        Status outcome = m_composer.Splice(*text, anchorX, anchorY, placement, &splice);
        t1 = NowMs();
        file.swap(splice.file);
        if (!outcome.Ok() && outcome.Kind() != StatusKind::NotSuited) {
            return Status::Refused("cannot write the photo's blocks: " + outcome.Message());
        }
        if (outcome.Ok()) {
            m_spliced = true;
            m_mcusRecoded = splice.mcusRecoded;
            m_mcusWalked = splice.mcusWalked;
            m_mcusTotal = splice.mcusTotal;
            m_blocksApproximated = splice.blocksApproximated;
        } else {
            // The blocks are all written again, as for a photo that cannot
            // be spliced.
            m_spliceWhyNot = outcome.Message();
            Status coefficients = m_composer.ReadCoefficients();
            if (!coefficients.Ok() || m_composer.WarningCount() > 0) {
                return Status::Refused("cannot read the photo's blocks: " + (coefficients.Message().empty()
                                                                                 ? std::string("its data is damaged")
                                                                                 : coefficients.Message()));
            }
        }
    }
    if (!m_spliced) {
        Status written = m_composer.Compose(*text, anchorX, anchorY, placement);
        t1 = NowMs();
        if (written.Ok()) {
            written = m_composer.Write(out.threads, &file);
        } else {
            file.clear();
        }
        if (!written.Ok() && m_composer.Uncodable()) {
            // No baseline file holds these blocks.
            return FinishAnew(overlay, anchorX, anchorY, out, placement, times,
                              "its blocks hold a value a baseline JPEG cannot code");
        }
        if (!written.Ok()) {
            times->compose += t1 - t0;
            times->encode += NowMs() - t1;
            return Status::Refused("cannot write the photo's blocks: " + written.Message());
        }
    }
    double t2 = NowMs();
    times->compose += t1 - t0;
    times->encode += t2 - t1;
    // One photo alone needs its file no more: released before the write.
    if (!m_keepMemory) {
        std::string().swap(m_memory->file);
    }
    return WriteOutput(out, {&file}, times);
}

Status KeptJpeg::FinishAnew(const TextOverlay& overlay, int anchorX, int anchorY, const OutputSpec& out,
                            Placement* placement, StepTimes* times, const char* why) {
    // The photo is decoded (as the library reads it) and encoded anew, in
    // its sampling.
    m_decodedAnew = true;
    m_anewWhy = why;
    RgbPhoto photo;
    PhotoMeta meta;
    Status read = DecodePhoto(m_memory->file, &photo, &meta);
    if (read.Ok() && !OrientUpright(&photo.rgb, &photo.width, &photo.height, 3, meta.orientation, out.threads)) {
        read = Status::NoMemory("not enough memory to turn the picture upright");
    }
    if (!read.Ok()) {
        return read;
    }
    OutputSpec anew = out;
    if (anew.subsampling == 0) {
        anew.subsampling = kKeepSubsampling;
    }
    return FinishPhoto(&photo, meta, overlay, anchorX, anchorY, anew, placement, times);
}

std::string KeptJpeg::Report() const {
    if (m_decodedAnew) {
        return "decoded and encoded anew (" + m_anewWhy + ")";
    }
    if (m_spliced) {
        char spliced[240];
        snprintf(spliced, sizeof(spliced),
                 "the photo's own blocks kept, spliced: %lld of %lld MCUs coded again with its Huffman tables (%lld "
                 "blocks changed), %lld walked and the rest of its coded data copied as it was",
                 static_cast<long long>(m_mcusRecoded), static_cast<long long>(m_mcusTotal),
                 static_cast<long long>(m_composer.BlocksChanged()), static_cast<long long>(m_mcusWalked));
        if (m_blocksApproximated == 0) {
            return spliced;
        }
        // Tables made for the photo may lack a code the text's blocks need.
        char nearest[120];
        snprintf(nearest, sizeof(nearest), "; %lld blocks under the text coded with the nearest values its tables code",
                 static_cast<long long>(m_blocksApproximated));
        return std::string(spliced) + nearest;
    }
    std::string notSpliced = m_spliceWhyNot.empty() ? std::string() : " (not spliced: " + m_spliceWhyNot + ")";
    return ReportWritten() + notSpliced;
}

std::string KeptJpeg::ReportWritten() const {
    char line[160];
    // With no blocks in total the share is given as 0 rather than divided by zero; 50 changed of
    // 20000 gives 0.25%.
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

Status KeepBatchRead(const std::wstring& input, bool byDefault, KeptJpeg* keep,
                     const std::function<void(const std::string&)>& note, StepTimes* times) {
    Status read = keep->Read(input, byDefault, times);
    if (read.Kind() == StatusKind::NotSuited) {
        if (!read.Message().empty()) {
            note("addtext-render: note: " + ToUtf8(input) + ": " + read.Message());
        }
        return read;
    }
    if (!read.Ok()) {
        return read.Prefixed("cannot read: ");
    }
    SayMetaWarnings(keep->Meta(), OutType::Jpeg, ToUtf8(input), note);
    return read;
}

Status KeepBatchFinish(KeptJpeg* keep, const OutputSpec& out, const PlaceText& place, WorkerMemory* worker,
                       StepTimes* times) {
    POINT at = {};
    const TextOverlay* text = nullptr;
    Status placed = place(keep->Width(), keep->Height(), &text, &at);
    if (!placed.Ok()) {
        return placed;
    }
    Placement placement = {};
    return keep->Finish(*text, at.x, at.y, out, &placement, times, worker);
}

// `size` is the whole buffer, not what is left of it. With 60 characters used of 80, snprintf gets
// 20 bytes, the terminator included, and cuts what does not fit.
void AppendKeptCount(char* line, size_t size, long kept) {
    size_t used = strlen(line);
    if (kept > 0 && used < size) {
        snprintf(line + used, size - used, ", %ld with their own blocks", kept);
    }
}
