#include "imaging/jpeg/JpegWriter.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "imaging/jpeg/JpegLib.h"
#include "imaging/core/WorkPool.h"
#include "imaging/meta/MetaWriter.h"
#include "imaging/meta/PhotoWalk.h"

namespace {

// MCU rows per band: restart intervals of this many rows cost a few bytes
// each and give every core several bands of a large photo.
const int kBandMcuRows = 8;

// The library writes into a block of malloc'd memory that grows as needed.
struct MemoryDestination {
    jpeg_destination_mgr pub;  // first, so the library's pointer is ours
    uint8_t* data;
    size_t capacity;
    size_t initial;
};

void InitDestination(j_compress_ptr info) {
    MemoryDestination* d = reinterpret_cast<MemoryDestination*>(info->dest);
    d->data = static_cast<uint8_t*>(malloc(d->initial));
    if (!d->data) {
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 100);
    }
    d->capacity = d->initial;
    d->pub.next_output_byte = d->data;
    d->pub.free_in_buffer = d->capacity;
}

boolean GrowDestination(j_compress_ptr info) {
    MemoryDestination* d = reinterpret_cast<MemoryDestination*>(info->dest);
    size_t grown = d->capacity * 2;
    uint8_t* data = static_cast<uint8_t*>(realloc(d->data, grown));
    if (!data) {
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 101);
    }
    d->data = data;
    d->pub.next_output_byte = data + d->capacity;
    d->pub.free_in_buffer = grown - d->capacity;
    d->capacity = grown;
    return TRUE;
}

void TermDestination(j_compress_ptr) {}

// One run of the library over rows of a picture.
struct EncodeJob {
    int width;
    int height;  // of the picture this instance writes
    const JpegOptions* options;
    unsigned restartInterval;                   // 0: none
    const std::vector<JpegMarkerOut>* markers;  // the metadata segments to write, or null
    const uint8_t* rgb;        // the first row
    size_t stride;
    int rowsToWrite;  // `height`, or 0 for the header alone
    MemoryDestination destination;
    size_t written;  // bytes in destination.data
};

// A job for one instance that writes the whole picture, with the bands'
// restart interval and the metadata segments `markers`, which must outlive
// the job.
EncodeJob WholePictureJob(int width, int height, const JpegOptions& options, const JpegBanding& banding,
                          const std::vector<JpegMarkerOut>& markers) {
    EncodeJob job = {};
    job.width = width;
    job.height = height;
    job.options = &options;
    job.restartInterval = unsigned(banding.restartInterval);
    job.markers = &markers;
    return job;
}

