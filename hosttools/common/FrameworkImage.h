// The plug-in's images as photo pixels: a framework image (the rendered
// text) copied out into plain memory, composed onto a photo, or written as
// PNG bytes. The framework's side of the photo code, which itself knows
// nothing of the framework.
#pragma once

#include <string>

#include "imaging/core/Status.h"
#include "imaging/photo/PhotoImage.h"
#include "platform/qel.h"

// Composes a framework image (24- or 8-bit, with its alpha plane and
// opacity) onto `photo`: its top-left pixel goes to the anchor plus the
// top-left of the image's rectangle; pixels outside the photo are dropped.
// false when `image` is not an image.
bool ComposeOnto(RgbPhoto* photo, FwHandle image, int anchorX, int anchorY, Placement* placement);

// Copies `image` into `overlay`; false when it is not an image. Throws
// std::bad_alloc when memory runs out.
bool CaptureOverlay(FwHandle image, TextOverlay* overlay);

// The image with its alpha plane as RGBA (or grey + alpha) PNG bytes into
// `*png`; on failure none, and the status says why.
Status EncodeImagePng(FwHandle image, std::string* png);
