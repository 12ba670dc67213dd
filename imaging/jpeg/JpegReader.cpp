#include "imaging/jpeg/JpegReader.h"

#include <string.h>

#include <algorithm>

#include "imaging/jpeg/JpegLib.h"

namespace {

// The library's refusal in a photographer's words; `info` says which of
// the header's sizes is missing.
std::string RefusalWords(const JpegErrorTrap& trap, const jpeg_decompress_struct& info) {
    switch (trap.code) {
        case JERR_BAD_PRECISION:
            return std::to_string(trap.parameter) + "-bit JPEG is not supported";
        case JERR_SOF_UNSUPPORTED:
            switch (trap.parameter) {
                case 0xC3:
                case 0xCB:
                    return "lossless JPEG is not supported";
                case 0xC5:
                case 0xC6:
                case 0xC7:
                case 0xCD:
                case 0xCE:
                case 0xCF:
                    return "hierarchical JPEG is not supported";
                default:
                    return "this kind of JPEG is not supported";
            }
        case JERR_IMAGE_TOO_BIG:
            return "the picture is larger than the 65500 pixels a side that JPEG allows";
        case JERR_NO_IMAGE:
        case JERR_SOF_NO_SOS:
        case JERR_INPUT_EMPTY:
        case JERR_INPUT_EOF:
            return "the JPEG file ends before its picture begins";
        case JERR_EMPTY_IMAGE:
            // The library reads the frame header's sizes before it checks them.
            if (info.image_width == 0) {
                return "the JPEG picture has no width in its header";
            }
            if (info.num_components <= 0) {
                return "the JPEG picture has no colour channels in its header";
            }
            return "the JPEG picture has no height in its header (a height given at its end is not supported)";
        case JERR_OUT_OF_MEMORY:
        case JERR_VIRTUAL_BUG:
            return "not enough memory to read the picture";
        case JERR_BAD_HUFF_TABLE:
            return kBadHuffmanTable;
        case JERR_COMPONENT_COUNT:
        case JERR_CONVERSION_NOTIMPL:
            return "a JPEG of " + std::to_string(trap.parameter) + " colour channels is not supported";
        default:
            return "the JPEG file is damaged and cannot be read";
    }
}

// The same as a status: memory running out, or the file refused.
Status Refusal(const JpegErrorTrap& trap, const jpeg_decompress_struct& info) {
    bool memory = trap.code == JERR_OUT_OF_MEMORY || trap.code == JERR_VIRTUAL_BUG;
    return Status(memory ? StatusKind::NoMemory : StatusKind::Refused, RefusalWords(trap, info));
}

}  // namespace

const char kBadHuffmanTable[] =
    "the JPEG file is damaged and cannot be read: a Huffman table is not one a JPEG reader accepts";
const char kCutShort[] = "the JPEG file is cut short: it ends before its picture does";

namespace {
int64_t g_maxPhotoPixels = 100000000;
}  // namespace

int64_t MaxPhotoPixels() { return g_maxPhotoPixels; }

void SetMaxPhotoPixels(int64_t pixels) { g_maxPhotoPixels = pixels; }

std::string TooLargeMessage(int64_t width, int64_t height) {
    return "the picture is " + std::to_string(width) + "x" + std::to_string(height) + " (" +
           std::to_string((width * height + 500000) / 1000000) + " megapixels): larger than the " +
           std::to_string(g_maxPhotoPixels / 1000000) + "-megapixel limit";
}

JpegReader::JpegReader() : m_info(new jpeg_decompress_struct()), m_trap(new JpegErrorTrap()) {
    m_trap->warningTexts = &m_warnings;
}

JpegReader::~JpegReader() {
    if (m_created) {
        jpeg_destroy_decompress(m_info.get());
    }
}

int JpegReader::RowsRead() const { return m_started ? int(m_info->output_scanline) : 0; }

int JpegReader::WarningCount() const { return m_trap->warnings; }

Status JpegReader::Open(const uint8_t* data, size_t size) {
    jpeg_decompress_struct* info = m_info.get();
    if (m_created || size > 0xFFFFFFFFu) {
        return Status::Refused(m_created ? "the reader is in use" : "the file is too large");
    }
    InstallJpegErrorTrap(reinterpret_cast<j_common_ptr>(info), m_trap.get());
    if (setjmp(m_trap->jump)) {
        return Refusal(*m_trap, *m_info);
    }
    jpeg_create_decompress(info);
    m_created = true;
    jpeg_mem_src(info, data, static_cast<unsigned long>(size));
    jpeg_read_header(info, TRUE);

    JpegHeader& h = m_header;
    h.width = int(info->image_width);
    h.height = int(info->image_height);
    h.components = info->num_components;
    h.progressive = info->progressive_mode != 0;
    h.arithmetic = info->arith_code != 0;
    if (h.components >= 3) {
        const jpeg_component_info* c = info->comp_info;
        int chromaH = std::max(c[1].h_samp_factor, c[2].h_samp_factor);
        int chromaV = std::max(c[1].v_samp_factor, c[2].v_samp_factor);
        h.lumaH = c[0].h_samp_factor % chromaH == 0 ? c[0].h_samp_factor / chromaH : 1;
        h.lumaV = c[0].v_samp_factor % chromaV == 0 ? c[0].v_samp_factor / chromaV : 1;
    }
    if (int64_t(h.width) * h.height > g_maxPhotoPixels) {
        return Status::Refused(TooLargeMessage(h.width, h.height));
    }
    switch (info->jpeg_color_space) {
        case JCS_GRAYSCALE:
        case JCS_YCbCr:
        case JCS_RGB:
            info->out_color_space = JCS_RGB;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            info->out_color_space = JCS_CMYK;
            m_cmyk = true;
            break;
        default:
            return Status::Refused("a JPEG of " + std::to_string(h.components) +
                                   " colour channels of unknown meaning is not supported");
    }
    info->dct_method = JDCT_ISLOW;
    info->do_fancy_upsampling = TRUE;
    jpeg_start_decompress(info);
    m_started = true;
    // A progressive picture's scans are all read here.
    if (m_trap->endedEarly) {
        return Status::Refused(kCutShort);
    }
    return Status();
}

