// Extra exports of the stand-in text engine for tests and benchmarks: start
// and stop counters, live text objects, a switch that makes NewTextObject
// fail, and the time spent inside the text objects' calls.
//
// How the stand-in engine draws (see TextLayout.h for the details):
//   - Face from szFaceName (at most 32 characters are read; the field need
//     not be terminated), character height nFontSize pixels (clamped to
//     2000; 0 or less makes GetBounds fail with kKyErrorFontSize).
//     The face is found by its family, typographic family or full name.
//     Antialiased GDI glyphs of the text shaped by HarfBuzz (bidirectional
//     order from FriBidi, joining, marks); characters the face lacks come
//     from the installed faces that cover them (FontFallback.h) at the same
//     size on the same baseline.
//   - The style fields nFontStyle (bold, italic, underline, strikeout),
//     nOption1 (line alignment), nOption2 (outline width and colour) and
//     nOption3 (shadow softness) as docs/text-engine-record.md describes;
//     0 in all four draws the plain text.
//   - Lines break at CR LF, LF or CR; each line is centred on the widest
//     unless nOption1 aligns them left or right.
//   - The text's reference point is the centre of its layout box (the
//     lines' character cells; no shadow, no ink overhang), in whole pixels.
//     The engine lays the text out with that point at the engine point
//     (rcAnchor.left, rcAnchor.top); GetLayout returns exactly that point.
//   - Text colour rgbaText, shadow grey rgbaShade (each channel read as a
//     signed 16-bit value and clamped to 0..255; the fourth channel scales
//     the coverage, 255 opaque), the shadow nShadowDistance pixels away at
//     nShadowAngle degrees (0 = +x, 90 = up). A distance of 0 or less draws
//     no shadow. The text is drawn over its outline, over its shadow.
//   - GetBounds gives the box of text and shadow; DrawTile gives, for any
//     engine rectangle, exactly the pixels of that part of the whole picture
//     (outside the box: colour 0, alpha 0). Colour rows are b, g, r for a
//     24-bit record and grey (luma of the colour) for an 8-bit one, with
//     unpremultiplied colour: alpha says how much of it covers the pixel.
//   - nEngineValue and the field at byte 116 are not used.
#pragma once

#include <stdint.h>

#include "platform/kytext.h"

// Results of the text object's calls besides 0 (success).
enum : int {
    kKyErrorArgument = 1,  // a null record, rectangle or buffer, or a short row length
    kKyErrorFontSize = 2,  // nFontSize 0 or less
    kKyErrorTooLarge = 3,  // the box would be wider or higher than 2^20 pixels or larger than 2^26 pixels
                           // (2^24 with an outline or a blurred shadow)
    kKyErrorNoMemory = 4,  // the layout could not be made (memory, font)
};

struct KyStandinCounters {
    long starts;              // InitTextEngine calls
    long stops;               // DeInitTextEngine calls
    long liveTextObjects;     // made by NewTextObject, not yet deleted
    int refuseNewTextObject;  // non-zero: NewTextObject returns null
};

// Time spent inside the text objects' calls since the last reset, in ticks
// of QueryPerformanceCounter (frequency ticks per second), and call counts.
struct KyStandinTiming {
    int64_t frequency;
    int64_t boundsTicks;
    int64_t layoutTicks;
    int64_t drawTicks;
    long boundsCalls;
    long layoutCalls;
    long drawCalls;
    long rasterisations;  // times a text was laid out and rasterised afresh
};

// Calls that can be told to fail (KyStandinFailCall). A failed
// InitTextEngine returns 0 and starts nothing; NewTextObject returns null;
// GetBounds and DrawTile return kKyErrorNoMemory and write nothing.
enum KyStandinFaultPoint {
    kKyFaultInitTextEngine = 0,
    kKyFaultNewTextObject,
    kKyFaultGetBounds,
    kKyFaultDrawTile,
    kKyFaultPointCount
};

// The installed faces the engine falls back to and finds faces by name in.
struct KyStandinFaceCatalogueInfo {
    long faces;           // outline faces with a readable character map
    long fontFiles;       // font files the cache's key names
    int fromCache;        // non-zero: read from the cache file, not from the fonts
    double milliseconds;     // time to make it (the key, then the cache file or the fonts)
    double keyMilliseconds;  // of which the font files' key
    wchar_t cachePath[260];
};

extern "C" {
// Makes the k-th call of `point` from now on fail (k 0: none) and restarts
// every point's call count.
KYTEXT_API void __cdecl KyStandinFailCall(int point, long k);
// Calls of `point` since the last KyStandinFailCall.
KYTEXT_API long __cdecl KyStandinCallCount(int point);
// Failures injected since the last KyStandinFailCall (0 or 1).
KYTEXT_API long __cdecl KyStandinInjectedFailures();

KYTEXT_API void __cdecl KyStandinGetCounters(KyStandinCounters* out);
KYTEXT_API void __cdecl KyStandinRefuseTextObjects(int refuse);

KYTEXT_API void __cdecl KyStandinGetTiming(KyStandinTiming* out);
KYTEXT_API void __cdecl KyStandinResetTiming();

// The face catalogue text objects use from now on; with `reload` non-zero
// it is made again first, as a new process would make it (text objects
// keep the one they hold until their face changes).
KYTEXT_API void __cdecl KyStandinFaceCatalogue(int reload, KyStandinFaceCatalogueInfo* out);
// The bidirectional level the engine gives each UTF-16 unit of a line of
// `length` units (no line break): `levels` gets `length` bytes. 0 on a
// null or negative argument or a failure, else 1.
KYTEXT_API int __cdecl KyStandinBidiLevels(const wchar_t* text, int length, unsigned char* levels);
}
