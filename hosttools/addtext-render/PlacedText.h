// The text through the plug-in and its place on a photo, for every way a
// photo is written: the plug-in's RenderText on the main thread (its
// contract is one thread), the image copied out, the anchor found from
// --gravity, --margin, --at or the photo's centre, and the text checked
// against the photo.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "hosttools/addtext-render/Job.h"
#include "hosttools/addtext-render/Options.h"
#include "imaging/core/Status.h"
#include "imaging/photo/PhotoImage.h"

// Waits for the plug-in's load (PluginLoader.h) before its first call.
Status WaitForPlugin();

// Renders the text through the plug-in at the anchor and copies the image
// out (and writes it to --image-out when asked). Main thread only, once the
// plug-in is loaded.
Status RenderOverlay(const Options& o, int size, int anchorX, int anchorY, TextOverlay* overlay);

// The text size on a photo of `width` x `height`: --size in pixels, or its
// percentage of the shorter side.
int TextSizeFor(const Options& o, int width, int height);

// The anchor on a photo of `width` x `height` for a text image with
// rectangle `rect`: by --gravity, else --at, else the photo's centre.
POINT AnchorFor(const Options& o, const RECT& rect, int width, int height);

// A text that would not touch the photo is refused, naming it; one partly
// outside it adds a warning to `warnings`.
Status CheckTextOnPhoto(const TextOverlay& overlay, POINT anchor, int width, int height, const std::string& photoName,
                        std::vector<std::string>* warnings);

// Renders the text for a photo of `width` x `height` and places it there
// with every placement option (--size N%, --gravity, --margin, --at): the
// one placement of every way a photo is written. A text partly outside the
// photo adds a warning to `warnings`; one wholly outside fails.
Status RenderPlaced(const Options& o, int width, int height, const std::string& photoName, TextOverlay* overlay,
                    POINT* at, std::vector<std::string>* warnings);

// The text for a photo already read, placed on it: its anchor in
// `anchorX`, `anchorY`, a warning for a text partly outside said here, the
// render's time (less the wait for the plug-in's load) added to `times`.
Status RenderOnPhoto(const Options& o, const RgbPhoto& photo, const std::string& photoName, TextOverlay* overlay,
                     int* anchorX, int* anchorY, StepTimes* times);
