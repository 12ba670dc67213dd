#include "hosttools/addtext-render/SinglePhoto.h"

#include <windows.h>
#include <stdio.h>

#include <algorithm>
#include <string>

#include "hosttools/addtext-render/Job.h"
#include "hosttools/addtext-render/KeepBlocks.h"
#include "hosttools/addtext-render/OutputNames.h"
#include "hosttools/addtext-render/PlacedText.h"
#include "hosttools/addtext-render/PluginLoader.h"
#include "hosttools/addtext-render/Session.h"
#include "imaging/file/PhotoFile.h"
#include "imaging/photo/PhotoImage.h"

namespace {

const int kSamplePhotoWidth = 1280;
const int kSamplePhotoHeight = 800;

Status RunSingleUnchecked(const Options& o, int threads) {
    double start = NowMs();
    OutputSpec out = OutputFor(o, o.out.empty() ? std::wstring(L"addtext.png") : o.out, threads, StopFlag());
    // The files themselves are compared: a link, a hard link, another
    // case or ".." may name the photo under another name.
    if (!o.photos.empty() && IdentityOf(out.path) == IdentityOf(o.photos[0])) {
        return Status::Refused("'" + ToUtf8(out.path) + "' is the photo itself: the input is never overwritten");
    }

    StepTimes times;
    RgbPhoto photo;
    PhotoMeta meta;
    std::string photoName = o.photos.empty() ? std::string("the sample photo") : "'" + ToUtf8(o.photos[0]) + "'";
    int anchorX = 0;
    int anchorY = 0;
    Placement placement = {};
    auto warn = [&] {
        SayMetaWarnings(meta, out.type, photoName,
                        [](const std::string& line) { fprintf(stderr, "%s\n", line.c_str()); });
    };
    out.changed = [&](PhotoChange change) {
        fprintf(stderr, "addtext-render: warning: %s: %s\n", photoName.c_str(), PhotoChangeNote(change).c_str());
    };
    auto readFailure = [&](const Status& read) {
        return Status::Refused("cannot read photo " + photoName + ": " + read.Message());
    };
    // A JPEG photo to JPEG keeps its own blocks where it can (KeepBlocks.h).
    std::string path = "decoded and encoded anew";
    bool kept = false;
    if (!o.photos.empty() && KeepBlocksAllowed(o, out.type)) {
        KeptJpeg keep;
        Status read = o.keepBlocks ? CheckPhotoFileFits(o.photos[0], PhotoWay::KeepBlocks) : Status();
        if (!read.Ok()) {
            return readFailure(read);
        }
        read = keep.Read(o.photos[0], KeepBlocksByDefault(o), &times);
        if (read.Kind() == StatusKind::NotSuited) {
            if (!read.Message().empty()) {
                fprintf(stderr, "addtext-render: note: %s: %s\n", photoName.c_str(), read.Message().c_str());
                path += " (" + read.Message() + ")";
            }
        } else if (!read.Ok()) {
            return readFailure(read);
        } else {
            kept = true;
            photo.width = keep.Width();
            photo.height = keep.Height();
            meta = keep.Meta();
            warn();
            TextOverlay overlay;
            Status done = RenderOnPhoto(o, photo, photoName, &overlay, &anchorX, &anchorY, &times);
            if (done.Ok()) {
                done = keep.Finish(overlay, anchorX, anchorY, out, &placement, &times);
            }
            if (!done.Ok()) {
                return done;
            }
            path = keep.Report();
        }
    }
    if (kept) {
        // Written above from the photo's own blocks.
    } else if (!o.photos.empty() && out.type == OutType::Jpeg) {
        // Encoding starts while the photo is still being read and the text
        // rendered.
        RenderForPhoto render = [&](int w, int h, TextOverlay* overlay, int* ax, int* ay) {
            POINT at = {};
            Status placed = RenderPlaced(o, w, h, photoName, overlay, &at, &meta.warnings);
            *ax = anchorX = at.x;
            *ay = anchorY = at.y;
            return placed;
        };
        StreamStep failedAt = StreamStep::Read;
        Status streamed = StreamPhotoToJpeg(o.photos[0], out, render, &meta, &photo.width, &photo.height, &placement,
                                            &times, &failedAt);
        // The wait for the plug-in's load is shown apart from the render.
        times.render = std::max(0.0, times.render - GetPluginLoadTimes().waitedMs);
        warn();
        if (!streamed.Ok()) {
            return failedAt == StreamStep::Read ? readFailure(streamed) : streamed;
        }
    } else {
        if (o.photos.empty()) {
            photo = MakeSamplePhoto(kSamplePhotoWidth, kSamplePhotoHeight);
        } else {
            photo.keepDepth = out.type == OutType::Png;
            Status read = ReadPhoto(o.photos[0], WayFor(out.type, false), threads, &photo, &meta, &times);
            if (!read.Ok()) {
                return readFailure(read);
            }
            warn();
        }
        TextOverlay overlay;
        Status done = RenderOnPhoto(o, photo, photoName, &overlay, &anchorX, &anchorY, &times);
        if (done.Ok()) {
            done = FinishPhoto(&photo, meta, overlay, anchorX, anchorY, out, &placement, &times);
        }
        if (!done.Ok()) {
            return done;
        }
    }

    const RECT& p = placement.onPhoto;
    printf("text box: %dx%d pixels, %d-bit with alpha; rectangle (%ld,%ld)-(%ld,%ld) from the anchor\n",
           placement.width, placement.height, o.depth, placement.rect.left, placement.rect.top, placement.rect.right,
           placement.rect.bottom);
    printf("placed at (%ld,%ld)-(%ld,%ld) on %s (%dx%d), anchor (%d,%d)\n", p.left, p.top, p.right, p.bottom,
           photoName.c_str(), photo.width, photo.height, anchorX, anchorY);
    if (!o.imageOut.empty()) {
        printf("wrote text image %s\n", ToUtf8(o.imageOut).c_str());
    }
    printf("wrote %s\n", ToUtf8(out.path).c_str());
    if (o.timings) {
        PrintTimes(times, NowMs() - start, 1);
        fprintf(stderr, "path: %s\n", path.c_str());
    }
    return Status();
}

}  // namespace

Status RunSingle(const Options& o, int threads) {
    Status done = RunSingleUnchecked(o, threads);
    if (Stopped()) {
        return StoppedFailure(done.Ok() ? 1 : 0, 1);
    }
    return done;
}
