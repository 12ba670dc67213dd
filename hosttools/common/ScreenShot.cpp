#include "hosttools/common/ScreenShot.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/unique.h"

#include "imaging/file/PhotoFile.h"
#include "imaging/photo/PhotoImage.h"

Status SaveScreenArea(const RECT& area, const std::wstring& path) {
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0) {
        return Status::Refused("the area is " + std::to_string(width) + "x" + std::to_string(height) +
                               ": it has no pixels to save");
    }
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows run top first, the order in which they are handed to the
    // encoder.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    HDC screen = GetDC(nullptr);
    UniqueMemoryDC memory(CreateCompatibleDC(screen));
    void* bits = nullptr;
    UniqueGdiObject<HBITMAP> bitmap(CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    bool ok = false;
    if (memory && bitmap && bits) {
        HGDIOBJ old = SelectObject(memory.Get(), bitmap.Get());
        ok = BitBlt(memory.Get(), 0, 0, width, height, screen, area.left, area.top, SRCCOPY) != FALSE;
        // GDI may batch drawing calls; the flush completes the copy before `bits` is read
        // directly.
        GdiFlush();
        // A bitmap cannot be deleted while selected into a device context, so the old one goes
        // back first.
        SelectObject(memory.Get(), old);
    }
    const DWORD copyError = ok ? ERROR_SUCCESS : GetLastError();
    std::vector<uint8_t> rgb;
    if (ok) {
        rgb.resize(static_cast<size_t>(width) * height * 3);
        const uint8_t* s = static_cast<const uint8_t*>(bits);
        for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
            // The bitmap stores blue, green, red and an unused byte; four-byte pixels leave no row
            // padding to skip.
            rgb[i * 3 + 0] = s[i * 4 + 2];
            rgb[i * 3 + 1] = s[i * 4 + 1];
            rgb[i * 3 + 2] = s[i * 4 + 0];
        }
    }
    bitmap.Reset();
    memory.Reset();
    ReleaseDC(nullptr, screen);
    if (!ok) {
        return Status::System("cannot copy the screen: " + SystemMessage(copyError));
    }
    std::string png;
    Status encoded = EncodePng(rgb.data(), width, height, 3, &png);
    if (!encoded.Ok()) {
        return encoded;
    }
    return WriteFileReplacing(path, png).Prefixed("cannot write '" + ToUtf8(path) + "': ");
}
