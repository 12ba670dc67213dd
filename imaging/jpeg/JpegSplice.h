// A text on a baseline JPEG photo written by re-coding only the MCUs the
// text touches: the photo's entropy-coded data is walked symbol by symbol
// (no coefficient is kept but those of the touched MCUs), the touched MCUs
// and the one after each run of them are decoded, composed and coded again
// with the photo's own Huffman tables, and every other MCU is the photo's
// own bits, copied through at the new bit position. The MCU after a run is
// coded again because its first DC difference of each plane follows the
// run's last DC, which the text changed, unless it starts a restart
// interval: there the predictors start at zero on a byte boundary, so a
// photo with restart markers has only the touched intervals written again
// (each from its first touched MCU), the others copied byte for byte with
// their markers, the interval and the markers' numbering kept. Where the
// photo's tables (made for the photo) lack a code a touched MCU's values
// need, a DC category is added to the DC table written (after its own
// codes, which stay as they are) and an AC value is coded as the nearest
// one the AC table has a code for: the error stays in the touched MCUs, and
// every other MCU is the photo's own.
//
// Also the block helpers JpegLossless.cpp and this share.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "imaging/core/Status.h"
#include "imaging/jpeg/JpegLib.h"
#include "imaging/jpeg/JpegLossless.h"
#include "imaging/photo/PhotoImage.h"

// Composes the text into block (bx, by) of plane `c` (coefficients in
// natural order, quantised) when a visible text pixel falls on it; false
// (the block left as it was) when none does.
bool ComposeTextIntoBlock(const TextOverlay& overlay, int64_t left, int64_t top, int width, int height,
                          const jpeg_decompress_struct& info, int c, JDIMENSION bx, JDIMENSION by, JCOEF* coef);

// The bounds of the text's visible pixels on a photo of width x height,
// clipped to it; false when none is on it.
bool VisibleTextBounds(const TextOverlay& overlay, int64_t left, int64_t top, int width, int height, int64_t* x0,
                       int64_t* y0, int64_t* x1, int64_t* y1);

// Plane c's quantisation table (natural order), or null when it has none.
const UINT16* PlaneQuantisation(const jpeg_decompress_struct& info, int c);

// Whether the photo read up to its scan by `info` (jpeg_read_header) from
// data[0, size) can be spliced: baseline Huffman coded, 8-bit, one scan of
// every plane, every table it names present. When not, NotSuited with the
// reason.
Status JpegSpliceSuits(const jpeg_decompress_struct& info, const uint8_t* data, size_t size);

// The photo's coded data walked once (JpegSplice.cpp).
struct SpliceIndex;

// Walks the coded data of the photo of `info` (which JpegSpliceSuits
// accepted) in data[0, size), which must stay put while `index` is used;
// its coded data starts at `scanData` (the marker walk's), and the file
// written starts with `head` (JpegHeadInPlace, MetaWriter.h). Success with
// `index` set; NotSuited when its data cannot be walked to the end of the
// picture (with a restart interval: when its markers are not RST0 to RST7
// in turn, one after each interval but the last, or an interval's bytes
// hold more or less than its MCUs); Refused when a Huffman table the scan uses is one a reader
// refuses; NoMemory.
Status IndexForSplice(const jpeg_decompress_struct& info, const uint8_t* data, size_t size, size_t scanData,
                      std::string head, std::shared_ptr<SpliceIndex>* index);

// The photo of `index` with `overlay` at (left, top) composed into it, in
// result->file (the photo's bytes given to IndexForSplice must still be
// there), result->blocksApproximated counting the touched blocks coded
// with the nearest values; NotSuited when the photo's tables cannot code
// the text's blocks even so (no end-of-block code, a DC table whose
// definition is not in the head) or its data cannot be walked, NoMemory;
// no file then.
Status SpliceText(const jpeg_decompress_struct& info, const SpliceIndex& index, const TextOverlay& overlay,
                  int64_t left, int64_t top, SpliceResult* result);