// Runs the library as `job` says; false when it failed, with the library's
// message in `trap->message` (memory running out, in practice). On success
// job->destination.data holds job->written bytes, to be freed. No object
// with a destructor lives in this function (see JpegLib.h).
bool RunEncoderTrapped(EncodeJob* job, JpegErrorTrap* trapOut) {
    jpeg_compress_struct info;
    JpegErrorTrap& trap = *trapOut;
    memset(&info, 0, sizeof(info));
    job->destination.data = nullptr;
    job->written = 0;
    InstallJpegErrorTrap(reinterpret_cast<j_common_ptr>(&info), &trap);
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&info);
        free(job->destination.data);
        job->destination.data = nullptr;
        return false;
    }
    jpeg_create_compress(&info);
    job->destination.pub.init_destination = InitDestination;
    job->destination.pub.empty_output_buffer = GrowDestination;
    job->destination.pub.term_destination = TermDestination;
    info.dest = &job->destination.pub;

    const JpegOptions& o = *job->options;
    info.image_width = JDIMENSION(job->width);
    info.image_height = JDIMENSION(job->height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    if (o.grey) {
        jpeg_set_colorspace(&info, JCS_GRAYSCALE);
    }
    jpeg_set_quality(&info, o.quality, TRUE);
    info.dct_method = JDCT_ISLOW;
    info.optimize_coding = FALSE;
    info.comp_info[0].h_samp_factor = o.grey ? 1 : o.sampling.h;
    info.comp_info[0].v_samp_factor = o.grey ? 1 : o.sampling.v;
    for (int c = 1; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    info.restart_interval = job->restartInterval;
    // The photo's print resolution in the JFIF header.
    int units = 0;
    int x = 0;
    int y = 0;
    if (o.meta && JfifDensityOf(o.meta->density, &units, &x, &y)) {
        info.density_unit = UINT8(units);
        info.X_density = UINT16(x);
        info.Y_density = UINT16(y);
    }
    jpeg_start_compress(&info, TRUE);
    if (job->markers) {
        for (const JpegMarkerOut& m : *job->markers) {
            jpeg_write_marker(&info, m.marker, reinterpret_cast<const JOCTET*>(m.payload.data()),
                              unsigned(m.payload.size()));
        }
    }
    JSAMPROW rows[16];
    if (job->rowsToWrite == 0) {
        // No rows: the library writes its tables and the frame and scan
        // headers on the first call, and nothing more.
        jpeg_write_scanlines(&info, rows, 0);
    }
    int done = 0;
    while (done < job->rowsToWrite) {
        int n = std::min(16, job->rowsToWrite - done);
        for (int k = 0; k < n; ++k) {
            rows[k] = const_cast<JSAMPROW>(job->rgb + size_t(done + k) * job->stride);
        }
        done += int(jpeg_write_scanlines(&info, rows, JDIMENSION(n)));
    }
    if (job->rowsToWrite == job->height) {
        jpeg_finish_compress(&info);
    }
    job->written = job->destination.capacity - job->destination.pub.free_in_buffer;
    jpeg_destroy_compress(&info);
    return true;
}

// RunEncoderTrapped with its failure as a status: the library's own words,
// as memory running out when it ran out of memory.
Status RunEncoder(EncodeJob* job) {
    JpegErrorTrap trap;
    if (RunEncoderTrapped(job, &trap)) {
        return Status();
    }
    if (trap.code == JERR_OUT_OF_MEMORY) {
        return Status::NoMemory("not enough memory to encode the picture");
    }
    return Status(StatusKind::System, std::string("the JPEG library stopped: ") + trap.message);
}

// The metadata segments of `meta` for a newly encoded file (none when
// there is no description).
std::vector<JpegMarkerOut> MetaSegments(const JpegOptions& options) {
    return options.meta ? JpegSegmentsEncoded(*options.meta) : std::vector<JpegMarkerOut>();
}

// Why JPEG cannot take a picture of `width` x `height` with `o`, or success.
Status CheckOptions(int width, int height, const JpegOptions& o) {
    auto factor = [](int f) { return f == 1 || f == 2; };
    if (width <= 0 || height <= 0) {
        return Status::Refused("the picture is " + std::to_string(width) + "x" + std::to_string(height) +
                               ": it has no pixels to encode");
    }
    if (width > 65535 || height > 65535) {
        return Status::Refused("too large for JPEG (a side over 65535 pixels)");
    }
    if (o.quality < 1 || o.quality > 100) {
        return Status::Refused("JPEG quality " + std::to_string(o.quality) + " is out of range (1 to 100)");
    }
    if (!factor(o.sampling.h) || !factor(o.sampling.v)) {
        return Status::Refused("JPEG sampling " + std::to_string(o.sampling.h) + "x" + std::to_string(o.sampling.v) +
                               " is not one of 1x1, 2x1, 1x2 or 2x2");
    }
    return Status();
}

}  // namespace

size_t JpegScanDataStart(const uint8_t* p, size_t n) {
    JpegLayout layout;
    WalkJpegMarkers(p, n, &layout);
    return layout.scanData;
}

Status AppendBandScan(const uint8_t* data, size_t size, int band, int bands, std::string* out) {
    size_t start = JpegScanDataStart(data, size);
    if (start == 0 || size < start + 2) {
        return Status(StatusKind::System, "the JPEG library wrote a band without its scan");
    }
    try {
        out->reserve(out->size() + size - start);
        out->append(reinterpret_cast<const char*>(data) + start, size - start - 2);
        const char marker[2] = {char(0xFF), char(band + 1 < bands ? 0xD0 + band % 8 : 0xD9)};
        out->append(marker, 2);
    } catch (...) {
        return Status::NoMemory("not enough memory to encode the picture");
    }
    return Status();
}

JpegSampling DefaultJpegSampling(int quality) { return quality > 90 ? JpegSampling{1, 1} : JpegSampling{2, 2}; }

JpegBanding JpegBandingFor(int width, int height, JpegSampling sampling) {
    JpegBanding b;
    int mcuWidth = 8 * sampling.h;
    int mcuHeight = 8 * sampling.v;
    int mcusPerRow = (width + mcuWidth - 1) / mcuWidth;
    // A restart interval counts at most 65535 MCUs.
    int mcuRows = std::max(1, std::min(kBandMcuRows, 65535 / std::max(1, mcusPerRow)));
    b.bandRows = mcuRows * mcuHeight;
    b.bands = (height + b.bandRows - 1) / b.bandRows;
    b.restartInterval = mcuRows * mcusPerRow;
    return b;
}

JpegBanding JpegBandingFor(int width, int height, const JpegOptions& options) {
    return JpegBandingFor(width, height, options.grey ? JpegSampling{1, 1} : options.sampling);
}

