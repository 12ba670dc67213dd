#include "hosttools/addtext-render/PlacedText.h"

#include <windows.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "hosttools/addtext-render/PluginLoader.h"
#include "hosttools/common/FrameworkImage.h"
#include "imaging/file/PhotoFile.h"
#include "platform/VelAddText.h"
#include "platform/fwref.h"
#include "platform/qel.h"
#include "platform/unique.h"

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

namespace {

// Whether the text is placed from its rectangle (--gravity) rather than
// rendered at a known anchor.
bool PlacedByGravity(const Options& o) { return o.gravity != Gravity::kNone; }

}  // namespace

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
