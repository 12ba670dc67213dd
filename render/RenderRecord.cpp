#include "render/RenderRecord.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "settings/TextSettingsOps.h"

namespace {

// Degrees per radian as the engine's angles have always been computed: this
// factor, not 180/pi, keeps every angle the host has seen the same.
const double kDegreesPerRadian = 57.29608569371881;

}  // namespace

TextRenderRecord* BuildRenderRecord(const TextSettings* settings, int x, int y, int engineValue, int bitsPerPixel) {
    TextRenderRecord* record = static_cast<TextRenderRecord*>(malloc(sizeof(TextRenderRecord)));
    if (!record) {
        return nullptr;
    }
    memset(record, 0, sizeof(*record));
    record->cbSize = sizeof(TextRenderRecord);

    // Face, size and style as one raw block, bytes past the face's
    // terminator included.
    static_assert(offsetof(TextSettings, nFontStyle) + 4 - offsetof(TextSettings, szFaceName) == 72, "font block");
    static_assert(offsetof(TextRenderRecord, nFontStyle) + 4 - offsetof(TextRenderRecord, szFaceName) == 72, "");
    memcpy(record->szFaceName, settings->szFaceName, 72);

    record->nEngineValue = engineValue;
    uint32_t colour = settings->crTextColor;
    record->rgbaText[0] = static_cast<uint16_t>(colour & 0xFF);
    record->rgbaText[1] = static_cast<uint16_t>((colour >> 8) & 0xFF);
    record->rgbaText[2] = static_cast<uint16_t>((colour >> 16) & 0xFF);
    record->rgbaText[3] = 255;
    record->bColor24 = bitsPerPixel == 24 ? 1 : 0;
    record->nOption1 = settings->nOption1;
    record->nOption2 = settings->nOption2;
    record->nShadowAngle = ShadowAngle(settings->nShadowX, settings->nShadowY);
    record->nShadowDistance = ShadowDistance(settings->nShadowX, settings->nShadowY);
    record->nFixed116 = 255;
    uint16_t grey = ShadowGrey(settings->nShadowPercent);
    record->rgbaShade[0] = grey;
    record->rgbaShade[1] = grey;
    record->rgbaShade[2] = grey;
    record->rgbaShade[3] = 255;
    record->nOption3 = settings->nOption3;
    record->rcAnchor.left = x;
    record->rcAnchor.top = y;
    record->rcAnchor.right = x;
    record->rcAnchor.bottom = y;

    // Last: a failed copy only leaves the text null.
    record->pszText = TextCopy(settings->pszText);
    return record;
}

void FreeRenderRecord(TextRenderRecord* record) {
    if (!record) {
        return;
    }
    TextFree(record->pszText);
    free(record);
}

int ShadowAngle(int x, int y) {
    if (x == 0) {
        return y > 0 ? 90 : 270;
    }
    if (y == 0) {
        return x > 0 ? 0 : 180;
    }
    double q = static_cast<double>(y) / static_cast<double>(x);
    double d = atan(q) * kDegreesPerRadian;
    int t = static_cast<int>(d);  // |d| <= 90: always representable
    int r = t % 360;
    return x > 0 ? r : r + 180;
}

int ShadowDistance(int x, int y) {
    // The squares are summed in 64 bits: in 32-bit signed arithmetic they
    // overflow from about 46341 on, and unsigned, two squares of -2^31 (a
    // sum of 2^63) still fit. Every sum is exact.
    uint64_t s = uint64_t(int64_t(x) * x) + uint64_t(int64_t(y) * y);
    uint64_t r = static_cast<uint64_t>(sqrt(static_cast<double>(s)));
    // The double square root may be one off for sums beyond 2^52.
    while (r > 0 && r * r > s) {
        --r;
    }
    while ((r + 1) * (r + 1) <= s) {
        ++r;
    }
    return r > uint64_t(INT32_MAX) ? INT32_MAX : static_cast<int>(r);
}

uint16_t ShadowGrey(int percent) {
    // 64 bits so that absurd percentages do not overflow; the low 16 bits
    // are what the record holds.
    int64_t g = (25550 - 255 * int64_t(percent)) / 100;
    return static_cast<uint16_t>(g & 0xFFFF);
}
