// The command line of addtext-render: what to render, onto which photos,
// and where to write. All options are parsed by one table (Options.cpp);
// a new option is one row there and one line in the usage text.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "hosttools/addtext-render/StyleOptions.h"
#include "hosttools/addtext-render/Watermark.h"
#include "imaging/core/Status.h"

// --subsampling keep: each JPEG photo's own sampling.
const int kKeepSubsampling = -1;

struct Options {
    // The text and its style.
    std::wstring text = L"Enter text here";
    std::wstring face = L"Arial";
    int size = 72;
    double sizePercent = 0;  // > 0: the size is this percentage of each photo's shorter side
    int opacity = 100;       // of the text and its shadow, percent
    COLORREF colour = RGB(0, 0, 0);
    // --color-space photo: the text's colours are numbers in each photo's
    // own space; by default they are sRGB, converted into a photo's RGB
    // profile.
    bool textColoursAsGiven = false;
    int shadow = 50;
    int shadowX = 8;
    int shadowY = -8;
    int depth = 24;
    StyleOptions style;  // bold, italic, alignment, outline, soft shadow
    // Where it goes.
    bool haveAnchor = false;
    int anchorX = 0;
    int anchorY = 0;
    Gravity gravity = Gravity::kNone;  // one of the nine places, with the margin
    RelativeLength margin;
    // Photos in, files out.
    std::vector<std::wstring> photos;          // files or folders, in the order given
    std::wstring out;                          // one photo: the file to write (default addtext.png)
    std::wstring outDir;                       // several photos: the folder to write into
    std::wstring format;                       // L"", L"png" or L"jpg": the type of batch outputs
    bool keepFolders = false;                  // a batch: each photo's folder mirrored under outDir
    int quality = 92;                          // JPEG quality 1..100
    bool qualityGiven = false;                 // --quality was on the command line
    bool reencode = false;                     // --reencode: a JPEG photo to JPEG is decoded and encoded anew
    bool keepBlocks = false;                   // --keep-blocks: a JPEG photo keeps the blocks the text leaves alone
    COLORREF background = RGB(255, 255, 255);  // under a transparent photo written as JPEG
    int subsampling = 0;                       // 444, 422, 420, kKeepSubsampling, or 0: by the quality
    std::wstring imageOut;
    int threads = 0;  // 0: one per processor
    bool timings = false;
    bool help = false;
};

extern const char kUsage[];

// Fills `o` from the arguments (program name left out); a Usage failure on
// a bad command line.
Status ParseOptions(const std::vector<std::wstring>& args, Options* o);
