#include "hosttools/addtext-render/Job.h"

#include <windows.h>

#include <algorithm>

#include "hosttools/addtext-render/Options.h"
#include "imaging/jpeg/JpegReader.h"
#include "imaging/file/PhotoFile.h"
#include "imaging/png/PngWriter.h"
#include "imaging/core/WorkPool.h"

OutputSpec OutputFor(const Options& o, const std::wstring& path, int threads, const std::atomic<int>* stop) {
    OutputSpec out;
    out.path = path;
    out.type = TypeForName(path);
    out.quality = o.quality;
    out.subsampling = o.subsampling;
    out.threads = threads;
    out.stop = stop;
    out.background = o.background;
    out.textColoursAsGiven = o.textColoursAsGiven;
    return out;
}

Status WriteOutput(const OutputSpec& out, const std::vector<const std::string*>& parts, StepTimes* times) {
    if (out.stop && out.stop->load() != 0) {
        return Status::Stopped("stopped before the file was written");
    }
    double start = NowMs();
    Status written = WriteFileReplacing(out.path, parts);
    times->write += NowMs() - start;
    return written.Prefixed("cannot write '" + ToUtf8(out.path) + "': ");
}

Status TextForPhoto(const TextOverlay& overlay, const PhotoMeta& meta, const OutputSpec& out, TextOverlay* converted,
                    const TextOverlay** text) {
    if (out.textColoursAsGiven) {
        *text = &overlay;
        return Status();
    }
    return TextColoursForPhoto(meta.icc, overlay, converted, text);
}

void SayMetaWarnings(const PhotoMeta& meta, OutType out, const std::string& photoName,
                     const std::function<void(const std::string&)>& say) {
    for (const std::string& n : meta.notes) {
        say("addtext-render: note: " + photoName + ": " + n);
    }
    for (const std::string& w : meta.warnings) {
        say("addtext-render: warning: " + photoName + ": " + w);
    }
    std::string thumbnail = ExifThumbnailLeftOut(meta);
    if (!thumbnail.empty()) {
        say("addtext-render: note: " + photoName + ": " + thumbnail);
    }
    if (out == OutType::Png && meta.exifBroken) {
        say("addtext-render: warning: " + photoName + ": the EXIF block does not parse: it is left out of the PNG");
    }
    if (out == OutType::Png && IccCutShort(meta.icc)) {
        say("addtext-render: warning: " + photoName + ": the colour profile is cut short (" +
            std::to_string(meta.icc.size()) + " bytes): it is left out of the PNG");
    }
}

std::string FlattenNote(COLORREF background) {
    // Exactly enough for '#', six hex digits and the terminating zero.
    char colour[8];
    snprintf(colour, sizeof(colour), "#%02X%02X%02X", GetRValue(background), GetGValue(background),
             GetBValue(background));
    return std::string("the photo has transparency, which JPEG cannot keep: flattened onto ") +
           (background == RGB(255, 255, 255) ? "white (#FFFFFF)" : colour) + " (--background COLOUR picks another)";
}

// An explicit choice wins; keeping the photo's own sampling needs its luma factors, and everything
// else falls through to the default for the quality.
JpegSampling SamplingFor(const OutputSpec& out, const PhotoMeta& meta) {
    switch (out.subsampling) {
        case 444:
            return JpegSampling{1, 1};
        case 422:
            return JpegSampling{2, 1};
        case 420:
            return JpegSampling{2, 2};
        case kKeepSubsampling:
            // Factors beyond 2 (4:1:1) are kept as near as the writer goes.
            if (meta.jpegLumaH > 0 && meta.jpegLumaV > 0) {
                // Luma factors 4 and 1 become {2, 1}.
                return JpegSampling{std::min(2, meta.jpegLumaH), std::min(2, meta.jpegLumaV)};
            }
            break;
        default:
            break;
    }
    return DefaultJpegSampling(out.quality);
}

