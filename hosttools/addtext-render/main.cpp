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
#include <windows.h>
#include <math.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hosttools/support/Arguments.h"
#include "imaging/core/Status.h"
#include "hosttools/addtext-render/FontCheck.h"
#include "hosttools/addtext-render/Job.h"
#include "hosttools/addtext-render/KeepBlocks.h"
#include "hosttools/addtext-render/Options.h"
#include "hosttools/addtext-render/PluginLoader.h"
#include "imaging/file/PhotoFile.h"
#include "hosttools/common/FrameworkImage.h"
#include "imaging/photo/PhotoImage.h"
#include "platform/fwref.h"
#include "platform/unique.h"
#include "hosttools/addtext-render/StyleOptions.h"
#include "platform/VelAddText.h"
#include "imaging/core/WorkPool.h"
#include "platform/qel.h"

namespace {

const int kSamplePhotoWidth = 1280;
const int kSamplePhotoHeight = 800;

double g_startup = 0;  // ms from process creation to main, for --timings

// Set by the console's control handler: the exit code of a stopped run
// (130 for Ctrl-C, 143 for a break, close, log-off or shut-down), 0 while
// the run goes on. No photo is started after it, and one in flight is
// written only when its write began before it, so only whole files remain.
volatile LONG g_stopCode = 0;

BOOL WINAPI OnConsoleControl(DWORD event) {
    InterlockedCompareExchange(&g_stopCode, event == CTRL_C_EVENT ? 130 : 143, 0);
    // A close, log-off or shut-down ends the process once this returns:
    // give the photos in flight a moment to reach their file.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        Sleep(4000);
    }
    return TRUE;
}

bool Stopped() { return g_stopCode != 0; }

const char kBrokenExifNote[] = "the EXIF block does not parse: it is left out of the PNG";

// The failure of a run that was stopped, with how many photos it wrote.
Status StoppedFailure(int written, int total) {
    return Status::Stopped("stopped: " + std::to_string(written) + " of " + std::to_string(total) +
                           (total == 1 ? " photo" : " photos") + " written");
}

// The exit code for a failure: 2 for the command line, the stop's own
// (130 for Ctrl-C, 143 otherwise) for a stopped run, 1 for the work.
int ExitCodeFor(const Status& failure) {
    switch (failure.Kind()) {
        case StatusKind::Ok:
            return 0;
        case StatusKind::Usage:
            return 2;
        case StatusKind::Stopped:
            return g_stopCode != 0 ? int(g_stopCode) : 130;
        default:
            return 1;
    }
}

// Waits for the plug-in's load (PluginLoader.h) before its first call.
bool WaitForPlugin(Status* failure) {
    std::string error;
    if (!FinishLoadingPlugin(&error)) {
        *failure = Status::System(error);
        return false;
    }
    return true;
}

// Renders the text through the plug-in at the anchor and copies the image
// out. Main thread only, once the plug-in is loaded.
bool RenderOverlay(const Options& o, int size, int anchorX, int anchorY, TextOverlay* overlay, Status* failure) {
    // The record the host hands over; it stays ours, the plug-in only
    // reads it.
    std::wstring text = o.text;
    TextSettings settings;
    memset(&settings, 0, sizeof(settings));
    settings.cbSize = sizeof(settings);
    settings.pszText = &text[0];
    wcsncpy(settings.szFaceName, o.face.c_str(), 31);
    settings.nFontSize = size;
    settings.crTextColor = o.colour;
    settings.nShadowPercent = o.shadow;
    settings.nShadowX = o.shadowX;
    settings.nShadowY = o.shadowY;
    StoreStyle(o.style, &settings);

    // A face the system does not have is said once; the engine draws in
    // the face put in its place, with fallback.
    static bool faceChecked = false;
    if (!faceChecked) {
        faceChecked = true;
        if (!FaceInstalled(o.face)) {
            fprintf(stderr, "addtext-render: note: the font '%s' is not installed; drawn in Arial with fallback\n",
                    ToUtf8(o.face).c_str());
        }
    }

    bool captured = false;
    std::string imagePng;
    Status imageEncoded;
    {
        CVelAddText* plugin = CVelAddText::Instance();
        if (!plugin) {
            *failure = Status::System("the plug-in gave no instance");
            return false;
        }
        // The image goes before the singleton, on every way out.
        ScopeExit endPlugin([] { CVelAddText::DeInstance(); });
        FwRef image(plugin->RenderText(&settings, anchorX, anchorY, 0, o.depth));
        if (!image) {
            // The plug-in returns no reason; say what is known, and which
            // causes are left.
            *failure = Status::Refused(size < 1 ? "the font size " + std::to_string(size) + " is refused (at least 1)"
                                                : "the plug-in rendered no image for this text at size " +
                                                      std::to_string(size) +
                                                      " and gives no reason (a picture larger than the engine "
                                                      "draws, or memory running out)");
            return false;
        }
        captured = CaptureOverlay(image.Get(), overlay);
        if (captured && !o.imageOut.empty()) {
            imageEncoded = EncodeImagePng(image.Get(), &imagePng);
        }
    }
    if (!captured) {
        *failure = Status::Refused("the plug-in returned something that is not an image");
        return false;
    }
    // --opacity: the text and its shadow, over what the image itself has.
    if (o.opacity < 100) {
        for (uint8_t& a : overlay->alpha) {
            a = static_cast<uint8_t>((unsigned(a) * unsigned(o.opacity) + 50) / 100);
        }
    }
    if (!o.imageOut.empty()) {
        std::string error;
        if (!imageEncoded.Ok()) {
            *failure = Status::Refused(overlay->pixels.empty()
                                           ? "the text image is empty; nothing to write to '" + ToUtf8(o.imageOut) + "'"
                                           : "cannot encode the text image: " + imageEncoded.Message());
            return false;
        }
        Status written = WriteFileReplacing(o.imageOut, imagePng);
        if (!written.Ok()) {
            *failure = Status::System("cannot write '" + ToUtf8(o.imageOut) + "': " + written.Message());
            return false;
        }
    }
    return true;
}

