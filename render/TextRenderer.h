// Turns a TextSettings record into a framework image with an alpha plane,
// drawn by the text engine in tiles. Owns the engine's start/stop and one
// text object for its lifetime. UI thread only.
#pragma once

#include "platform/VelAddText.h"
#include "platform/kytext.h"
#include "platform/qel.h"

class CTextRenderer {
public:
    // Starts the text engine and makes the text object (null when the engine
    // makes none; Render then returns null).
    CTextRenderer();
    // Deletes the text object (when there is one), then stops the engine.
    ~CTextRenderer();

    CTextRenderer(const CTextRenderer&) = delete;
    CTextRenderer& operator=(const CTextRenderer&) = delete;

    // Slot 0: the one destructor slot (bit 0 of `flags` also frees).
    virtual void* DeletingDestructor(unsigned int flags);

    // Slot 1: a new image of `bitsPerPixel` (24 or 8) with an 8-bit alpha
    // plane, the size of the text's box, its rectangle placed relative to the
    // anchor (x, y). `settings` is only read. The caller owns the image. Null
    // for other depths or on any failure.
    virtual FwHandle Render(const TextSettings* settings, int x, int y, int engineValue, int bitsPerPixel);

    CTextObject* TextObject() const { return m_pTextObject; }

private:
    CTextObject* m_pTextObject;
};

// What CTextRenderer::Render does, with the text object given: a null text
// object gives null after the record was built and freed.
FwHandle RenderWithTextObject(CTextObject* textObject, const TextSettings* settings, int x, int y, int engineValue,
                              int bitsPerPixel);

// A new image of width x height pixels and bitsPerPixel (24 or 8) with an
// attached 8-bit alpha plane of the same size, owned by the caller; null
// (and nothing left behind) when either object cannot be made.
FwHandle CreateImage(int width, int height, int bitsPerPixel);

// A double truncated toward zero to an int; values beyond the int range
// (and NaN) are held at the nearest end (0 for NaN).
int TruncateToInt(double value);
