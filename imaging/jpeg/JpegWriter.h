// Writing JPEG with libjpeg-turbo (baseline, the standard Huffman tables,
// the accurate integer transform, libjpeg's quality scaling), fast on many
// cores: the picture is cut into bands of whole MCU rows, each band is one
// restart interval encoded by a library instance of its own, and the bands
// are joined with restart markers - the same bytes one instance writes with
// that restart interval. The colour profile (APP2) and EXIF (APP1) are
// carried over.
//
// Bands can be encoded as soon as their rows are ready (JpegBandWriter), so
// a caller can encode while it is still decoding or composing.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "imaging/meta/PhotoMeta.h"
#include "imaging/core/Status.h"

// The sampling of the colour planes against the brightness: the luma
// factors over chroma, 1x1 for 4:4:4, 2x1 for 4:2:2, 2x2 for 4:2:0.
struct JpegSampling {
    int h = 1;
    int v = 1;
};

// The sampling when none is asked for: 4:2:0 up to quality 90, full
// resolution colour above.
JpegSampling DefaultJpegSampling(int quality);

struct JpegOptions {
    int quality = 92;                 // 1..100
    JpegSampling sampling;            // each factor 1 or 2; see DefaultJpegSampling
    int threads = 1;                  // bands encoded at once
    const PhotoMeta* meta = nullptr;  // profile, EXIF, XMP and IPTC to carry, or none
    // Write a grey file (one plane; `sampling` does not apply). The rows
    // are r, g, b all the same: the brightness the library takes from them
    // is that value exactly.
    bool grey = false;
};

// The file's bands: rows per band and the restart interval (in MCUs) that
// joins them, for a picture `width` wide.
struct JpegBanding {
    int bandRows = 0;
    int bands = 0;
    int restartInterval = 0;
};
JpegBanding JpegBandingFor(int width, int height, JpegSampling sampling);
// The banding a file written with `options` has (a grey file's blocks
// are 8x8, whatever the sampling says).
JpegBanding JpegBandingFor(int width, int height, const JpegOptions& options);

// Where the entropy-coded data of a file the library wrote starts: just
// after its (first) SOS segment; 0 when it has none.
size_t JpegScanDataStart(const uint8_t* data, size_t size);

// Appends the entropy-coded data of band `band` of `bands` (a whole file the
// library wrote for that band alone, one restart interval) to `out`, then
// the restart marker that joins it to the next band, or the end of image
// after the last. Fails when the file has no scan or memory runs out.
Status AppendBandScan(const uint8_t* data, size_t size, int band, int bands, std::string* out);

// Encodes one picture band by band. Begin() makes the file's header; then
// EncodeBand() may run for different bands on several threads at once, in
// any order; Pieces() gives the file as pieces to write in turn.
class JpegBandWriter {
public:
    // Refused when the arguments are bad (a side over 65535, a quality or
    // sampling out of range), NoMemory when memory runs out.
    Status Begin(int width, int height, const JpegOptions& options);
    const JpegBanding& Banding() const { return m_banding; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

    // Encodes band `band` from its rows (Banding().bandRows of them, fewer
    // for the last band; `stride` bytes apart, r, g, b). Thread-safe for
    // different bands. Fails when memory runs out, or for a band that is
    // not one of the picture's.
    Status EncodeBand(int band, const uint8_t* rgb, size_t stride);

    // The whole file, once every band is encoded; the bands' memory moves
    // into the pieces. Empty when a band failed or is missing.
    std::vector<std::string> Pieces();

private:
    int m_width = 0;
    int m_height = 0;
    JpegOptions m_options;
    JpegBanding m_banding;
    std::string m_header;
    std::vector<std::string> m_bands;
    std::vector<char> m_done;
};

// JPEG bytes of 8-bit RGB pixels (rows top first) into `*jpeg`, on
// options.threads threads. On failure `*jpeg` is empty and the status says
// why: Refused for bad arguments (a side over 65535, a quality or sampling
// out of range), NoMemory when memory runs out.
Status WriteJpeg(const uint8_t* rgb, int width, int height, const JpegOptions& options, std::string* jpeg);
