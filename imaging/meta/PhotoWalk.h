// The one walk over a JPEG file's marker segments and the one walk over a
// PNG file's chunks. Both are pure functions of the bytes: they allocate
// only the list they return, and check every length against the bytes
// before anything reads or sizes memory by it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "imaging/core/Status.h"

// What a JPEG segment or a PNG chunk holds for the metadata reader and
// writer. The kinds beside the metadata (Frame, Scan, Tables) are the facts
// the ways that keep the photo's coded data need.
enum class MetaKind {
    Jfif,     // APP0 "JFIF"
    Exif,     // APP1 "Exif\0\0", PNG eXIf
    Xmp,      // APP1 with the XMP namespace, PNG iTXt "XML:com.adobe.xmp"
    Icc,      // APP2 "ICC_PROFILE" (one chunk of the profile), PNG iCCP
    Iptc,     // APP13 "Photoshop 3.0"
    // In a PNG, a tEXt, zTXt or iTXt chunk of ImageMagick's "Raw profile
    // type NAME" is listed by its name: exif and APP1 as Exif, xmp as Xmp,
    // icc and icm as Icc, iptc and 8bim as Iptc.
    Mpf,      // APP2 "MPF": the pictures after this one in an .mpo
    Comment,  // COM
    Other,    // any other APPn (Adobe, extended XMP, a maker's own) or PNG chunk
    Frame,    // SOFn: the frame header
    Scan,     // SOS: the first scan's header
    Tables,   // DQT, DHT, DAC, DRI and the other segments before the first scan
};

// One marker segment of a JPEG file, from its 0xFF to the end of its
// payload.
struct JpegSegment {
    uint8_t marker = 0;  // 0xC0..0xFE
    MetaKind kind = MetaKind::Other;
    size_t at = 0;      // offset of the segment's 0xFF in the file
    size_t size = 0;    // the whole segment: marker, length and payload
    size_t Payload() const { return at + 4; }        // offset of the payload
    size_t PayloadSize() const { return size - 4; }  // bytes of payload
};

// A JPEG file's segments from the one after SOI up to and including the
// first SOS, in file order, and where its first scan's coded data starts.
struct JpegLayout {
    std::vector<JpegSegment> segments;
    size_t scanData = 0;   // the first byte after the first SOS segment; 0 when the walk did not reach one
    int frame = -1;        // index in `segments` of the frame header, -1 when none came before the scan
    bool restart = false;  // a DRI segment set a restart interval other than 0
};

// Walks the segments of the JPEG in p[0, n) from SOI to its first scan
// (fill bytes, markers without a length and stray bytes between segments
// are passed over, as the library's reader passes them). Refused when the
// file does not start with SOI, when no marker follows a segment, or a
// length runs past the file or is below 2; the segments before the fault
// are in `layout` even then. Stops at EOI the same way.
Status WalkJpegMarkers(const uint8_t* p, size_t n, JpegLayout* layout);

// The kind of the APPn or COM segment `marker` with `payload`; Tables,
// Frame or Scan for the others.
MetaKind JpegSegmentKind(uint8_t marker, const uint8_t* payload, size_t size);

// One chunk of a PNG file.
struct PngChunk {
    char type[4] = {};
    MetaKind kind = MetaKind::Other;
    size_t at = 0;        // offset of its length field
    uint32_t length = 0;  // bytes of data, checked to lie within the file
    bool afterPixels = false;  // an IDAT came before it
    size_t Data() const { return at + 8; }
};

// Walks the chunks of the PNG in p[0, n) from its signature to IEND, each
// chunk's length checked against the file and its checksum checked before
// it is listed. Refused, saying which chunk and where, when the signature
// is wrong, a chunk runs past the file's end or its checksum is wrong;
// the chunks before the fault are in `chunks` even then. A file that ends
// after a whole chunk without IEND is not refused here.
Status WalkPngChunks(const uint8_t* p, size_t n, std::vector<PngChunk>* chunks);
