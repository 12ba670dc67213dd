// A text on a JPEG photo that keeps every block the text does not touch:
// the photo's DCT coefficients are read as they are, only the 8x8 blocks
// under a visible pixel of the text are decoded, composed and transformed
// back with the photo's own quantisation tables and sampling, and all
// coefficients are written again with the photo's markers (EXIF, ICC, XMP,
// IPTC, comments) as they were. Each block the text leaves alone is the
// photo's own, bit for bit; coded with the photo's own AC Huffman tables
// where they code every block (the DC tables made for the file), the file
// stays the size of the photo.
//
// The text is blended into the brightness and colour planes themselves,
// in floating point and without rounding in between, so a pixel of a
// touched block that the text leaves transparent comes back as it was.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "imaging/core/Status.h"
#include "imaging/meta/PhotoMeta.h"
#include "imaging/photo/PhotoImage.h"

struct jpeg_decompress_struct;
struct SpliceIndex;

// What Splice wrote: the file, and how much of the photo's coded data it
// coded again.
struct SpliceResult {
    std::string file;
    int64_t mcusRecoded = 0;  // MCUs coded again (the touched ones and the one after each run)
    int64_t mcusTotal = 0;
    int64_t mcusWalked = 0;  // MCUs walked before the rest was copied as it was
    int64_t blocksChanged = 0;
    // Blocks under the text holding a value the photo's Huffman tables have
    // no code for (tables made for the photo), coded with the nearest
    // values they have codes for.
    int64_t blocksApproximated = 0;
};

struct JpegErrorTrap;
struct StoredArrays;

// Turns the whole JPEG `jpeg` (a small picture, such as an EXIF thumbnail)
// for the EXIF `orientation` (2 to 8) without loss, as jpegtran -perfect
// does, into `turned`, with the markers it carries. NotSuited, saying why,
// when its size is not a whole number of its blocks where the turn moves
// the edge blocks; Refused when the library cannot read or write it.
Status TurnJpegWithoutLoss(const std::string& jpeg, int orientation, std::string* turned);

class JpegBlockComposer {
public:
    JpegBlockComposer();
    ~JpegBlockComposer();
    JpegBlockComposer(const JpegBlockComposer&) = delete;
    JpegBlockComposer& operator=(const JpegBlockComposer&) = delete;

    // Reads the header of the JPEG in data[0, size) (which must stay put
    // while the composer lives). NotSuited when the photo is of a kind
    // whose blocks cannot be kept (CMYK, RGB-coded, 12-bit, a sampling that
    // is not a whole ratio): the caller takes the full way. Refused (or
    // NoMemory) when the file cannot be read at all.
    Status Open(const uint8_t* data, size_t size);
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool Progressive() const { return m_progressive; }
    // Whether the photo is grey: one brightness plane, which holds a grey
    // text only.
    bool Grey() const { return m_grey; }
    // Whether its data is arithmetic-coded.
    bool Arithmetic() const { return m_arithmetic; }

    // Turns the photo upright for its EXIF `orientation` (2 to 8) without
    // loss, as jpegtran -perfect does: the blocks are moved, mirrored and
    // transposed in place of the pixels, and the orientation in the EXIF
    // block and XMP packet written with it is 1. Between Open and
    // ReadCoefficients. NotSuited when the photo's size is not a whole
    // number of MCUs in a direction the turn moves the edge blocks of (the
    // caller takes the full way), or when the turned photo is one Open
    // finds so; Refused (or NoMemory) when the library fails.
    Status TurnUpright(int orientation);
    // The orientation TurnUpright turned from, 1 when it did not.
    int TurnedFrom() const { return m_turnedFrom; }

    // Reads every coefficient of the photo. Refused when the data is
    // damaged beyond what the library reads through.
    Status ReadCoefficients();
    // Where ReadCoefficients puts the coefficients: `store`, kept from
    // photo to photo (a batch's) and grown when a photo needs more, must
    // outlive the composer; without it the library's own memory. Before
    // ReadCoefficients.
    void SetCoefficientStore(std::vector<uint8_t>* store) { m_store = store; }

