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

bool RunSingleUnchecked(const Options& o, int threads, Status* failure) {
    double start = NowMs();
    OutputSpec out;
    out.path = o.out.empty() ? std::wstring(L"addtext.png") : o.out;
    // The files themselves are compared: a link, a hard link, another
    // case or ".." may name the photo under another name.
    if (!o.photos.empty() && IdentityOf(out.path) == IdentityOf(o.photos[0])) {
        *failure = Status::Refused("'" + ToUtf8(out.path) + "' is the photo itself: the input is never overwritten");
        return false;
    }
    out.type = TypeForName(out.path);
    out.quality = o.quality;
    out.subsampling = o.subsampling;
    out.threads = threads;
    out.stop = StopFlag();
    out.background = o.background;

    StepTimes times;
    RgbPhoto photo;
    PhotoMeta meta;
    std::string photoName = o.photos.empty() ? std::string("the sample photo") : "'" + ToUtf8(o.photos[0]) + "'";
    int anchorX = 0;
    int anchorY = 0;
    Placement placement = {};
    auto warn = [&] {
        for (const std::string& w : meta.warnings) {
            fprintf(stderr, "addtext-render: warning: %s: %s\n", photoName.c_str(), w.c_str());
        }
        if (out.type == OutType::Png && meta.exifBroken) {
            fprintf(stderr, "addtext-render: warning: %s: %s\n", photoName.c_str(), kBrokenExifNote);
        }
    };
    // A JPEG photo to JPEG keeps its own blocks where it can (KeepBlocks.h).
    std::string path = "decoded and encoded anew";
    KeepOutcome kept = KeepOutcome::FullPath;
    if (!o.photos.empty() && KeepBlocksAllowed(o, out.type)) {
        KeptJpeg keep;
        std::string why;
        std::string error;
        kept = keep.Read(o.photos[0], SpliceByDefault(o), &times, &why, &error);
        if (kept == KeepOutcome::Failed) {
            *failure = Status::Refused("cannot read photo " + photoName + ": " + error);
            return false;
        }
        if (!why.empty()) {
            fprintf(stderr, "addtext-render: note: %s: %s\n", photoName.c_str(), why.c_str());
            path += " (" + why + ")";
        }
        if (kept == KeepOutcome::Ready) {
            photo.width = keep.Width();
            photo.height = keep.Height();
            meta = keep.Meta();
            warn();
            TextOverlay overlay;
            if (!RenderOnPhoto(o, photo, photoName, &overlay, &anchorX, &anchorY, &times, failure)) {
                return false;
            }
            if (!keep.Finish(overlay, anchorX, anchorY, out, &placement, &times, &error)) {
                *failure = Status::Refused(error);
                return false;
            }
            path = keep.Report();
        }
    }
    if (kept == KeepOutcome::Ready) {
        // Written above from the photo's own blocks.
    } else if (!o.photos.empty() && out.type == OutType::Jpeg) {
        // Encoding starts while the photo is still being read and the text
        // rendered.
        bool rendered = false;
        Status renderFailure;
        RenderForPhoto render = [&](int w, int h, TextOverlay* overlay, int* ax, int* ay, std::string* error) {
            rendered = true;
            POINT at = {};
            std::string warning;
            if (!RenderPlaced(o, w, h, photoName, overlay, &at, &warning, &renderFailure)) {
                *error = renderFailure.Message();
                return false;
            }
            *ax = anchorX = at.x;
            *ay = anchorY = at.y;
            if (!warning.empty()) {
                meta.warnings.push_back(warning);
            }
            return true;
        };
        std::string error;
        bool ok =
            StreamPhotoToJpeg(o.photos[0], out, render, &meta, &photo.width, &photo.height, &placement, &times, &error);
        // The wait for the plug-in's load is shown apart from the render.
        times.render = std::max(0.0, times.render - GetPluginLoadTimes().waitedMs);
        warn();
        if (!ok) {
            *failure = rendered ? Status(renderFailure.Ok() ? StatusKind::Refused : renderFailure.Kind(), error)
                                : Status::Refused("cannot read photo " + photoName + ": " + error);
            return false;
        }
    } else {
        if (o.photos.empty()) {
            photo = MakeSamplePhoto(kSamplePhotoWidth, kSamplePhotoHeight);
        } else {
            std::string error;
            if (!ReadPhoto(o.photos[0], threads, &photo, &meta, &times, &error)) {
                *failure = Status::Refused("cannot read photo " + photoName + ": " + error);
                return false;
            }
            warn();
        }
        TextOverlay overlay;
        if (!RenderOnPhoto(o, photo, photoName, &overlay, &anchorX, &anchorY, &times, failure)) {
            return false;
        }
        std::string error;
        if (!FinishPhoto(&photo, meta, overlay, anchorX, anchorY, out, &placement, &times, &error)) {
            *failure = Status::Refused(error);
            return false;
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
    return true;
}

}  // namespace

bool RunSingle(const Options& o, int threads, Status* failure) {
    bool ok = RunSingleUnchecked(o, threads, failure);
    if (Stopped()) {
        *failure = StoppedFailure(ok ? 1 : 0, 1);
        return false;
    }
    return ok;
}
