// Reading JPEG with libjpeg-turbo: every kind the library reads (baseline,
// progressive, arithmetic-coded, grey, RGB, CMYK and YCCK, any sampling),
// rows in order into RGB (CMYK through a CMYK profile into sRGB), with the accurate integer transform and the
// library's smooth upsampling. Its refusals are said in words a
// photographer reads; its warnings on damaged data are kept in its words.
//
// A reader goes through Open (the header), then ReadRows until all rows are
// read, so a caller can work on bands of rows while the next ones decode.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "imaging/colour/ColourTransform.h"
#include "imaging/core/Pixels.h"
#include "imaging/core/Status.h"

struct jpeg_decompress_struct;
struct JpegErrorTrap;

// The largest picture the readers size memory for, in pixels. A program
// sets it once, before it reads any photo, from the memory it can have
// (SetMaxPhotoPixels); until then it is 100 megapixels.
int64_t MaxPhotoPixels();
void SetMaxPhotoPixels(int64_t pixels);

// A refusal for a picture too large to read, as the readers give it: its
// size and the limit.
std::string TooLargeMessage(int64_t width, int64_t height);

// The refusal of a photo whose scan uses a Huffman table the library's
// decoder refuses, in the same words wherever the table is read.
extern const char kBadHuffmanTable[];

// The refusal of a photo whose file ends before its picture does.
extern const char kCutShort[];

// What the header says.
struct JpegHeader {
    int width = 0;
    int height = 0;
    int components = 0;  // 1 grey, 3 colour, 4 CMYK or YCCK
    int lumaH = 1;       // the first component's sampling factors over the
    int lumaV = 1;       // finest-sampled other one (2, 2 for 4:2:0)
    bool progressive = false;
    bool arithmetic = false;
};

class JpegReader {
public:
    JpegReader();
    ~JpegReader();
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    // Reads the header of the JPEG in data[0, size) (which must stay put
    // while the reader lives) and starts decoding. Fails, saying why, when
    // the file cannot be read (a progressive file's scans are read here,
    // so one cut short fails here); pictures over MaxPhotoPixels() are
    // refused before any memory is taken for them.
    Status Open(const uint8_t* data, size_t size);
    const JpegHeader& Header() const { return m_header; }

    // Whether the picture is CMYK or YCCK: its rows are read converted to
    // sRGB through a CMYK profile.
    bool Cmyk() const { return m_cmyk; }
    // For a CMYK picture, after Open and before the first ReadRows: its
    // pixels are converted through `icc`, the photo's profile, when it is
    // a CMYK profile that can be used, else through the standard CMYK
    // profile; `*note` says which. Without this call the standard profile
    // is used. The inverted form Adobe's APP14 segment declares is read as
    // such.
    Status UseCmykProfile(const std::string& icc, std::string* note);

    // Decodes the next `rows` rows as r, g, b into `rgb` (rows * width * 3
    // bytes). Fails, saying why, when decoding stops or the file ends
    // before its picture does (kCutShort); other damage the library reads
    // through is a warning.
    Status ReadRows(uint8_t* rgb, int rows);
    int RowsRead() const;

    // The library's warnings, the first few in its words, and how many.
    const std::vector<std::string>& Warnings() const { return m_warnings; }
    int WarningCount() const;

    // The library's object, for work on the coefficients themselves.
    jpeg_decompress_struct* Library() { return m_info.get(); }

private:
    Status ReadCmykRows(uint8_t* rgb, int rows);
    // After a read of rows: finishes the picture once its last row is read,
    // and refuses a file that ended before its picture did.
    Status EndOfRows();

    std::unique_ptr<jpeg_decompress_struct> m_info;
    std::unique_ptr<JpegErrorTrap> m_trap;
    bool m_created = false;
    bool m_started = false;
    bool m_cmyk = false;
    JpegHeader m_header;
    std::vector<std::string> m_warnings;
    std::vector<uint8_t> m_cmykRows;
    ColourTransform m_cmykToSrgb;
};

// The whole picture as RGB (width * height * 3 bytes); fails, saying why,
// when it cannot be read. `warnings` gets the library's warnings.
Status DecodeJpeg(const uint8_t* data, size_t size, PixelVector* rgb, int* width, int* height,
                  std::vector<std::string>* warnings);