    // Composes `overlay` with its top-left at the anchor plus its rectangle,
    // as ComposeOverlay does on pixels. Fills `placement` the same way.
    // Refused or NoMemory when the library fails.
    Status Compose(const TextOverlay& overlay, int anchorX, int anchorY, Placement* placement);

    // Blocks transformed again by Compose, and all blocks of the photo.
    int64_t BlocksChanged() const { return m_changed; }
    int64_t BlocksTotal() const { return m_total; }

    // The whole file: the coefficients with the photo's markers, written
    // baseline in bands of whole MCU rows, one restart interval each,
    // encoded on `threads` threads at once and joined with restart markers
    // (the same bytes for any number of threads), into `file`. NotSuited
    // when the blocks hold a value a baseline JPEG has no code for
    // (Uncodable); Refused or NoMemory when it cannot write; `file` is then
    // empty.
    Status Write(int threads, std::string* file);

    // Readies Splice for this photo, between Open and ReadCoefficients on a
    // photo not turned: its coded data is walked once, no coefficient kept.
    // Success when Splice can write it; NotSuited with the reason when not
    // (ReadCoefficients, Compose and Write are then the way); Refused or
    // NoMemory otherwise (a Huffman table a reader refuses, no memory).
    Status PrepareSplice();
    // The text composed into the MCUs it touches and the file written by
    // coding only those again (JpegSplice.h) into `result`, values the
    // photo's tables lack a code for as the nearest ones they have.
    // NotSuited when the tables cannot code the text's blocks even so:
    // ReadCoefficients, Compose and Write then give the file. Refused or
    // NoMemory when it fails. Fills `placement` as Compose does.
    Status Splice(const TextOverlay& overlay, int anchorX, int anchorY, Placement* placement, SpliceResult* result);

    // The Huffman tables the last Write coded with.
    enum class HuffmanTables {
        ThePhotosAc,               // the photo's own AC tables, DC tables made for the file
        MadeForTheFile,            // all made for the file (a progressive or arithmetic-coded photo)
        MadeAsThePhotosLackACode,  // all made for the file: the photo's lack a code the changed blocks need
    };
    HuffmanTables Tables() const { return m_tables; }

    // Whether the last Write failed because the blocks hold a value a
    // baseline JPEG has no code for (a coefficient of -32768, a DC step of
    // 16 bits): the photo is then decoded and encoded anew.
    bool Uncodable() const { return m_uncodable; }

    int WarningCount() const;

    // The description of the photo's metadata (PhotoMeta.h), read from
    // the same bytes Open is given; before Open. Without it Open reads the
    // metadata itself.
    void SetPhotoMeta(const PhotoMeta& meta);

    // The bytes of the photo's metadata blocks, as kept to be written
    // again.
    size_t MarkerBytes() const;
    // The bytes the coefficients ReadCoefficients read take, 0 before.
    size_t CoefficientBytes() const;

private:
    std::unique_ptr<jpeg_decompress_struct> m_info;
    std::unique_ptr<JpegErrorTrap> m_trap;
    void* m_coefficients = nullptr;  // jvirt_barray_ptr*, the library's
    bool m_created = false;
    int m_width = 0;
    int m_height = 0;
    bool m_progressive = false;
    bool m_grey = false;
    bool m_arithmetic = false;
    int64_t m_changed = 0;
    int64_t m_total = 0;
    HuffmanTables m_tables = HuffmanTables::ThePhotosAc;
    bool m_uncodable = false;
    std::vector<std::vector<char>> m_touchedRows;  // each plane's block rows Compose changed
    PhotoMeta m_photo;  // as SetPhotoMeta gave it, until Open made m_out
    bool m_metaGiven = false;
    PhotoMeta m_out;  // the metadata the file written carries (MetaForOutput)
    bool m_metaReady = false;
    std::string m_turned;  // the photo turned upright, read in its place
    int m_turnedFrom = 1;
    const uint8_t* m_data = nullptr;  // the photo's file, as given to Open
    size_t m_size = 0;
    std::shared_ptr<SpliceIndex> m_index;  // PrepareSplice's walk
    std::vector<uint8_t>* m_store = nullptr;  // SetCoefficientStore's
    std::unique_ptr<StoredArrays> m_arrays;   // the library's arrays in m_store
};
