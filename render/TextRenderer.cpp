#include "render/TextRenderer.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "render/RenderRecord.h"
#include "render/TileTransfer.h"
#include "platform/fwref.h"

CTextRenderer::CTextRenderer() : m_pTextObject(nullptr) {
    InitTextEngine();
    m_pTextObject = NewTextObject();
}

CTextRenderer::~CTextRenderer() {
    if (m_pTextObject) {
        DeleteTextObject(m_pTextObject);
        m_pTextObject = nullptr;
    }
    DeInitTextEngine();
}

void* CTextRenderer::DeletingDestructor(unsigned int flags) {
    this->~CTextRenderer();
    if (flags & 1) {
        ::operator delete(this);
    }
    return this;
}

FwHandle CTextRenderer::Render(const TextSettings* settings, int x, int y, int engineValue, int bitsPerPixel) {
    return RenderWithTextObject(m_pTextObject, settings, x, y, engineValue, bitsPerPixel);
}

FwHandle RenderWithTextObject(CTextObject* textObject, const TextSettings* settings, int x, int y, int engineValue,
                              int bitsPerPixel) {
    if (bitsPerPixel != 24 && bitsPerPixel != 8) {
        return nullptr;
    }
    if (!settings) {
        return nullptr;
    }
    RenderRecordPtr record(BuildRenderRecord(settings, x, y, engineValue, bitsPerPixel));
    if (!record || !textObject) {
        return nullptr;
    }

    RECT bbox = {0, 0, 0, 0};
    if (textObject->GetBounds(record.get(), &bbox) != 0) {
        return nullptr;
    }
    // A box whose right lies left of its left, or whose bottom lies above
    // its top (the engine's axis points up), is not a text and would ask
    // for an image of negative size; nor is a box too wide or too high for
    // a 32-bit size.
    int64_t width = int64_t(bbox.right) - bbox.left;
    int64_t height = int64_t(bbox.top) - bbox.bottom;
    if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX) {
        return nullptr;
    }

    FwHandle image = CreateImage(static_cast<int>(width), static_cast<int>(height), bitsPerPixel);
    if (!image) {
        return nullptr;
    }

    TransferTiles(textObject, image, record.get(), bbox, bitsPerPixel);

    TextLayoutBlock layout;
    memset(&layout, 0, sizeof(layout));
    textObject->GetLayout(record.get(), &layout);

    // The image's rectangle says where its top-left pixel lies relative to
    // the text's reference point, with the vertical axis pointing down.
    RECT rect = {0, 0, 0, 0};
    FwImageReadRect(image, &rect);
    int dx = TruncateToInt(static_cast<double>(bbox.left) - layout.originX);
    int dy = TruncateToInt(layout.originY - static_cast<double>(bbox.top));
    qelRectOffset(&rect, dx, dy);
    FwImageSetRect(image, rect);
    return image;
}

FwHandle CreateImage(int width, int height, int bitsPerPixel) {
    FwRef image(Qel0CreateObj(kQelKindImage));
    FwRef alpha(Qel0CreateObj(kQelKindImage));
    if (!image || !alpha) {
        return nullptr;
    }
    RECT rect = {0, 0, width, height};
    FwImageAllocate(image.Get(), rect);
    FwImageSetBitCount(image.Get(), bitsPerPixel);
    FwImageSetOpacity(image.Get(), 255);

    FwImageAllocate(alpha.Get(), rect);
    FwImageSetBitCount(alpha.Get(), 8);
    FwImageSetOpacity(alpha.Get(), 255);
    FwImageMakeMask(alpha.Get());

    // Attaching passes the alpha plane's reference to the image, but the
    // call returns nothing defined: the image holds the plane (and releases
    // it with itself) when it returns that plane as its alpha plane, and
    // only then. A plane it refused (an image whose allocation failed) is
    // still ours and is released with `alpha`.
    FwImageAttachAlpha(image.Get(), alpha.Get());
    if (FwImageAlphaPlane(image.Get()) == alpha.Get()) {
        alpha.Detach();
    }
    return image.Detach();
}

int TruncateToInt(double value) {
    if (isnan(value)) {
        return 0;
    }
    if (value >= 2147483647.0) {
        return INT32_MAX;
    }
    if (value <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int>(value);
}