// The text size on a photo of `width` x `height`: --size in pixels, or its
// percentage of the shorter side.
int TextSizeFor(const Options& o, int width, int height) {
    if (o.sizePercent <= 0) {
        return o.size;
    }
    long px = lround(o.sizePercent * std::min(width, height) / 100.0);
    return int(std::max(1L, std::min(2000L, px)));
}

// Whether the text is placed from its rectangle (--gravity) rather than
// rendered at a known anchor.
bool PlacedByGravity(const Options& o) { return o.gravity != Gravity::kNone; }

// The anchor on a photo of `width` x `height` for a text image with
// rectangle `rect`: by --gravity, else --at, else the photo's centre.
POINT AnchorFor(const Options& o, const RECT& rect, int width, int height) {
    if (PlacedByGravity(o)) {
        return AnchorForGravity(o.gravity, rect, width, height, o.margin.PixelsFor(width, height));
    }
    if (o.haveAnchor) {
        return POINT{o.anchorX, o.anchorY};
    }
    return POINT{width / 2, height / 2};
}

// A text that would not touch the photo is an error naming it; one partly
// outside it is a warning (`warning` set).
bool CheckTextOnPhoto(const TextOverlay& overlay, POINT anchor, int width, int height, const std::string& photoName,
                      std::string* warning, std::string* error) {
    if (overlay.pixels.empty()) {
        return true;
    }
    int64_t left = int64_t(anchor.x) + overlay.rect.left;
    int64_t top = int64_t(anchor.y) + overlay.rect.top;
    auto clamp = [](int64_t v) {
        return static_cast<LONG>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
    };
    RECT box = {clamp(left), clamp(top), clamp(left + overlay.width), clamp(top + overlay.height)};
    char where[160];
    snprintf(where, sizeof(where), "the text box (%ld,%ld)-(%ld,%ld)", box.left, box.top, box.right, box.bottom);
    switch (CoverageOf(box, width, height)) {
        case Coverage::kOutside:
            *error = std::string(where) + " lies wholly outside " + photoName + " (" + std::to_string(width) + "x" +
                     std::to_string(height) + "): nothing would be drawn";
            return false;
        case Coverage::kPartly:
            *warning = std::string(where) + " reaches outside the photo (" + std::to_string(width) + "x" +
                       std::to_string(height) + "): only part of it is drawn";
            break;
        default:
            break;
    }
    return true;
}

// Renders the text for a photo of `width` x `height` and places it there
// with every placement option (--size N%, --gravity, --margin, --at): the
// one placement of every way a photo is written. A text partly outside the
// photo sets `warning`; one wholly outside fails.
bool RenderPlaced(const Options& o, int width, int height, const std::string& photoName, TextOverlay* overlay,
                  POINT* at, std::string* warning, Status* failure) {
    POINT anchor = PlacedByGravity(o) ? POINT{0, 0} : AnchorFor(o, RECT{}, width, height);
    if (!WaitForPlugin(failure) ||
        !RenderOverlay(o, TextSizeFor(o, width, height), anchor.x, anchor.y, overlay, failure)) {
        return false;
    }
    if (PlacedByGravity(o)) {
        anchor = AnchorFor(o, overlay->rect, width, height);
    }
    *at = anchor;
    std::string error;
    if (!CheckTextOnPhoto(*overlay, anchor, width, height, photoName, warning, &error)) {
        *failure = Status::Refused(error);
        return false;
    }
    return true;
}

// Milliseconds from the process's creation to now (the start-up of Wine
// and of the loaded libraries, for --timings).
double SinceProcessStart() {
    FILETIME created, exited, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        return 0;
    }
    GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& f) { return int64_t(f.dwHighDateTime) << 32 | f.dwLowDateTime; };
    return double(ticks(now) - ticks(created)) / 10000.0;
}

