// The text engine's request record built from a TextSettings record, and
// the shadow values it carries. UI thread only.
#pragma once

#include <stdint.h>

#include <memory>

#include "platform/VelAddText.h"
#include "platform/kytext.h"

// A new 192-byte record for the engine, every byte not named zero:
// the settings' text copied (null when the settings have none or no memory
// is left for it, which is not an error), the font block (face, size, style:
// bytes 8 to 79 of the settings) copied raw, engineValue, the text colour as
// r, g, b, 255 in 16 bits each, bColor24 = 1 for 24 bits per pixel and 0
// otherwise, the options, the shadow as angle, distance and grey, 255 at
// byte 116 and the anchor (x, y) as both corners of rcAnchor. `settings` is
// only read. Null when there is no memory for the record.
TextRenderRecord* BuildRenderRecord(const TextSettings* settings, int x, int y, int engineValue, int bitsPerPixel);

// Frees the record's text, then the record (null accepted).
void FreeRenderRecord(TextRenderRecord* record);

// Owns a record from BuildRenderRecord and frees it on every path.
struct RenderRecordFree {
    void operator()(TextRenderRecord* record) const { FreeRenderRecord(record); }
};
typedef std::unique_ptr<TextRenderRecord, RenderRecordFree> RenderRecordPtr;

// Direction of the shadow offset (x, y) in whole degrees, as the engine
// takes it: 0 along +x, 90 along +y. Between -90 and 90 for x > 0, between
// 90 and 270 for x < 0; (0, 0) gives 270. Not normalised further.
int ShadowAngle(int x, int y);

// Length of the shadow offset: the square root of x*x + y*y, truncated.
// The sum is formed in 64 bits, so large offsets do not overflow; a length
// beyond INT32_MAX is given as INT32_MAX.
int ShadowDistance(int x, int y);

// Grey level of a shadow percentage v: (25550 - 255 * v) / 100 truncated
// toward zero, kept in 16 bits. 0 gives 255, 50 gives 128, 100 gives 0;
// values above 100 give negative levels (101: -2, stored as 0xFFFE).
uint16_t ShadowGrey(int percent);
