#include "screen/SkinPath.h"

#include <string.h>
#include <wchar.h>

#include "platform/fwref.h"
#include "platform/hostres.h"

namespace {

// Appends `tail` to `buffer` (capacity characters), cutting what does not
// fit; the buffer stays terminated.
void AppendCut(wchar_t* buffer, size_t capacity, const wchar_t* tail) {
    size_t used = wcslen(buffer);
    while (*tail && used + 1 < capacity) {
        buffer[used++] = *tail++;
    }
    buffer[used] = L'\0';
}

}  // namespace

void GetSkinPath(const wchar_t* name, wchar_t* buffer) {
    if (!buffer) {
        return;
    }
    wchar_t exe[520];
    DWORD n = GetModuleFileNameW(nullptr, exe, 520);
    if (n == 0) {
        exe[0] = L'\0';
    } else if (n >= 520) {
        // Cut to the room given (older systems leave it unterminated). The
        // folder part of what was read is still the true path's first 264
        // or more characters (no path element exceeds 255), so the 259
        // characters that the result keeps come out the same.
        exe[519] = L'\0';
    }
    // Drive and directory of the executable: everything up to and including
    // its last path separator.
    wchar_t* cut = nullptr;
    for (wchar_t* p = exe; *p; ++p) {
        if (*p == L'\\' || *p == L'/') {
            cut = p;
        }
    }
    if (cut) {
        cut[1] = L'\0';
    } else if (exe[0] && exe[1] == L':') {
        exe[2] = L'\0';
    } else {
        exe[0] = L'\0';
    }

    buffer[0] = L'\0';
    AppendCut(buffer, kSkinPathCapacity, exe);
    AppendCut(buffer, kSkinPathCapacity, HOST_SKIN_FOLDER_NAME);
    if (name && name[0]) {
        AppendCut(buffer, kSkinPathCapacity, L"\\");
        AppendCut(buffer, kSkinPathCapacity, name);
    }
}

FwHandle CreateSkinSurface(HWND window, const wchar_t* skinFile) {
    FwRef loader(Qel0CreateObj(kQelKindLoader));
    if (!loader) {
        return nullptr;
    }
    wchar_t folder[kSkinPathCapacity];
    GetSkinPath(nullptr, folder);
    FwLoaderSetFolder(loader.Get(), folder);

    tagSurParamW record;
    memset(&record, 0, sizeof(record));
    record.cbSize = sizeof(tagSurParamW);
    record.bNewWindow = 1;
    record.pszSkinFile = skinFile;
    record.pLoader = loader.Get();
    record.nFlags40 = 1;
    CSurfaceManage* manager = CSurfaceManage::GetSurfaceManage();
    FwHandle surface = manager ? manager->CreateSurfaceW(window, &record) : nullptr;

    if (record.pRoot) {
        SIZE size = {record.rcSurface.right - record.rcSurface.left, record.rcSurface.bottom - record.rcSurface.top};
        FwRootResize(record.pRoot, size);
        FwRootLayout(record.pRoot);
    }
    FwLoaderFinish(loader.Get());
    return surface;
}

int ClassifySystemVersion(const OSVERSIONINFOW* info, bool queried) {
    if (!queried || !info) {
        return 1;
    }
    const DWORD platform = info->dwPlatformId;
    const DWORD major = info->dwMajorVersion;
    const DWORD minor = info->dwMinorVersion;
    if (platform == VER_PLATFORM_WIN32_WINDOWS) {
        if (minor == 0) {
            return 1;
        }
        return minor < 90 ? 2 : 3;
    }
    if (platform != VER_PLATFORM_WIN32_NT) {
        return 1;
    }
    if (major <= 4) {
        return 4;
    }
    return minor == 0 ? 5 : 6;
}

int GetSystemVersionClass() {
    OSVERSIONINFOW info;
    memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    bool queried = GetVersionExW(&info) != FALSE;
    return ClassifySystemVersion(&info, queried);
}
