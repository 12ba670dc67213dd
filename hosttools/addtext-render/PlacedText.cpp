#include "hosttools/addtext-render/PlacedText.h"

#include <windows.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hosttools/addtext-render/FontCheck.h"
#include "hosttools/addtext-render/PluginLoader.h"
#include "hosttools/common/FrameworkImage.h"
#include "imaging/file/PhotoFile.h"
#include "platform/VelAddText.h"
#include "platform/fwref.h"
#include "platform/qel.h"
#include "platform/unique.h"

Status WaitForPlugin() { return FinishLoadingPlugin(); }

Status RenderOverlay(const Options& o, int size, int anchorX, int anchorY, TextOverlay* overlay) {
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
            return Status::System("the plug-in gave no instance");
        }
        // The image goes before the singleton, on every way out.
        ScopeExit endPlugin([] { CVelAddText::DeInstance(); });
        FwRef image(plugin->RenderText(&settings, anchorX, anchorY, 0, o.depth));
        if (!image) {
            // The plug-in returns no reason; say what is known, and which
            // causes are left.
            return Status::Refused(size < 1
                                       ? "the font size " + std::to_string(size) + " is refused (at least 1)"
                                       : "the plug-in rendered no image for this text at size " + std::to_string(size) +
                                             " and gives no reason (a picture larger than the engine "
                                             "draws, or memory running out)");
        }
        captured = CaptureOverlay(image.Get(), overlay);
        if (captured && !o.imageOut.empty()) {
            imageEncoded = EncodeImagePng(image.Get(), &imagePng);
        }
    }
    if (!captured) {
        return Status::Refused("the plug-in returned something that is not an image");
    }
    // --opacity: the text and its shadow, over what the image itself has.
    if (o.opacity < 100) {
        for (uint8_t& a : overlay->alpha) {
            a = static_cast<uint8_t>((unsigned(a) * unsigned(o.opacity) + 50) / 100);
        }
    }
    if (!o.imageOut.empty()) {
        if (!imageEncoded.Ok()) {
            return Status::Refused(overlay->pixels.empty()
                                       ? "the text image is empty; nothing to write to '" + ToUtf8(o.imageOut) + "'"
                                       : "cannot encode the text image: " + imageEncoded.Message());
        }
        Status written = WriteFileReplacing(o.imageOut, imagePng);
        if (!written.Ok()) {
            return Status::System("cannot write '" + ToUtf8(o.imageOut) + "': " + written.Message());
        }
    }
    return Status();
}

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

POINT AnchorFor(const Options& o, const RECT& rect, int width, int height) {
    if (PlacedByGravity(o)) {
        return AnchorForGravity(o.gravity, rect, width, height, o.margin.PixelsFor(width, height));
    }
    if (o.haveAnchor) {
        return POINT{o.anchorX, o.anchorY};
    }
    return POINT{width / 2, height / 2};
}

Status CheckTextOnPhoto(const TextOverlay& overlay, POINT anchor, int width, int height, const std::string& photoName,
                        std::vector<std::string>* warnings) {
    if (overlay.pixels.empty()) {
        return Status();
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
            return Status::Refused(std::string(where) + " lies wholly outside " + photoName + " (" +
                                   std::to_string(width) + "x" + std::to_string(height) + "): nothing would be drawn");
        case Coverage::kPartly:
            warnings->push_back(std::string(where) + " reaches outside the photo (" + std::to_string(width) + "x" +
                                std::to_string(height) + "): only part of it is drawn");
            break;
        default:
            break;
    }
    return Status();
}

Status RenderPlaced(const Options& o, int width, int height, const std::string& photoName, TextOverlay* overlay,
                    POINT* at, std::vector<std::string>* warnings) {
    POINT anchor = PlacedByGravity(o) ? POINT{0, 0} : AnchorFor(o, RECT{}, width, height);
    Status rendered = WaitForPlugin();
    if (rendered.Ok()) {
        rendered = RenderOverlay(o, TextSizeFor(o, width, height), anchor.x, anchor.y, overlay);
    }
    if (!rendered.Ok()) {
        return rendered;
    }
    if (PlacedByGravity(o)) {
        anchor = AnchorFor(o, overlay->rect, width, height);
    }
    *at = anchor;
    return CheckTextOnPhoto(*overlay, anchor, width, height, photoName, warnings);
}

Status RenderOnPhoto(const Options& o, const RgbPhoto& photo, const std::string& photoName, TextOverlay* overlay,
                     int* anchorX, int* anchorY, StepTimes* times) {
    double t = NowMs();
    POINT at = {};
    std::vector<std::string> warnings;
    Status placed = RenderPlaced(o, photo.width, photo.height, photoName, overlay, &at, &warnings);
    if (!placed.Ok()) {
        return placed;
    }
    times->render += NowMs() - t;
    times->render = std::max(0.0, times->render - GetPluginLoadTimes().waitedMs);
    *anchorX = at.x;
    *anchorY = at.y;
    for (const std::string& w : warnings) {
        fprintf(stderr, "addtext-render: warning: %s: %s\n", photoName.c_str(), w.c_str());
    }
    return Status();
}