void PrintTimes(const StepTimes& t, double total, int photos) {
    PluginLoadTimes load = GetPluginLoadTimes();
    fprintf(stderr,
            "start-up: %.0f ms to main (Wine and the C runtime); the plug-in, framework and window system loaded "
            "in %.0f ms on a second thread beside the read, waited for %.1f ms\n",
            g_startup, load.loadMs, load.waitedMs);
    fprintf(stderr,
            "timings: start-up %.0f ms; read %.1f ms, render %.1f ms, compose %.1f ms, encode %.1f ms, write %.1f ms; "
            "%d photo(s) in %.1f ms\n",
            g_startup, t.read, t.render, t.compose, t.encode, t.write, photos, total);
    WorkPoolStats pool = GetWorkPoolStats();
    fprintf(stderr, "pool: %ld thread(s) made, %ld parallel step(s)\n", pool.threadsMade, pool.parallelSteps);
}

std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return s;
}

// The text for a photo already read, placed on it: its anchor in
// `anchorX`, `anchorY`, a warning for a text partly outside said here, the
// render's time (less the wait for the plug-in's load) added to `times`.
bool RenderOnPhoto(const Options& o, const RgbPhoto& photo, const std::string& photoName, TextOverlay* overlay,
                   int* anchorX, int* anchorY, StepTimes* times, Status* failure) {
    double t = NowMs();
    POINT at = {};
    std::string warning;
    if (!RenderPlaced(o, photo.width, photo.height, photoName, overlay, &at, &warning, failure)) {
        return false;
    }
    times->render += NowMs() - t;
    times->render = std::max(0.0, times->render - GetPluginLoadTimes().waitedMs);
    *anchorX = at.x;
    *anchorY = at.y;
    if (!warning.empty()) {
        fprintf(stderr, "addtext-render: warning: %s: %s\n", photoName.c_str(), warning.c_str());
    }
    return true;
}

// One photo to one file, every step using all threads.
bool RunSingleUnchecked(const Options& o, int threads, Status* failure);

// A stopped run fails with the stop's exit code, saying whether the photo
// was written.
bool RunSingle(const Options& o, int threads, Status* failure) {
    bool ok = RunSingleUnchecked(o, threads, failure);
    if (Stopped()) {
        *failure = StoppedFailure(ok ? 1 : 0, 1);
        return false;
    }
    return ok;
}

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
    out.stop = &g_stopCode;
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

bool IsFolder(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// `folder` and `name` joined with the separator the user wrote the folder
// with, so that messages show paths as they were given.
std::wstring JoinAsGiven(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) {
        return name;
    }
    if (folder.back() == L'\\' || folder.back() == L'/') {
        return folder + name;
    }
    bool forward = folder.find(L'/') != std::wstring::npos && folder.find(L'\\') == std::wstring::npos;
    return folder + (forward ? L"/" : L"\\") + name;
}

// The photos of a folder: its .jpg, .jpeg and .png files, sorted by name.
std::vector<std::wstring> PhotosIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(JoinAsGiven(folder, L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            continue;
        }
        std::wstring name = data.cFileName;
        size_t dot = name.find_last_of(L'.');
        std::wstring ext = dot == std::wstring::npos ? std::wstring() : Lower(name.substr(dot + 1));
        if (ext == L"jpg" || ext == L"jpeg" || ext == L"png") {
            names.push_back(name);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end(),
              [](const std::wstring& a, const std::wstring& b) { return Lower(a) < Lower(b); });
    for (std::wstring& name : names) {
        name = JoinAsGiven(folder, name);
    }
    return names;
}

std::wstring BaseName(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The folder part of a photo's path as given, made relative for
// --keep-folders: no drive, no root, no "." or ".." steps; parts joined
// with '\\'. Empty for a photo in the current folder.
std::wstring MirroredFolder(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        return std::wstring();
    }
    std::wstring folder = path.substr(0, slash);
    if (folder.size() >= 2 && folder[1] == L':') {
        folder = folder.substr(2);
    }
    std::wstring out;
    size_t at = 0;
    while (at <= folder.size()) {
        size_t end = folder.find_first_of(L"\\/", at);
        if (end == std::wstring::npos) {
            end = folder.size();
        }
        std::wstring part = folder.substr(at, end - at);
        if (!part.empty() && part != L"." && part != L"..") {
            out += (out.empty() ? L"" : L"\\") + part;
        }
        at = end + 1;
    }
    return out;
}

