// The one writer of a photo's metadata into a file written: the JPEG
// segments and the PNG chunks every way out writes, from the description
// MetaForOutput made (PhotoMeta.h), so a rule about what goes out and in
// which order is written once.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "imaging/meta/PhotoMeta.h"

// A JPEG marker segment to write: its marker and payload (after the
// length, which the writer adds).
struct JpegMarkerOut {
    uint8_t marker;
    std::string payload;
};

// The segments a newly encoded JPEG carries after the encoder's own JFIF
// header: the EXIF block, the profile in as many APP2 chunks as it takes,
// the XMP packet and the IPTC record, in that order; a block that does not
// fit in one segment (all but the profile) is left out.
std::vector<JpegMarkerOut> JpegSegmentsEncoded(const PhotoMeta& out);

// The segments a JPEG that keeps the photo's coded blocks carries: every
// block of the description in the photo's order, the JFIF segment left
// out when the encoder writes its own.
std::vector<JpegMarkerOut> JpegSegmentsInPlace(const PhotoMeta& out, bool encoderWritesJfif);

// The photo's bytes from SOI to its first scan's coded data (`layout`, of
// `file`), each APPn and COM segment written from the description in its
// place and every other byte as it is: the head of a file that keeps
// the photo's coded data. Empty when the layout did not reach a scan or
// memory runs out.
std::string JpegHeadInPlace(const uint8_t* file, size_t size, const JpegLayout& layout, const PhotoMeta& out);

// A PNG chunk to write: its type and data (the writer adds the length and
// the checksum).
struct PngChunkOut {
    char type[4];
    std::string data;
};

// The chunks a PNG carries before its pixels: a PNG photo's gAMA, cHRM and
// sRGB chunks, the profile (iCCP, deflated), the print resolution (pHYs, in
// pixels per metre; none for square pixels of no stated size), the EXIF
// block (eXIf) and the XMP packet (iTXt, uncompressed), in that order.
std::vector<PngChunkOut> PngMetaChunks(const PhotoMeta& out);

// The bytes the segments or chunks take in the file.
size_t JpegSegmentsBytes(const std::vector<JpegMarkerOut>& segments);