Status JpegBandWriter::Begin(int width, int height, const JpegOptions& options) {
    Status checked = CheckOptions(width, height, options);
    if (!checked.Ok()) {
        return checked;
    }
    m_width = width;
    m_height = height;
    m_options = options;
    m_banding = JpegBandingFor(width, height, options);
    try {
        m_bands.assign(size_t(m_banding.bands), std::string());
        m_done.assign(size_t(m_banding.bands), 0);
        std::vector<JpegMarkerOut> markers = MetaSegments(options);
        EncodeJob job = WholePictureJob(width, height, m_options, m_banding, markers);
        job.rowsToWrite = 0;
        job.destination.initial = 4096 + JpegSegmentsBytes(markers);
        Status encoded = RunEncoder(&job);
        if (!encoded.Ok()) {
            return encoded;
        }
        m_header.assign(reinterpret_cast<const char*>(job.destination.data), job.written);
        free(job.destination.data);
    } catch (...) {
        return Status::NoMemory("not enough memory to encode the picture");
    }
    return Status();
}

Status JpegBandWriter::EncodeBand(int band, const uint8_t* rgb, size_t stride) {
    if (band < 0 || band >= m_banding.bands || !rgb) {
        return Status::Refused(rgb ? "there is no band " + std::to_string(band) + " in a picture of " +
                                         std::to_string(m_banding.bands)
                                   : "no pixels for band " + std::to_string(band));
    }
    int rows = std::min(m_banding.bandRows, m_height - band * m_banding.bandRows);
    EncodeJob job = {};
    job.width = m_width;
    job.height = rows;
    job.options = &m_options;
    job.restartInterval = 0;  // the band is one interval
    job.rgb = rgb;
    job.stride = stride;
    job.rowsToWrite = rows;
    // Room for a band at about two bits a pixel before it grows.
    job.destination.initial = std::max<size_t>(65536, size_t(m_width) * size_t(rows) / 4);
    // The scan's entropy-coded data alone, without the band's own header
    // and end marker; a restart marker follows each band but the last.
    JpegOptions plain = m_options;
    plain.meta = nullptr;
    job.options = &plain;
    Status encoded = RunEncoder(&job);
    if (!encoded.Ok()) {
        return encoded;
    }
    // A band encoded again (the text placed on it) replaces the first one.
    m_bands[size_t(band)].clear();
    Status result = AppendBandScan(job.destination.data, job.written, band, m_banding.bands, &m_bands[size_t(band)]);
    if (result.Ok()) {
        m_done[size_t(band)] = 1;
    }
    free(job.destination.data);
    return result;
}

std::vector<std::string> JpegBandWriter::Pieces() {
    std::vector<std::string> pieces;
    if (m_header.empty() || std::find(m_done.begin(), m_done.end(), 0) != m_done.end()) {
        return pieces;
    }
    try {
        pieces.reserve(m_bands.size() + 1);
        pieces.push_back(std::move(m_header));
        for (std::string& band : m_bands) {
            pieces.push_back(std::move(band));
        }
    } catch (...) {
        pieces.clear();
    }
    m_bands.clear();
    m_done.clear();
    return pieces;
}

Status WriteJpeg(const uint8_t* rgb, int width, int height, const JpegOptions& options, std::string* out) {
    out->clear();
    if (!rgb) {
        return Status::Refused("no pixels to encode");
    }
    Status checked = CheckOptions(width, height, options);
    if (!checked.Ok()) {
        return checked;
    }
    JpegBanding banding = JpegBandingFor(width, height, options);
    std::string& jpeg = *out;
    try {
        if (options.threads <= 1 || banding.bands == 1) {
            // One instance with the bands' restart interval: the same bytes.
            std::vector<JpegMarkerOut> markers = MetaSegments(options);
            EncodeJob job = WholePictureJob(width, height, options, banding, markers);
            job.rgb = rgb;
            job.stride = size_t(width) * 3;
            job.rowsToWrite = height;
            job.destination.initial = std::max<size_t>(65536, size_t(width) * size_t(height) / 4);
            Status encoded = RunEncoder(&job);
            if (!encoded.Ok()) {
                return encoded;
            }
            jpeg.assign(reinterpret_cast<const char*>(job.destination.data), job.written);
            free(job.destination.data);
            return Status();
        }
        JpegBandWriter writer;
        Status begun = writer.Begin(width, height, options);
        if (!begun.Ok()) {
            return begun;
        }
        // The first band that failed says why.
        std::vector<Status> bandStatus(size_t(banding.bands));
        size_t stride = size_t(width) * 3;
        ParallelFor(banding.bands, options.threads, [&](int b) {
            bandStatus[size_t(b)] = writer.EncodeBand(b, rgb + size_t(b) * size_t(banding.bandRows) * stride, stride);
        });
        for (const Status& band : bandStatus) {
            if (!band.Ok()) {
                return band;
            }
        }
        std::vector<std::string> pieces = writer.Pieces();
        if (pieces.empty()) {
            return Status::NoMemory("not enough memory to encode the picture");
        }
        size_t total = 0;
        for (const std::string& p : pieces) {
            total += p.size();
        }
        jpeg.reserve(total);
        for (std::string& p : pieces) {
            jpeg += p;
            std::string().swap(p);
        }
    } catch (...) {
        jpeg.clear();
        return Status::NoMemory("not enough memory to encode the picture");
    }
    return Status();
}