// Makes `folder` and the folders above it that are missing.
bool MakeFolders(const std::wstring& folder) {
    if (folder.empty() || IsFolder(folder)) {
        return true;
    }
    size_t slash = folder.find_last_of(L"\\/");
    if (slash != std::wstring::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) {
        return false;
    }
    return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

struct BatchItem {
    std::wstring input;
    std::wstring output;
    std::string error;  // set when it failed
    bool done = false;
};

// Writes whole lines on stderr from several threads; the progress line is
// redrawn in place on a terminal.
class Console {
public:
    Console() {
        DWORD mode = 0;
        HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        m_terminal = GetFileType(err) == FILE_TYPE_CHAR || GetConsoleMode(err, &mode);
    }
    bool Terminal() const { return m_terminal; }

    void Line(const std::string& text) {
        std::lock_guard<std::mutex> hold(m_lock);
        ClearProgress();
        fprintf(stderr, "%s\n", text.c_str());
        fflush(stderr);
    }
    void Progress(const std::string& text, bool last) {
        if (!m_terminal) {
            return;
        }
        std::lock_guard<std::mutex> hold(m_lock);
        // Back to the line's start and over the old text; plain characters
        // only, as a console without escape sequences shows them too.
        size_t pad = m_shown > text.size() ? m_shown - text.size() : 0;
        fprintf(stderr, "\r%s%*s%s", text.c_str(), int(pad), "", last ? "\n" : "");
        m_shown = last ? 0 : text.size();
        fflush(stderr);
    }

private:
    void ClearProgress() {
        if (m_shown > 0) {
            fprintf(stderr, "\r%*s\r", int(m_shown), "");
            m_shown = 0;
        }
    }

    std::mutex m_lock;
    bool m_terminal = false;
    size_t m_shown = 0;  // characters of the progress line on the screen
};

// The batch's photos and where each one goes: folders give their photos,
// each output is named after its input (with --format's extension) in
// --out-dir, under its own folder with --keep-folders, and the folders are
// made. An output that would overwrite an input, or that an earlier photo
// already takes, fails that photo alone (item.error). false with `failure`
// set when the batch cannot run at all.
bool PlanBatch(const Options& o, std::vector<BatchItem>* items, Status* failure) {
    if (o.outDir.empty()) {
        *failure = Status::Usage("--out-dir is needed for more than one photo or a folder of photos");
        return false;
    }
    if (!o.out.empty()) {
        *failure = Status::Usage("--out names one file; with several photos use --out-dir");
        return false;
    }
    for (const std::wstring& p : o.photos) {
        if (IsFolder(p)) {
            for (const std::wstring& f : PhotosIn(p)) {
                items->push_back(BatchItem{f, std::wstring(), std::string(), false});
            }
        } else {
            items->push_back(BatchItem{p, std::wstring(), std::string(), false});
        }
    }
    if (items->empty()) {
        *failure = Status::Refused("no photos found (a folder gives its .jpg, .jpeg and .png files)");
        return false;
    }
    if (!MakeFolders(o.outDir)) {
        *failure = Status::System("cannot make the folder '" + ToUtf8(o.outDir) + "'");
        return false;
    }
    // Files compared as themselves (PhotoFile.h): --out-dir may be a link
    // to the photos' folder, an input a link or a hard link.
    std::vector<FileIdentity> inputs;
    for (const BatchItem& item : *items) {
        inputs.push_back(IdentityOf(item.input));
    }
    std::vector<FileIdentity> taken;
    for (BatchItem& item : *items) {
        std::wstring name = BaseName(item.input);
        if (!o.format.empty()) {
            size_t dot = name.find_last_of(L'.');
            name = (dot == std::wstring::npos ? name : name.substr(0, dot)) + L"." + o.format;
        }
        std::wstring folder = o.outDir;
        if (o.keepFolders) {
            std::wstring mirrored = MirroredFolder(item.input);
            if (!mirrored.empty()) {
                folder = JoinAsGiven(o.outDir, mirrored);
            }
        }
        item.output = JoinAsGiven(folder, name);
        FileIdentity key = IdentityOf(item.output);
        if (std::find(inputs.begin(), inputs.end(), key) != inputs.end()) {
            item.error = "the output would overwrite an input ('" + ToUtf8(item.output) + "')";
        } else if (std::find(taken.begin(), taken.end(), key) != taken.end()) {
            item.error = o.keepFolders ? std::string("another photo of the batch has the same name")
                                       : std::string(
                                             "another photo of the batch has the same name (--keep-folders "
                                             "keeps each photo's folder under --out-dir)");
        } else if (folder != o.outDir && !MakeFolders(folder)) {
            item.error = "cannot make the folder '" + ToUtf8(folder) + "'";
        }
        taken.push_back(key);
    }
    return true;
}

// The batch's text. The plug-in has one thread, this one, so the text is
// rendered here once the plug-in is loaded, while the workers read their
// first photos: once at (0, 0) for a size in pixels (its rectangle places
// it at each photo's own anchor), or with --size as a percentage once for
// each photo size, the first time a worker asks for it.
class BatchText {
public:
    explicit BatchText(const Options& o) : m_options(o) {}

    // false with `failure` set when the events cannot be made.
    bool Create(Status* failure) {
        m_ready.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        m_wake.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!m_ready || !m_wake) {
            *failure = Status::System("cannot make an event: " + SystemMessage(GetLastError()));
            return false;
        }
        return true;
    }

    // This thread: waits for the plug-in and renders the text of a size in
    // pixels; then lets the workers on. false with `failure` set (the
    // batch's failure) when the plug-in or the text fails.
    bool RenderFirst(Status* failure) {
        bool rendered = WaitForPlugin(failure);
        double t = NowMs();
        rendered = rendered &&
                   (m_options.sizePercent > 0 || RenderOverlay(m_options, m_options.size, 0, 0, &m_fixed, failure));
        m_renderMs = NowMs() - t;
        m_failed = !rendered;
        SetEvent(m_ready.Get());
        return rendered;
    }

    // This thread: waits up to `ms` for a worker's request, then renders
    // the sizes asked for since the last call. Once `stopping`, every
    // request, this call's and later ones, is refused with kStoppedError.
    void Serve(DWORD ms, bool stopping) {
        if (ms > 0) {
            WaitForSingleObject(m_wake.Get(), ms);
        }
        std::vector<std::pair<int, SizedText*>> now;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            now.swap(m_pending);
            m_serving = !stopping;
        }
        for (auto& request : now) {
            SizedText* t = request.second;
            Status f;
            try {
                if (stopping) {
                    t->error = kStoppedError;
                } else if (!RenderOverlay(m_options, request.first, 0, 0, &t->overlay, &f)) {
                    t->error = f.Message();
                }
            } catch (...) {
                t->error = CaughtStatus().Message();
            }
            SetEvent(t->ready.Get());
        }
    }

    // Ends this thread's wait in Serve at once: the last photo is done.
    void Wake() { SetEvent(m_wake.Get()); }

    // Whether the batch's text failed (then the batch fails as a whole,
    // with the text's reason).
    bool Failed() const { return m_failed; }
    double RenderMs() const { return m_renderMs; }

    // A worker: the text for a photo of `width` x `height`, waiting until
    // it is rendered. null when the batch's text failed, or with `error`
    // set when this size cannot be had.
    const TextOverlay* For(int width, int height, std::string* error) {
        WaitForSingleObject(m_ready.Get(), INFINITE);
        if (m_failed) {
            return nullptr;
        }
        if (m_options.sizePercent <= 0) {
            return &m_fixed;
        }
        SizedText* entry = Request(TextSizeFor(m_options, width, height));
        if (!entry || !entry->ready) {
            *error = entry ? std::string("cannot make an event") : std::string(kStoppedError);
            return nullptr;
        }
        WaitForSingleObject(entry->ready.Get(), INFINITE);
        if (!entry->error.empty()) {
            *error = entry->error;
            return nullptr;
        }
        return &entry->overlay;
    }

