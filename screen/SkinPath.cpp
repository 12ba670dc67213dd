#include "screen/SkinPath.h"

#include <string.h>

#include "platform/Paths.h"
#include "platform/fwref.h"
#include "platform/hostres.h"

bool GetSkinPath(const wchar_t* name, wchar_t* buffer) {
    if (!buffer) {
        return false;
    }
    // An executable path that cannot be read leaves the folder empty. The
    // path may be longer than the result as long as its folder is not.
    wchar_t exe[kSkinPathCapacity * 2];
    if (ReadModulePath(nullptr, exe, kSkinPathCapacity * 2) == ModulePathRead::TooLong) {
        buffer[0] = L'\0';
        return false;
    }
    exe[FolderLength(exe)] = L'\0';

    // The chain stops at the first piece that does not fit. The backslash comes only with a name,
    // so a null or empty name gives the folder without a trailing separator.
    const bool fits = CopyText(buffer, kSkinPathCapacity, exe, Overflow::Refuse) &&
                      AppendText(buffer, kSkinPathCapacity, HOST_SKIN_FOLDER_NAME, Overflow::Refuse) &&
                      (!name || !name[0] ||
                       (AppendText(buffer, kSkinPathCapacity, L"\\", Overflow::Refuse) &&
                        AppendText(buffer, kSkinPathCapacity, name, Overflow::Refuse)));
    if (!fits) {
        buffer[0] = L'\0';
    }
    return fits;
}

FwHandle CreateSurfaceFromSkin(HWND window, const wchar_t* skinFile, FwHandle loader, SurfaceWindow where,
                               tagSurParamW* record) {
    // Clearing first keeps pRoot null when there is no surface manager; CreateSkinSurface tests
    // it.
    memset(record, 0, sizeof(*record));
    record->cbSize = sizeof(tagSurParamW);
    record->bNewWindow = where == SurfaceWindow::OwnWindow ? 1 : 0;
    record->pszSkinFile = skinFile;
    record->pLoader = loader;
    record->nFlags40 = 1;
    CSurfaceManage* manager = CSurfaceManage::GetSurfaceManage();
    return manager ? manager->CreateSurfaceW(window, record) : nullptr;
}

FwHandle CreateSkinSurface(HWND window, const wchar_t* skinFile) {
    // A surface is asked for a named skin only (a name refused as too long
    // arrives empty).
    if (!skinFile || !skinFile[0]) {
        return nullptr;
    }
    FwRef loader(Qel0CreateObj(kQelKindLoader));
    if (!loader) {
        return nullptr;
    }
    wchar_t folder[kSkinPathCapacity];
    if (!GetSkinPath(nullptr, folder)) {
        FwLoaderFinish(loader.Get());
        return nullptr;
    }
    FwLoaderSetFolder(loader.Get(), folder);

    tagSurParamW record;
    FwHandle surface = CreateSurfaceFromSkin(window, skinFile, loader.Get(), SurfaceWindow::OwnWindow, &record);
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
        // For example, 4.0 gives 1, 4.10 gives 2 and 4.90 gives 3.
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
    // The major number no longer counts here: 5.0 and 10.0 both give 5, 5.1 and 6.1 both give 6.
    return minor == 0 ? 5 : 6;
}

int GetSystemVersionClass() {
    OSVERSIONINFOW info;
    memset(&info, 0, sizeof(info));
    // GetVersionExW fails unless the size is set before the call.
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    bool queried = GetVersionExW(&info) != FALSE;
    return ClassifySystemVersion(&info, queried);
}
