#include "hosttools/addtext-render/Job.h"

#include <windows.h>

#include <algorithm>

#include "hosttools/addtext-render/Options.h"
#include "hosttools/common/PngWriter.h"

OutType TypeForName(const std::wstring& path) {
    size_t dot = path.find_last_of(L'.');
    size_t slash = path.find_last_of(L"\\/");
    if (dot == std::wstring::npos || (slash != std::wstring::npos && slash > dot)) {
        return OutType::Png;
    }
    std::wstring ext = path.substr(dot + 1);
    for (wchar_t& c : ext) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return ext == L"jpg" || ext == L"jpeg" ? OutType::Jpeg : OutType::Png;
}

double NowMs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

JpegSampling SamplingFor(const OutputSpec& out, const PhotoMeta& meta) {
    switch (out.subsampling) {
        case 444:
            return JpegSampling{1, 1};
        case 422:
            return JpegSampling{2, 1};
        case 420:
            return JpegSampling{2, 2};
        case kKeepSubsampling:
            // Factors beyond 2 (4:1:1) are kept as near as the writer goes.
            if (meta.jpegLumaH > 0 && meta.jpegLumaV > 0) {
                return JpegSampling{std::min(2, meta.jpegLumaH), std::min(2, meta.jpegLumaV)};
            }
            break;
        default:
            break;
    }
    return DefaultJpegSampling(out.quality);
}

bool ReadPhoto(const std::wstring& path, int threads, RgbPhoto* photo, PhotoMeta* meta, StepTimes* times,
               std::string* error) {
    double start = NowMs();
    bool ok = LoadPhotoWithMeta(path, photo, meta, threads, error);
    times->read += NowMs() - start;
    return ok;
}

bool FinishPhoto(RgbPhoto* photo, const PhotoMeta& meta, const TextOverlay& overlay, int anchorX, int anchorY,
                 const OutputSpec& out, Placement* placement, StepTimes* times, std::string* error) {
    double t0 = NowMs();
    ComposeOverlay(photo, overlay, anchorX, anchorY, placement);
    double t1 = NowMs();
    std::vector<std::string> pieces;
    if (out.type == OutType::Jpeg) {
        JpegOptions options;
        options.quality = out.quality;
        options.sampling = SamplingFor(out, meta);
        options.threads = out.threads;
        options.meta = &meta;
        std::string jpeg = WriteJpeg(photo->rgb.data(), photo->width, photo->height, options);
        if (!jpeg.empty()) {
            pieces.push_back(std::move(jpeg));
        }
    } else {
        // The pixels are upright now: the EXIF block says so.
        PhotoMeta upright = meta;
        SetExifOrientation(&upright.exif, 1);
        PngOptions options;
        options.threads = out.threads;
        options.meta = &upright;
        pieces = WritePngPieces(photo->rgb.data(), photo->width, photo->height, 3, options);
    }
    double t2 = NowMs();
    times->compose += t1 - t0;
    times->encode += t2 - t1;
    if (pieces.empty()) {
        *error = out.type == OutType::Jpeg && (photo->width > 65535 || photo->height > 65535)
                     ? "too large for JPEG (a side over 65535 pixels)"
                     : "cannot encode the picture (not enough memory)";
        return false;
    }
    // The decoded pixels are not needed any more: give the memory back
    // before the write.
    PixelVector().swap(photo->rgb);
    std::string writeError;
    std::vector<const std::string*> parts;
    for (const std::string& p : pieces) {
        parts.push_back(&p);
    }
    bool ok = WriteFileReplacing(out.path, parts, &writeError);
    times->write += NowMs() - t2;
    if (!ok) {
        *error = "cannot write '" + ToUtf8(out.path) + "': " + writeError;
    }
    return ok;
}