private:
    struct SizedText {
        UniqueKernelHandle ready;
        TextOverlay overlay;
        std::string error;  // set when it could not be rendered
    };

    // The entry for `size`, asked of this thread the first time; null once
    // the batch stops serving.
    SizedText* Request(int size) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_serving) {
            return nullptr;
        }
        std::unique_ptr<SizedText>& e = m_sized[size];
        if (!e) {
            e.reset(new SizedText);
            e->ready.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            m_pending.push_back(std::make_pair(size, e.get()));
            SetEvent(m_wake.Get());
        }
        return e.get();
    }

    const Options& m_options;
    UniqueKernelHandle m_ready;  // set once the first text is rendered or failed
    UniqueKernelHandle m_wake;   // set when a worker asks for a size
    std::atomic<bool> m_failed{false};
    TextOverlay m_fixed;  // the text of a size in pixels
    double m_renderMs = 0;
    std::mutex m_lock;  // guards the three below
    std::map<int, std::unique_ptr<SizedText>> m_sized;
    std::vector<std::pair<int, SizedText*>> m_pending;
    bool m_serving = true;
};

// What the batch's workers have done so far, counted as they go.
struct BatchTally {
    std::atomic<int> finished{0};  // photos done, written or not
    std::atomic<int> failed{0};
    std::atomic<int> written{0};
    std::atomic<int> kept{0};              // photos written from their own blocks
    std::atomic<bool> flattenSaid{false};  // the note on flattened transparency, said once

    void AddTimes(const StepTimes& t) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_times.read += t.read;
        m_times.compose += t.compose;
        m_times.encode += t.encode;
        m_times.write += t.write;
    }
    StepTimes Times() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_times;
    }

private:
    std::mutex m_lock;
    StepTimes m_times;
};

// The batch's photos on the pool, each read, given the text, composed and
// written by one worker.
class BatchRun {
public:
    BatchRun(const Options& o, std::vector<BatchItem>* items, BatchText* text)
        : m_options(o), m_items(*items), m_text(*text) {}

