#include "notice/SkinDialog.h"

#include <string.h>
#include <wchar.h>

#include "platform/Module.h"
#include "platform/Paths.h"
#include "platform/fwref.h"
#include "platform/hostres.h"
#include "screen/SkinPath.h"

namespace {

enum : int {
    kCaptionCapacity = 1024,
    kFolderCapacity = 260,
};

// Copies a part name into its 260-byte field, cut to fit; a null or empty
// name leaves the field as it was.
void CopyPartName(char* field, const char* name) {
    if (name && name[0]) {
        CopyText(field, 260, name, Overflow::Cut);
    }
}

FwHandle FindPart(FwHandle root, char* name) {
    if (!name[0]) {
        return nullptr;
    }
    return FwFindControl(root, name);
}

}  // namespace

CSkinDialog::CSkinDialog() : m_hWnd(nullptr), m_hOwner(nullptr) {
    memset(m_skinFile, 0, sizeof(m_skinFile));
    memset(m_titlePart, 0, sizeof(m_titlePart));
    memset(m_titleSpotPart, 0, sizeof(m_titleSpotPart));
}

CSkinDialog::~CSkinDialog() = default;

void* CSkinDialog::DeletingDestructor(unsigned int flags) {
    this->~CSkinDialog();
    if (flags & 1) {
        ::operator delete(this);
    }
    return this;
}

int CSkinDialog::OnMessage(UINT, WPARAM, LPARAM) { return 0; }

wchar_t* CSkinDialog::GetModuleFolder(HMODULE module, wchar_t* buffer, int capacity) {
    if (!buffer || capacity <= 0) {
        return nullptr;
    }
    buffer[0] = L'\0';
    if (!module || !ModuleFolder(module, buffer, static_cast<size_t>(capacity))) {
        return nullptr;
    }
    return buffer + wcslen(buffer);
}

int CSkinDialog::RunModal(HWND owner, const wchar_t* skinFile, const char* titlePart, const char* titleSpotPart) {
    m_hOwner = owner;
    // A skin file name that does not fit is refused (left empty): cut, it
    // would name another file.
    memset(m_skinFile, 0, sizeof(m_skinFile));
    if (skinFile) {
        CopyText(m_skinFile, sizeof(m_skinFile) / sizeof(m_skinFile[0]), skinFile, Overflow::Refuse);
    }
    CopyPartName(m_titlePart, titlePart);
    CopyPartName(m_titleSpotPart, titleSpotPart);
    // Without a skin there is nothing to show: the notice ends as a failed
    // set-up ends it, before the framework is asked for anything.
    if (!m_skinFile[0]) {
        m_hOwner = nullptr;
        return IDCANCEL;
    }
    // Without the resource library the system would look for the template
    // in the host's executable instead.
    if (!g_hResModule) {
        return -1;
    }
    return static_cast<int>(DialogBoxParamW(g_hResModule, MAKEINTRESOURCEW(kResNoticeTemplate), owner, DialogProc,
                                            reinterpret_cast<LPARAM>(this)));
}

INT_PTR CALLBACK CSkinDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CSkinDialog* dialog = reinterpret_cast<CSkinDialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (dialog && dialog->OnMessage(message, wParam, lParam)) {
        return 0;
    }
    switch (message) {
        case WM_SIZE: {
            // The skin follows the client area before the default handling runs.
            FwHandle env = CSurfaceManage::GetSurfaceManage()->GetEnvironment(hwnd);
            FwHandle root = FwViewRoot(env);
            if (root) {
                SIZE size = {LOWORD(lParam), HIWORD(lParam)};
                FwRootResize(root, size);
            }
            return DefWindowProcW(hwnd, WM_SIZE, wParam, lParam);
        }
        case WM_INITDIALOG:
            dialog = reinterpret_cast<CSkinDialog*>(lParam);
            dialog->m_hWnd = hwnd;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dialog));
            dialog->AttachSkin();
            dialog->OnMessage(WM_INITDIALOG, wParam, lParam);
            // No default focus: the skin has no system controls to take it.
            return 0;
        case WM_DESTROY:
            // Still running: ended by its owner's going, not by EndModal.
            if (dialog && dialog->m_hWnd == hwnd) {
                dialog->EndWithWindow();
            }
            break;
        case WM_NCDESTROY:
            // The object lives only as long as the modal call; the window must
            // not point at it afterwards.
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            break;
        default:
            break;
    }
    MessageRecord record = {hwnd, message, wParam, lParam};
    void* event = nullptr;
    if (Qel0EventKind(&record, &event)) {
        Qel0DispatchEvent(&event);
    }
    Qel0EndUseEvent(&event);
    return 0;
}