Status ReadPhoto(const std::wstring& path, PhotoWay way, int threads, RgbPhoto* photo, PhotoMeta* meta,
                 StepTimes* times, const BeforeDecode& beforeDecode) {
    double start = NowMs();
    std::string bytes;
    Status read = ReadWholeFile(path, &bytes);
    PhotoShape shape;
    if (read.Ok() && ShapeOfPhoto(bytes, &shape)) {
        // Its orientation says whether it turns (a walk of its segments).
        PhotoMeta probe;
        ReadPhotoMeta(bytes, &probe);
        shape.turned = probe.orientation >= 2 && probe.orientation <= 8;
        read = CheckPhotoFits(shape, way);
        if (read.Ok() && beforeDecode) {
            times->read += NowMs() - start;
            read = beforeDecode(shape);
            start = NowMs();
        }
    }
    if (read.Ok()) {
        read = DecodeUpright(&bytes, photo, meta, threads);
    }
    times->read += NowMs() - start;
    return read;
}

std::string PhotoChangeNote(PhotoChange change) {
    switch (change) {
        case PhotoChange::MadeColour:
            return "the text (or the background a transparent photo is flattened onto) has colour: the grey photo "
                   "is written as RGB (sRGB, converted from its grey profile when it has one; written without a profile)";
        case PhotoChange::DepthReduced:
            return "the photo has 16 bits a sample, which JPEG cannot keep: written rounded to 8 bits (PNG keeps 16)";
    }
    return std::string();
}

bool StaysGrey(const RgbPhoto& photo, const TextOverlay& overlay, int anchorX, int anchorY, const OutputSpec& out) {
    if (!photo.greyFile) {
        return false;
    }
    bool transparent = !photo.alpha.empty() || photo.deepChannels == 2 || photo.deepChannels == 4;
    if (out.type == OutType::Jpeg && transparent &&
        !(GetRValue(out.background) == GetGValue(out.background) &&
          GetGValue(out.background) == GetBValue(out.background))) {
        return false;
    }
    return OverlayIsGrey(overlay, anchorX, anchorY, photo.width, photo.height);
}

namespace {

void Tell(const OutputSpec& out, PhotoChange change) {
    if (out.changed) {
        out.changed(change);
    }
}

// The photo's 8-bit pixels as the PNG takes them: grey (with alpha) or
// RGB with alpha joined into one buffer; the RGB of an opaque colour
// photo is written as it is (`*pixels` left empty).
Status JoinedPixels(const RgbPhoto& photo, bool grey, PixelVector* pixels, int* channels) {
    bool transparent = !photo.alpha.empty();
    *channels = (grey ? 1 : 3) + (transparent ? 1 : 0);
    if (*channels == 3) {
        return Status();
    }
    size_t n = size_t(photo.width) * size_t(photo.height);
    size_t c = size_t(*channels);
    try {
        pixels->resize(n * c);
    } catch (...) {
        return Status::NoMemory("cannot encode the picture (not enough memory)");
    }
    uint8_t* d = pixels->data();
    const uint8_t* p = photo.rgb.data();
    if (grey) {
        for (size_t i = 0; i < n; ++i, d += c, p += 3) {
            d[0] = p[0];
            if (transparent) {
                d[1] = photo.alpha[i];
            }
        }
    } else {
        for (size_t i = 0; i < n; ++i, d += c, p += 3) {
            d[0] = p[0];
            d[1] = p[1];
            d[2] = p[2];
            d[3] = photo.alpha[i];
        }
    }
    return Status();
}

}  // namespace