    // Runs every photo; this thread renders the text and ticks the
    // progress line meanwhile. false with `failure` set when the text
    // failed (a stop is seen by Stopped()).
    bool Run(int workers, Status* failure) {
        m_workStart = NowMs();
        m_workers = workers;
        int total = int(m_items.size());
        bool rendered = false;
        {
            TaskGroup pool(workers + 1);  // this thread renders and ticks, the workers take the photos
            for (int i = 0; i < total; ++i) {
                pool.Run([this, i] { RunPhoto(m_items[size_t(i)]); });
            }
            rendered = m_text.RenderFirst(failure);
            ReleaseParked(&pool, rendered);
            while (rendered && !Stopped() && m_tally.finished < total) {
                Progress(false);
                m_text.Serve(200, false);
            }
            m_text.Serve(0, true);
            pool.Wait();
        }
        if (rendered || Stopped()) {
            Progress(true);
        }
        return rendered;
    }

    BatchTally& Tally() { return m_tally; }

private:
    // The progress line: photos done, the rate of those written, and the
    // time left.
    void Progress(bool last) {
        int total = int(m_items.size());
        double seconds = (NowMs() - m_workStart) / 1000.0;
        int done = m_tally.finished;
        double rate = seconds > 0 ? m_tally.written / seconds : 0;
        char line[160];
        if (done > 0 && done < total) {
            snprintf(line, sizeof(line), "%d/%d photos, %.1f photos/s, %.0f s left", done, total, rate,
                     (total - done) / std::max(rate, 1e-6));
        } else {
            snprintf(line, sizeof(line), "%d/%d photos, %.1f photos/s", done, total, rate);
        }
        AppendKeptCount(line, sizeof(line), m_tally.kept);
        m_console.Progress(line, last);
    }

    void Warn(const BatchItem& item, const std::string& what) {
        m_console.Line("addtext-render: warning: " + ToUtf8(item.input) + ": " + what);
    }

    // How a worker left a photo.
    enum class Left {
        Done,        // written or failed: counted
        Parked,      // read before the text was rendered: written once it is
        TextFailed,  // the batch's text failed: the batch fails as a whole
    };

    // A photo read before the batch's text was rendered, with the memory
    // it was read into.
    struct Parked {
        BatchItem* item;
        StepTimes times;
        std::unique_ptr<KeepMemory> memory;
        std::unique_ptr<KeptJpeg> keep;  // declared after `memory`: goes first
    };
    // What photos may hold while they wait for the text: with it, the
    // workers read on through the plug-in's load instead of waiting.
    static const size_t kParkedBytes = size_t(256) << 20;

    // A worker: one photo, counted when it is done.
    void RunPhoto(BatchItem& item) {
        ++m_started;
        StepTimes mine;
        if (item.error.empty() && Stopped()) {
            Finished();
            return;  // not started: the run was stopped
        }
        if (item.error.empty()) {
            try {
                Left left = ReadAndFinish(item, &mine);
                if (left != Left::Done) {
                    return;  // counted when written, or not at all
                }
            } catch (...) {
                item.error = CaughtStatus().Message();
            }
        }
        Count(item, mine);
    }

    // A parked photo, once the text is rendered.
    void FinishParked(Parked* p) {
        BatchItem& item = *p->item;
        StepTimes mine = p->times;
        if (Stopped()) {
            Finished();
            return;  // not written: the run was stopped
        }
        try {
            if (FinishKept(item, p->keep.get(), &mine) != Left::Done) {
                return;
            }
        } catch (...) {
            item.error = CaughtStatus().Message();
        }
        GiveMemory(std::move(p->keep), std::move(p->memory));
        Count(item, mine);
    }

    // Counts a photo done: written, failed (said) or stopped.
    void Count(BatchItem& item, const StepTimes& mine) {
        if (item.error == kStoppedError) {
            Finished();
            return;
        }
        if (item.error.empty()) {
            item.done = true;
            ++m_tally.written;
        } else {
            ++m_tally.failed;
            m_console.Line("addtext-render: " + ToUtf8(item.input) + ": " + item.error);
        }
        m_tally.AddTimes(mine);
        Finished();
    }

    // One more photo done. The last wakes this thread from its wait
    // between progress ticks, so that the batch ends when its last photo
    // does.
    void Finished() {
        if (++m_tally.finished == int(m_items.size())) {
            m_text.Wake();
        }
    }

    std::unique_ptr<KeepMemory> TakeMemory() {
        std::lock_guard<std::mutex> hold(m_parkLock);
        if (m_spare.empty()) {
            return std::unique_ptr<KeepMemory>(new KeepMemory);
        }
        std::unique_ptr<KeepMemory> memory = std::move(m_spare.back());
        m_spare.pop_back();
        return memory;
    }
    // Keeps the memory a photo was read into for the next photos, as much
    // as the workers use at once; what the parked photos held beyond that,
    // and all once every photo is started, is released here, on the
    // worker. The photo goes first: it hands its memory back as it goes.
    void GiveMemory(std::unique_ptr<KeptJpeg> photo, std::unique_ptr<KeepMemory> memory) {
        photo.reset();
        std::lock_guard<std::mutex> hold(m_parkLock);
        if (int(m_spare.size()) < m_workers && m_started < int(m_items.size())) {
            m_spare.push_back(std::move(memory));
        }
    }