void CSkinDialog::AttachSkin() {
    m_loader.Reset(Qel0CreateObj(kQelKindLoader));

    // Skins of the notice live in "UI" beside the host's resource library,
    // whose template the dialog window was made from.
    // A folder that cannot be read or does not fit is not set at all.
    wchar_t folder[kFolderCapacity];
    memset(folder, 0, sizeof(folder));
    HMODULE instance = reinterpret_cast<HMODULE>(GetWindowLongPtrW(m_hWnd, GWLP_HINSTANCE));
    wchar_t* end = GetModuleFolder(instance, folder, kFolderCapacity);
    if (end && AppendText(end, kFolderCapacity - static_cast<size_t>(end - folder), HOST_SKIN_FOLDER_NAME,
                          Overflow::Refuse)) {
        FwLoaderSetFolder(m_loader.Get(), folder);
    }

    tagSurParamW record;
    FwRef surface(CreateSurfaceFromSkin(m_hWnd, m_skinFile, m_loader.Get(), SurfaceWindow::GivenWindow, &record));

    FwHandle root = record.pRoot;
    if (!root) {
        EndModal(IDCANCEL);
        return;
    }
    m_root.Reset(Qel0Retain(root));

    // The window takes the skin's size, centred over the owner's window (not
    // limited to a screen); an odd difference leaves the extra pixel on the
    // right and bottom.
    SIZE skin = {0, 0};
    FwRootSkinSize(m_root.Get(), &skin);
    RECT owner = {0, 0, 0, 0};
    GetWindowRect(m_hOwner, &owner);
    const int x = owner.left + ((owner.right - owner.left) - skin.cx) / 2;
    const int y = owner.top + ((owner.bottom - owner.top) - skin.cy) / 2;
    SetWindowPos(m_hWnd, nullptr, x, y, skin.cx, skin.cy, SWP_NOZORDER | SWP_NOACTIVATE);

    wchar_t caption[kCaptionCapacity];
    caption[0] = L'\0';
    if (LoadStringW(g_hResModule, kResCaption, caption, kCaptionCapacity) <= 0) {
        caption[0] = L'\0';
    }
    SetWindowTextW(m_hWnd, caption);

    RECT client = {0, 0, 0, 0};
    GetClientRect(m_hWnd, &client);
    SIZE clientSize = {client.right - client.left, client.bottom - client.top};
    FwRootResize(root, clientSize);

    char* parts[2] = {m_titlePart, m_titleSpotPart};
    for (char* name : parts) {
        FwHandle part = FindPart(m_root.Get(), name);
        if (part) {
            FwControlSetMouseHook(part, &OnTitleMouse, this);
        }
    }

    if (!OnInitDialog()) {
        EndModal(IDCANCEL);
    }
}

void CSkinDialog::EndModal(int result) {
    ReleaseSkin();
    EndDialog(m_hWnd, result);
    m_hWnd = nullptr;
    m_hOwner = nullptr;
}

void CSkinDialog::EndWithWindow() {
    ReleaseSkin();
    m_hWnd = nullptr;
    m_hOwner = nullptr;
    // The modal loop checks for its window only when its GetMessage returns,
    // and that waits for a posted message: messages sent to this thread
    // (from another thread, or by hooks) run inside the wait. If the owner
    // was destroyed inside one of them, nothing else might ever come, and a
    // message posted to the dialog window would go with the window. A
    // message for the thread wakes the loop, which then sees the window gone
    // and returns.
    PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
}

int __cdecl CSkinDialog::OnTitleMouse(FwHandle control, int event, void* data, void* context) {
    if (!context) {
        return 0;
    }
    CSkinDialog* dialog = static_cast<CSkinDialog*>(context);
    dialog->m_drag.OnPointerEvent(control, event, data, dialog->m_hWnd);
    return 0;
}

void CSkinDialog::ReleaseSkin() {
    // Global value 1 is cleared whatever drag set it: this dialog's own, or
    // the panel's when the notice opened while the panel was held by its
    // title. The framework routes no pointer message of a going dialog to a
    // part. The drag's owner keeps its own flag and ends it at the release.
    FwSetDragPart(nullptr);
    // A drag of this dialog under way (Escape with the button still down, or
    // the owner going) lets go of the capture before the parts go.
    m_drag.EndWithWindow(m_hWnd);

    if (m_root) {
        char* parts[2] = {m_titlePart, m_titleSpotPart};
        for (char* name : parts) {
            FwHandle part = FindPart(m_root.Get(), name);
            if (part) {
                FwControlRemoveMouseHook(part);
            }
        }
        m_root.Reset();
    }
    CSurfaceManage::GetSurfaceManage()->DetachSurface(m_hWnd);
    m_loader.Reset();
}