Status FinishPhoto(RgbPhoto* photo, const PhotoMeta& meta, const TextOverlay& overlay, int anchorX, int anchorY,
                   const OutputSpec& out, Placement* placement, StepTimes* times) {
    double t0 = NowMs();
    bool grey = StaysGrey(*photo, overlay, anchorX, anchorY, out);
    // A grey photo a coloured text makes colour is made colour before the
    // text goes on; its description then has no grey profile to carry.
    PhotoMeta colourMeta;
    const PhotoMeta* described = &meta;
    if (photo->greyFile && !grey) {
        colourMeta = meta;
        Status made = MakeGreyPhotoColour(photo, &colourMeta);
        if (!made.Ok()) {
            return made;
        }
        described = &colourMeta;
        Tell(out, PhotoChange::MadeColour);
    }
    if (out.type == OutType::Jpeg) {
        if (photo->deepFile) {
            Tell(out, PhotoChange::DepthReduced);
        }
        Status reduced = ReduceDepth(photo);
        if (!reduced.Ok()) {
            return reduced;
        }
        FlattenOnto(photo, out.background);
    }
    TextOverlay converted;
    const TextOverlay* text = nullptr;
    Status coloured = TextForPhoto(overlay, *described, out, &converted, &text);
    if (!coloured.Ok()) {
        return coloured;
    }
    ComposeOverlay(photo, *text, anchorX, anchorY, placement);
    double t1 = NowMs();
    std::vector<std::string> pieces;
    Status encoded;
    if (out.type == OutType::Jpeg) {
        JpegOptions options;
        options.quality = out.quality;
        options.sampling = SamplingFor(out, meta);
        options.threads = out.threads;
        options.grey = grey;
        PhotoMeta written = MetaForOutput(*described, grey, false);
        options.meta = &written;
        std::string jpeg;
        encoded = WriteJpeg(photo->rgb.data(), photo->width, photo->height, options, &jpeg);
        if (encoded.Ok()) {
            pieces.push_back(std::move(jpeg));
        }
    } else {
        // The pixels are upright now: the EXIF block and XMP say so.
        PhotoMeta upright = MetaForOutput(*described, grey, true);
        PngOptions options;
        options.threads = out.threads;
        options.meta = &upright;
        if (!photo->deep.empty()) {
            options.bitDepth = 16;
            encoded = WritePngPieces(photo->deep.data(), photo->width, photo->height, photo->deepChannels, options,
                                     &pieces);
        } else {
            PixelVector joined;
            int channels = 3;
            encoded = JoinedPixels(*photo, grey, &joined, &channels);
            if (encoded.Ok()) {
                encoded = WritePngPieces(joined.empty() ? photo->rgb.data() : joined.data(), photo->width,
                                         photo->height, channels, options, &pieces);
            }
        }
    }
    double t2 = NowMs();
    times->compose += t1 - t0;
    times->encode += t2 - t1;
    if (!encoded.Ok()) {
        return encoded.Prefixed("cannot write '" + ToUtf8(out.path) + "': ");
    }
    // The decoded pixels are not needed any more: release the memory
    // before the write (or keep it for the next photo).
    if (!out.keepPixels) {
        PixelVector().swap(photo->rgb);
    }
    PixelVector().swap(photo->deep);
    std::vector<const std::string*> parts;
    for (const std::string& p : pieces) {
        parts.push_back(&p);
    }
    return WriteOutput(out, parts, times);
}

namespace {

// Mirrors each of `rows` rows of `width` pixels in place (orientation 2).
void MirrorRows(uint8_t* rgb, int width, int rows) {
    for (int y = 0; y < rows; ++y) {
        uint8_t* row = rgb + size_t(y) * size_t(width) * 3;
        // With an odd width the middle pixel stays: for 5 pixels, 0 swaps with 4 and 1 with 3.
        for (int a = 0, b = width - 1; a < b; ++a, --b) {
            for (int c = 0; c < 3; ++c) {
                std::swap(row[a * 3 + c], row[b * 3 + c]);
            }
        }
    }
}

}  // namespace