    // Keeps a photo read before the text is rendered, while what the
    // parked photos hold stays within kParkedBytes; false when the text is
    // there (or the budget spent): the worker goes on with it.
    bool Park(BatchItem& item, const StepTimes& mine, std::unique_ptr<KeepMemory>* memory,
              std::unique_ptr<KeptJpeg>* keep) {
        size_t bytes = (*keep)->HeldBytes();
        std::lock_guard<std::mutex> hold(m_parkLock);
        if (m_textRendered || m_parkedBytes + bytes > kParkedBytes) {
            return false;
        }
        std::shared_ptr<Parked> p(new Parked{&item, mine, std::move(*memory), std::move(*keep)});
        m_parked.push_back(std::move(p));
        m_parkedBytes += bytes;
        return true;
    }

    // This thread, once the text is rendered (or failed): the parked
    // photos go to the pool to be written (or are let go).
    void ReleaseParked(TaskGroup* pool, bool rendered) {
        std::vector<std::shared_ptr<Parked>> parked;
        {
            std::lock_guard<std::mutex> hold(m_parkLock);
            m_textRendered = true;
            parked.swap(m_parked);
            m_parkedBytes = 0;
        }
        if (!rendered) {
            return;
        }
        for (std::shared_ptr<Parked>& p : parked) {
            pool->Run([this, p] { FinishParked(p.get()); });
        }
    }

    // A photo whose blocks were read: the text placed, the file written.
    Left FinishKept(BatchItem& item, KeptJpeg* keep, StepTimes* mine) {
        std::string error;
        KeepOutcome way = KeepBatchFinish(
            keep, item.output,
            [&](int w, int h, POINT* at, std::string* placeError) -> const TextOverlay* {
                const TextOverlay* text = m_text.For(w, h, placeError);
                return text && Place(item, w, h, *text, at, placeError) ? text : nullptr;
            },
            &g_stopCode, mine, &error);
        if (way == KeepOutcome::Ready) {
            if (m_text.Failed()) {
                return Left::TextFailed;
            }
            ++m_tally.kept;
        } else {
            item.error = error;
        }
        return Left::Done;
    }

    // Reads the photo and writes it with the text; item.error set when it
    // fails.
    Left ReadAndFinish(BatchItem& item, StepTimes* mine) {
        std::string error;
        // A JPEG to JPEG keeps its own blocks where it can (KeepBlocks.h).
        if (KeepBlocksAllowed(m_options, TypeForName(item.output))) {
            std::unique_ptr<KeepMemory> memory = TakeMemory();
            std::unique_ptr<KeptJpeg> keep(new KeptJpeg(memory.get()));
            KeepOutcome way = KeepBatchRead(
                item.input, SpliceByDefault(m_options), keep.get(),
                [this](const std::string& line) { m_console.Line(line); }, mine, &error);
            if (way == KeepOutcome::Ready && Park(item, *mine, &memory, &keep)) {
                return Left::Parked;
            }
            Left left = Left::Done;
            if (way == KeepOutcome::Ready) {
                left = FinishKept(item, keep.get(), mine);
            } else if (way == KeepOutcome::Failed) {
                item.error = error;
            }
            GiveMemory(std::move(keep), std::move(memory));
            if (way != KeepOutcome::FullPath) {
                return left;
            }
        }
        // Each worker keeps one photo's pixel memory from photo to photo:
        // 36 MB released and taken again for every photo would make the
        // threads queue for the address space's lock on every page of it.
        thread_local PixelVector kept;
        RgbPhoto photo;
        photo.rgb.swap(kept);
        ScopeExit keepPixels([&] { kept.swap(photo.rgb); });
        PhotoMeta meta;
        if (!ReadPhoto(item.input, 1, &photo, &meta, mine, &error)) {
            item.error = "cannot read: " + error;
            return Left::Done;
        }
        for (const std::string& w : meta.warnings) {
            Warn(item, w);
        }
        if (TypeForName(item.output) == OutType::Png && meta.exifBroken) {
            Warn(item, kBrokenExifNote);
        }
        const TextOverlay* text = m_text.For(photo.width, photo.height, &item.error);
        if (!text) {
            return m_text.Failed() ? Left::TextFailed : Left::Done;
        }
        PlaceAndWrite(item, &photo, meta, *text, mine);
        return Left::Done;
    }

    // Where the text goes on a photo of `width` x `height`; false with
    // `error` set when it would not touch the photo.
    bool Place(const BatchItem& item, int width, int height, const TextOverlay& text, POINT* at, std::string* error) {
        *at = AnchorFor(m_options, text.rect, width, height);
        std::string warning;
        if (!CheckTextOnPhoto(text, *at, width, height, "the photo", &warning, error)) {
            return false;
        }
        if (!warning.empty()) {
            Warn(item, warning);
        }
        return true;
    }

