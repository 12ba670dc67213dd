// Photos read from their files: the file layer's read, then the portable
// decoder.
#include "imaging/core/WorkPool.h"
#include "imaging/file/PhotoFile.h"
#include "imaging/photo/PhotoImage.h"

Status LoadPhotoWithMeta(const std::wstring& path, RgbPhoto* photo, PhotoMeta* meta, int threads) {
    std::string bytes;
    Status read = ReadWholeFile(path, &bytes);
    if (!read.Ok()) {
        return read;
    }
    return DecodeUpright(&bytes, photo, meta, threads);
}

Status LoadPhoto(const std::wstring& path, RgbPhoto* photo) {
    PhotoMeta meta;
    return LoadPhotoWithMeta(path, photo, &meta, ProcessorCount());
}