Status StreamPhotoToJpeg(const std::wstring& path, const OutputSpec& out, const RenderForPhoto& render, PhotoMeta* meta,
                         int* width, int* height, Placement* placement, StepTimes* times, StreamStep* failedAt) {
    double t0 = NowMs();
    *failedAt = StreamStep::Read;
    std::string bytes;
    Status step = ReadWholeFile(path, &bytes);
    if (!step.Ok()) {
        return step;
    }
    PhotoShape shape;
    if (ShapeOfPhoto(bytes, &shape)) {
        // A JPEG standing upright or mirrored is decoded in bands as it
        // stands; others are decoded whole and turned through a copy.
        PhotoMeta probe;
        ReadPhotoMeta(bytes, &probe);
        shape.turned = probe.orientation > (shape.jpeg ? 2 : 1) && probe.orientation <= 8;
        if (!(step = CheckPhotoFits(shape, PhotoWay::Jpeg)).Ok()) {
            return step;
        }
    }
    RgbPhoto photo;
    JpegReader reader;
    bool streamed = false;  // rows decoded band by band below
    if (IsJpegFile(bytes)) {
        ReadPhotoMeta(bytes, meta);
        step = OpenJpegPhoto(bytes, &reader, meta);
        if (!step.Ok()) {
            return step;
        }
        const JpegHeader& h = reader.Header();
        photo.width = h.width;
        photo.height = h.height;
        photo.greyFile = h.components == 1;
        streamed = meta->orientation <= 2;
    } else if (!(step = DecodePhoto(bytes, &photo, meta)).Ok()) {
        return step;
    } else {
        if (photo.deepFile) {
            Tell(out, PhotoChange::DepthReduced);
        }
        if (!photo.alpha.empty()) {
            FlattenOnto(&photo, out.background);
            meta->warnings.push_back(FlattenNote(out.background));
            TextOverlay none;
            if (photo.greyFile && !StaysGrey(photo, none, 0, 0, out)) {
                MakeGreyPhotoColour(&photo, meta);
                Tell(out, PhotoChange::MadeColour);
            }
        }
    }
    bool swap = meta->orientation >= 5;
    int w = swap ? photo.height : photo.width;
    int h = swap ? photo.width : photo.height;

    JpegOptions options;
    options.quality = out.quality;
    options.sampling = SamplingFor(out, *meta);
    options.threads = out.threads;
    // A grey photo is encoded grey while the text is not known yet; a
    // coloured text has it encoded again in colour below.
    options.grey = photo.greyFile;
    PhotoMeta written = MetaForOutput(*meta, options.grey, false);
    options.meta = &written;
    // From here a failure is the writer's.
    const std::string cannotWrite = "cannot write '" + ToUtf8(out.path) + "': ";
    JpegBandWriter writer;
    Status begun = writer.Begin(w, h, options);
    if (!begun.Ok()) {
        *failedAt = StreamStep::Write;
        return begun.Prefixed(cannotWrite);
    }
    const JpegBanding& banding = writer.Banding();
    size_t stride = size_t(w) * 3;
    // Each band's last encoding; the first that failed says why.
    std::vector<Status> bandStatus;
    try {
        bandStatus.resize(size_t(banding.bands));
    } catch (...) {
        *failedAt = StreamStep::Write;
        return Status::NoMemory(cannotWrite + "not enough memory to encode the picture");
    }
    auto encode = [&](int b) {
        bandStatus[size_t(b)] =
            writer.EncodeBand(b, photo.rgb.data() + size_t(b) * size_t(banding.bandRows) * stride, stride);
    };
    TaskGroup group(out.threads);
    if (streamed) {
        try {
            photo.rgb.resize(size_t(w) * size_t(h) * 3);
        } catch (...) {
            return Status::NoMemory("not enough memory to read the picture");
        }
        for (int b = 0; b < banding.bands; ++b) {
            int rows = std::min(banding.bandRows, h - b * banding.bandRows);
            uint8_t* band = photo.rgb.data() + size_t(b) * size_t(banding.bandRows) * stride;
            step = reader.ReadRows(band, rows);
            if (!step.Ok()) {
                group.Wait();
                return step;
            }
            if (meta->orientation == 2) {
                MirrorRows(band, w, rows);
            }
            group.Run([&encode, b] { encode(b); });
        }
    } else {
        if (reader.Library() && reader.RowsRead() == 0 && photo.rgb.empty()) {
            try {
                photo.rgb.resize(size_t(photo.width) * size_t(photo.height) * 3);
            } catch (...) {
                return Status::NoMemory("not enough memory to read the picture");
            }
            step = reader.ReadRows(photo.rgb.data(), photo.height);
            if (!step.Ok()) {
                return step;
            }
        }
        if (!OrientUpright(&photo.rgb, &photo.width, &photo.height, 3, meta->orientation, out.threads)) {
            return Status::NoMemory("not enough memory to turn the picture upright");
        }
        for (int b = 0; b < banding.bands; ++b) {
            group.Run([&encode, b] { encode(b); });
        }
    }
    if (IsJpegFile(bytes)) {
        KeepJpegWarnings(reader, meta);
    }
    std::string().swap(bytes);
    photo.width = w;
    photo.height = h;
    *width = w;
    *height = h;
    double t1 = NowMs();
    times->read += t1 - t0;

    // The text, while the bands are encoded.
    TextOverlay overlay;
    int anchorX = 0;
    int anchorY = 0;
    Status rendered = render(w, h, &overlay, &anchorX, &anchorY);
    if (!rendered.Ok()) {
        group.Wait();
        *failedAt = StreamStep::Render;
        return rendered;
    }
    double t2 = NowMs();
    times->render += t2 - t1;
    group.Wait();
    double t3 = NowMs();
    bool madeColour = options.grey && !OverlayIsGrey(overlay, anchorX, anchorY, w, h);
    if (madeColour) {
        // The grey photo takes a coloured text: every band is encoded
        // again, in colour, without the grey profile.
        Status made = MakeGreyPhotoColour(&photo, meta);
        if (!made.Ok()) {
            return made;
        }
        Tell(out, PhotoChange::MadeColour);
        options.grey = false;
        written = MetaForOutput(*meta, false, false);
        writer = JpegBandWriter();
        begun = writer.Begin(w, h, options);
        if (!begun.Ok()) {
            return begun;
        }
        try {
            bandStatus.assign(size_t(banding.bands), Status());
        } catch (...) {
            return Status::NoMemory("not enough memory to encode the picture");
        }
    }
    // The bands under the text are encoded again with it.
    TextOverlay converted;
    const TextOverlay* text = nullptr;
    Status coloured = TextForPhoto(overlay, *meta, out, &converted, &text);
    if (!coloured.Ok()) {
        return coloured;
    }
    ComposeOverlay(&photo, *text, anchorX, anchorY, placement);
    double t4 = NowMs();
    if (madeColour) {
        ParallelFor(banding.bands, out.threads, [&](int b) { encode(b); });
    } else if (!overlay.pixels.empty()) {
        int top = std::max<int>(0, placement->onPhoto.top);
        int bottom = std::min<int>(h, placement->onPhoto.bottom);
        int left = std::max<int>(0, placement->onPhoto.left);
        int right = std::min<int>(w, placement->onPhoto.right);
        if (top < bottom && left < right) {
            int first = top / banding.bandRows;
            int last = (bottom - 1) / banding.bandRows;
            ParallelFor(last - first + 1, out.threads, [&](int k) { encode(first + k); });
        }
    }
    Status encoded;
    for (const Status& band : bandStatus) {
        if (!band.Ok()) {
            encoded = band;
            break;
        }
    }
    std::vector<std::string> pieces = encoded.Ok() ? writer.Pieces() : std::vector<std::string>();
    double t5 = NowMs();
    times->compose += t4 - t3;
    times->encode += (t3 - t2) + (t5 - t4);
    *failedAt = StreamStep::Write;
    if (!encoded.Ok()) {
        return encoded.Prefixed(cannotWrite);
    }
    if (pieces.empty()) {
        return Status::NoMemory(cannotWrite + "not enough memory to encode the picture");
    }
    PixelVector().swap(photo.rgb);
    std::vector<const std::string*> parts;
    for (const std::string& p : pieces) {
        parts.push_back(&p);
    }
    return WriteOutput(out, parts, times);
}