    // Places the text on a photo read and writes it; item.error set when
    // it fails.
    void PlaceAndWrite(BatchItem& item, RgbPhoto* photo, const PhotoMeta& meta, const TextOverlay& text,
                       StepTimes* mine) {
        OutputSpec out;
        out.path = item.output;
        out.type = TypeForName(item.output);
        out.quality = m_options.quality;
        out.subsampling = m_options.subsampling;
        out.threads = 1;
        out.keepPixels = true;
        out.stop = &g_stopCode;
        out.background = m_options.background;
        if (out.type == OutType::Jpeg && !photo->alpha.empty() && !m_tally.flattenSaid.exchange(true)) {
            m_console.Line("addtext-render: " + FlattenNote(m_options.background) + " (" + ToUtf8(item.input) +
                           " and any other such photo)");
        }
        POINT at = {};
        std::string error;
        if (!Place(item, photo->width, photo->height, text, &at, &item.error)) {
            return;
        }
        Placement placement = {};
        if (!FinishPhoto(photo, meta, text, at.x, at.y, out, &placement, mine, &error)) {
            item.error = error;
        }
    }

    const Options& m_options;
    std::vector<BatchItem>& m_items;
    BatchText& m_text;
    Console m_console;
    BatchTally m_tally;
    double m_workStart = 0;
    int m_workers = 1;
    std::atomic<int> m_started{0};  // photos a worker has taken
    std::mutex m_parkLock;          // guards the four below
    bool m_textRendered = false;
    std::vector<std::shared_ptr<Parked>> m_parked;
    size_t m_parkedBytes = 0;
    std::vector<std::unique_ptr<KeepMemory>> m_spare;  // memory for the next photos read
};

// Many photos into a folder: the outputs planned, the text rendered once
// on this thread, the photos on the pool. Returns false (exit code 1) when
// any photo failed; the others are written all the same.
bool RunBatch(const Options& o, int threads, Status* failure) {
    double start = NowMs();
    std::vector<BatchItem> items;
    if (!PlanBatch(o, &items, failure)) {
        return false;
    }
    BatchText text(o);
    if (!text.Create(failure)) {
        return false;
    }
    int total = int(items.size());
    int workers = std::min(threads, total);
    BatchRun run(o, &items, &text);
    bool rendered = run.Run(workers, failure);
    BatchTally& tally = run.Tally();
    if (Stopped()) {
        *failure = StoppedFailure(tally.written, total);
        return false;
    }
    if (!rendered) {
        return false;
    }

    double seconds = (NowMs() - start) / 1000.0;
    printf("wrote %d of %d photos to %s in %.2f s (%.1f photos/s)\n", int(tally.written), total,
           ToUtf8(o.outDir).c_str(), seconds, seconds > 0 ? tally.written / seconds : 0.0);
    if (o.keepBlocks || tally.kept > 0) {
        printf("%d photo(s) kept their own JPEG blocks, %d decoded and encoded anew\n", int(tally.kept),
               int(tally.written) - int(tally.kept));
    }
    if (o.timings) {
        StepTimes times = tally.Times();
        times.render = text.RenderMs();
        fprintf(stderr, "timings are summed over %d worker thread(s)\n", workers);
        PrintTimes(times, NowMs() - start, total);
    }
    if (tally.failed) {
        *failure =
            Status::Refused(std::to_string(int(tally.failed)) + " of " + std::to_string(total) + " photos failed");
        return false;
    }
    return true;
}

int ThreadsFor(const Options& o) { return o.threads > 0 ? o.threads : std::min(64, ProcessorCount()); }

bool IsBatch(const Options& o) {
    return !o.outDir.empty() || o.photos.size() > 1 || (o.photos.size() == 1 && IsFolder(o.photos[0]));
}

bool Run(const Options& o, Status* failure) {
    return IsBatch(o) ? RunBatch(o, ThreadsFor(o), failure) : RunSingle(o, ThreadsFor(o), failure);
}

}  // namespace

int main() {
    g_startup = SinceProcessStart();
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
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
    Status failure;
    bool ok = false;
    try {
        ok = ParseOptions(args, &options, &failure);
        if (ok && options.help) {
            fputs(kUsage, stdout);
            fputs(kStyleUsage, stdout);
            return 0;
        }
        if (ok) {
            // The plug-in loads on a thread of its own while the photos are
            // read. A batch's workers are made first: a thread made during
            // the load would not run before the load ends.
            if (IsBatch(options)) {
                StartWorkers(ThreadsFor(options) + 1);
            }
            StartLoadingPlugin();
        }
        ok = ok && Run(options, &failure);
    } catch (...) {
        failure = CaughtStatus();
        ok = false;
    }
    fflush(stdout);
    if (!ok) {
        fprintf(stderr, "addtext-render: %s\n", failure.Message().c_str());
        return ExitCodeFor(failure);
    }
    return 0;
}
