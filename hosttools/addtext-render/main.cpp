// addtext-render: puts a styled text on a photo through the plug-in, as a
// host does, and writes the result as PNG or JPEG; or puts it on a batch of
// photos.
//
// It loads VelAddText.dll from its own folder and uses only the plug-in's
// exported interface: CVelAddText::Instance(), RenderText and
// CVelAddText::DeInstance(), all on the main thread (the plug-in's contract
// is one thread). The image it gets back is copied out and released, then
// composed onto the photo through its alpha plane at the anchor, using the
// image's rectangle (where the image's top-left lies relative to the
// anchor, y downward). In a batch the text is rendered once and the photos
// are read, composed, encoded and written by a pool of worker threads. No
// window is needed.
//
// This file reads the command line and hands the work on: one photo
// (SinglePhoto.h) or a batch (Batch.h).
#include <windows.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hosttools/addtext-render/Batch.h"
#include "hosttools/addtext-render/Options.h"
#include "hosttools/addtext-render/OutputNames.h"
#include "hosttools/addtext-render/PhotoLimits.h"
#include "hosttools/addtext-render/PluginLoader.h"
#include "hosttools/addtext-render/Session.h"
#include "hosttools/addtext-render/SinglePhoto.h"
#include "hosttools/support/Arguments.h"
#include "imaging/jpeg/JpegReader.h"
#include "platform/unique.h"
#include "imaging/core/Status.h"
#include "imaging/core/WorkPool.h"

namespace {

int ThreadsFor(const Options& o) { return o.threads > 0 ? o.threads : std::min(64, ProcessorCount()); }

bool IsBatch(const Options& o) {
    return !o.outDir.empty() || o.photos.size() > 1 || (o.photos.size() == 1 && IsFolder(o.photos[0]));
}

Status Run(const Options& o) { return IsBatch(o) ? RunBatch(o, ThreadsFor(o)) : RunSingle(o, ThreadsFor(o)); }

}  // namespace

int main() {
    StartRun();
    // The program never ends while the load runs on its thread (an exit
    // then would stop that thread inside the system's loader).
    ScopeExit joinLoad([] { JoinPluginLoad(); });
    // Wide arguments: the command line as UTF-16, whatever the code page.
    std::vector<std::wstring> args;
    if (!CommandLineArguments(&args)) {
        fprintf(stderr, "addtext-render: cannot read the command line\n");
        return 2;
    }

    Options options;
    Status done;
    try {
        done = ParseOptions(args, &options);
        if (done.Ok() && options.help) {
            fputs(kUsage, stdout);
            fputs(kStyleUsage, stdout);
            fputs(PhotoLimitsHelp().c_str(), stdout);
            return 0;
        }
        if (done.Ok()) {
            // The memory photos may take, measured before any other
            // thread allocates; the readers refuse what no way can hold.
            SetMaxPhotoPixels(LargestPhotoPixels());
            // The plug-in loads on a thread of its own while the photos are
            // read. A batch's workers are made first: a thread made during
            // the load would not run before the load ends.
            if (IsBatch(options)) {
                StartWorkers(ThreadsFor(options) + 1);
            }
            StartLoadingPlugin();
            done = Run(options);
        }
    } catch (...) {
        done = CaughtStatus();
    }
    fflush(stdout);
    if (!done.Ok()) {
        fprintf(stderr, "addtext-render: %s\n", done.Message().c_str());
        return ExitCodeFor(done);
    }
    return 0;
}