Status JpegReader::ReadRows(uint8_t* rgb, int rows) {
    if (!m_started || rows < 0 || int64_t(m_info->output_scanline) + rows > int64_t(m_info->output_height)) {
        return Status::Refused("read past the picture's last row");
    }
    if (m_cmyk) {
        return ReadCmykRows(rgb, rows);
    }
    jpeg_decompress_struct* info = m_info.get();
    if (setjmp(m_trap->jump)) {
        return Refusal(*m_trap, *m_info);
    }
    size_t stride = size_t(info->output_width) * 3;
    JSAMPROW pointers[16];
    int done = 0;
    while (done < rows) {
        int n = std::min(rows - done, 16);
        for (int k = 0; k < n; ++k) {
            pointers[k] = rgb + size_t(done + k) * stride;
        }
        done += int(jpeg_read_scanlines(info, pointers, JDIMENSION(n)));
    }
    return EndOfRows();
}

Status JpegReader::EndOfRows() {
    jpeg_decompress_struct* info = m_info.get();
    if (info->output_scanline == info->output_height) {
        // Up to the end of the file, for the warnings on what follows the
        // picture.
        jpeg_finish_decompress(info);
        m_started = false;
    }
    // The library reads a file that ends early through, grey where the
    // data is missing: such a photo is refused, not written half grey.
    if (m_trap->endedEarly) {
        return Status::Refused(kCutShort);
    }
    return Status();
}

Status JpegReader::UseCmykProfile(const std::string& icc, std::string* note) {
    if (!m_cmyk || !m_started || m_info->output_scanline > 0) {
        return Status::Refused("a CMYK profile is chosen for a CMYK picture before its rows are read");
    }
    // Adobe's APP14 segment says the channels are stored inverted (255 is
    // no ink), as Photoshop writes them.
    return m_cmykToSrgb.CmykToSrgb(icc, m_info->saw_Adobe_marker != 0, note);
}

Status JpegReader::ReadCmykRows(uint8_t* rgb, int rows) {
    jpeg_decompress_struct* info = m_info.get();
    if (!m_cmykToSrgb.Active()) {
        std::string note;
        Status chosen = UseCmykProfile(std::string(), &note);
        if (!chosen.Ok()) {
            return chosen;
        }
    }
    size_t width = info->output_width;
    const int chunk = 16;
    if (m_cmykRows.empty()) {
        try {
            m_cmykRows.resize(width * 4 * chunk);
        } catch (...) {
            return Status::NoMemory("not enough memory to read the picture");
        }
    }
    uint8_t* buffer = m_cmykRows.data();
    if (setjmp(m_trap->jump)) {
        return Refusal(*m_trap, *m_info);
    }
    JSAMPROW pointers[chunk];
    int done = 0;
    while (done < rows) {
        int n = std::min(rows - done, chunk);
        for (int k = 0; k < n; ++k) {
            pointers[k] = buffer + size_t(k) * width * 4;
        }
        int got = int(jpeg_read_scanlines(info, pointers, JDIMENSION(n)));
        for (int k = 0; k < got; ++k) {
            m_cmykToSrgb.Convert(pointers[k], rgb + size_t(done + k) * width * 3, width);
        }
        done += got;
    }
    return EndOfRows();
}

Status DecodeJpeg(const uint8_t* data, size_t size, PixelVector* rgb, int* width, int* height,
                  std::vector<std::string>* warnings) {
    JpegReader reader;
    Status opened = reader.Open(data, size);
    if (!opened.Ok()) {
        return opened;
    }
    const JpegHeader& h = reader.Header();
    try {
        rgb->resize(size_t(h.width) * size_t(h.height) * 3);
    } catch (...) {
        return Status::NoMemory("not enough memory to read the picture");
    }
    Status read = reader.ReadRows(rgb->data(), h.height);
    if (warnings) {
        *warnings = reader.Warnings();
        if (reader.WarningCount() > int(reader.Warnings().size())) {
            warnings->push_back(std::to_string(reader.WarningCount() - int(reader.Warnings().size())) +
                                " more warning(s)");
        }
    }
    if (read.Ok()) {
        *width = h.width;
        *height = h.height;
    }
    return read;
}
