// QelUIInter.dll: the surface manager, surfaces, their roots and the window
// of a surface that has one of its own.
//
// A surface is attached to one window. With bNewWindow 1 the framework makes
// that window itself: a captionless popup owned by the given window, whose
// procedure paints the skin and turns the parts' notifications and the
// pointer messages of a drag into framework events. With bNewWindow 0 the
// surface skins a window of the host (the notice's dialog): the parts become
// its children and the host hands its messages to Qel0EventKind.
//
// The window holds a reference on its surface until it is destroyed or the
// surface is detached; the creator holds its own.
//
// A new root is 0 x 0 and keeps the size its creator gives it with (1, 5):
// the framework never lays a root out by itself (rcSurface tells the
// creator the skin's size). A surface's own window is made hidden and empty;
// (1, 5) sizes it, (3, 2) lays the root out again and shows it.
#include <new>

#include "standins/qel/Ui.h"
#include "standins/qel/standin_api.h"

namespace {

const wchar_t kSurfaceClass[] = L"QelStandinSurface";
long g_liveSurfaces = 0;

const COLORREF kDefaultBackground = RGB(0xF4, 0xF6, 0xF9);

// The surface window got the keyboard (an activation, the end of a modal
// dialog it owned): the control that had it last takes it back, as in a
// dialog; at first the first part that takes the keyboard.
void FocusFirstPart(Root* root, HWND last) {
    if (!root) {
        return;
    }
    if (last && IsWindow(last) && IsChild(root->m_window, last) && IsWindowVisible(last) && IsWindowEnabled(last)) {
        SetFocus(last);
        return;
    }
    for (Part* part : root->m_parts) {
        HWND target = part->FocusTarget();
        if (target) {
            SetFocus(target);
            return;
        }
    }
}

LRESULT CALLBACK SurfaceWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Surface* surface = Surface::FromWindow(hwnd);
    if (!surface) {
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    surface->AddRef();
    LRESULT result = 0;
    bool handled = true;
    try {
        switch (msg) {
            case WM_NCDESTROY:
                result = DefWindowProcW(hwnd, msg, wp, lp);
                surface->OnWindowGone();
                break;
            case WM_SETFOCUS:
                FocusFirstPart(surface->m_root, surface->m_lastFocus);
                break;
            case WM_ACTIVATE:
                if (LOWORD(wp) == WA_INACTIVE) {
                    HWND focus = GetFocus();
                    surface->m_lastFocus = focus && IsChild(hwnd, focus) ? focus : nullptr;
                }
                result = DefWindowProcW(hwnd, msg, wp, lp);
                break;
            case WM_SETTEXT:
                result = DefWindowProcW(hwnd, msg, wp, lp);
                if (surface->m_root) {
                    surface->m_root->InvalidateTitles();
                }
                break;
            default: {
                FwEvent event;
                if (ClassifyMessage(MessageRecord{hwnd, msg, wp, lp}, &event)) {
                    DispatchFwEvent(&event);
                    ReleaseFwEvent(&event);
                    result = (msg == WM_ERASEBKGND || msg == WM_DRAWITEM) ? TRUE : 0;
                } else {
                    handled = false;
                }
                break;
            }
        }
    } catch (...) {
        // Nothing may unwind through the system's dispatch.
    }
    if (!handled) {
        result = DefWindowProcW(hwnd, msg, wp, lp);
    }
    surface->Release();
    return result;
}

// A host window the framework skins: only its end matters here, so that the
// window's reference on the surface goes with the window.
LRESULT CALLBACK HostWindowWatchProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != WM_NCDESTROY) {
        return CallOriginalProc(hwnd, msg, wp, lp);
    }
    Surface* surface = Surface::FromWindow(hwnd);
    LRESULT result = CallOriginalProc(hwnd, msg, wp, lp);
    RestoreOriginalProc(hwnd, HostWindowWatchProc);
    if (surface) {
        surface->OnWindowGone();
    }
    return result;
}

bool RegisterSurfaceClass() {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = SurfaceWindowProc;
        wc.hInstance = FrameworkModule();
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.lpszClassName = kSurfaceClass;
        registered = RegisterFrameworkClass(wc);
    }
    return registered;
}

// The popup of a surface with a window of its own: skin-sized, centred over
// its owner until the owner places it.
HWND CreateSurfaceWindow(HWND owner, int width, int height) {
    if (!RegisterSurfaceClass()) {
        return nullptr;
    }
    const DWORD style = WS_POPUP | WS_CLIPCHILDREN;
    RECT rc = {0, 0, width, height};
    AdjustWindowRectEx(&rc, style, FALSE, 0);
    int x = 0;
    int y = 0;
    RECT ownerRect;
    if (owner && GetWindowRect(owner, &ownerRect)) {
        x = ownerRect.left + (ownerRect.right - ownerRect.left - width) / 2;
        y = ownerRect.top + (ownerRect.bottom - ownerRect.top - height) / 2;
    }
    return CreateWindowExW(0, kSurfaceClass, L"", style, x, y, rc.right - rc.left, rc.bottom - rc.top, owner, nullptr,
                           FrameworkModule(), nullptr);
}

}  // namespace

RECT AnchoredRect(const RECT& rc, unsigned anchor, SIZE skin, SIZE size) {
    RECT r = rc;
    int dx = size.cx - skin.cx;
    int dy = size.cy - skin.cy;
    if (anchor & kSkinAnchorRight) {
        r.right += dx;
        if (!(anchor & kSkinAnchorLeft)) {
            r.left += dx;
        }
    }
    if (anchor & kSkinAnchorBottom) {
        r.bottom += dy;
        if (!(anchor & kSkinAnchorTop)) {
            r.top += dy;
        }
    }
    if (r.right < r.left) {
        r.right = r.left;
    }
    if (r.bottom < r.top) {
        r.bottom = r.top;
    }
    return r;
}

// Root -----------------------------------------------------------------------

Root::Root(const SkinDocument& doc, HWND window, bool ownWindow)
    : QelObject(kStandinKindRoot), m_doc(doc), m_window(window), m_ownWindow(ownWindow), m_size{0, 0} {}

Root::~Root() {
    DestroyParts();
    for (Part* part : m_parts) {
        part->m_root = nullptr;
        part->Release();
    }
    m_parts.clear();
}

bool Root::CreateParts() {
    for (const SkinPart& def : m_doc.parts) {
        Part* part = Part::Create(def, this);
        if (!part) {
            return false;
        }
        m_parts.push_back(part);
        if (!part->CreateControl(m_window, def.rect)) {
            return false;
        }
        // Parts listed later lie above the earlier ones.
        SetWindowPos(part->m_hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    return true;
}

void Root::DestroyParts() {
    for (Part* part : m_parts) {
        part->DestroyControl();
    }
}

Part* Root::Find(const char* name) const {
    if (!name) {
        return nullptr;
    }
    for (Part* part : m_parts) {
        if (part->m_name == name) {
            return part;
        }
    }
    return nullptr;
}

void Root::Layout(SIZE size) {
    m_size = size;
    SIZE skin = {m_doc.width, m_doc.height};
    for (Part* part : m_parts) {
        part->Layout(skin, size);
    }
    if (m_window) {
        InvalidateRect(m_window, nullptr, TRUE);
    }
}

void Root::PaintBackground(HDC hdc, POINT origin, const RECT& clip) {
    UniqueGdiObject<HBRUSH> back(CreateSolidBrush(m_doc.background.set ? m_doc.background.value : kDefaultBackground));
    FillRect(hdc, &clip, back.Get());
    back.Reset();
    SIZE skin = {m_doc.width, m_doc.height};
    for (const SkinFill& fill : m_doc.fills) {
        RECT r = AnchoredRect(fill.rect, fill.anchor, skin, m_size);
        OffsetRect(&r, -origin.x, -origin.y);
        RECT visible;
        if (IntersectRect(&visible, &r, &clip)) {
            UniqueGdiObject<HBRUSH> brush(CreateSolidBrush(fill.color));
            FillRect(hdc, &visible, brush.Get());
        }
    }
    if (m_doc.border.set) {
        RECT r = {-origin.x, -origin.y, m_size.cx - origin.x, m_size.cy - origin.y};
        UniqueGdiObject<HBRUSH> brush(CreateSolidBrush(m_doc.border.value));
        FrameRect(hdc, &r, brush.Get());
    }
}

void Root::InvalidateTitles() {
    for (Part* part : m_parts) {
        if (part->m_type == PartType::Title && part->m_hwnd) {
            InvalidateRect(part->m_hwnd, nullptr, FALSE);
        }
    }
}

intptr_t Root::Inter(int iface, int method, intptr_t value, void* data) {
    try {
        const int key = FwMethodKey(iface, method);
        if (key == kFwRootFindControl) {
            return value == 1 ? reinterpret_cast<intptr_t>(Find(static_cast<const char*>(data))) : 0;
        }
        if (key == kFwRootBindEvents) {
            if (value < 0 || (value > 0 && !data)) {
                return 0;
            }
            // Only the entries are taken over; the table and its names may
            // go as soon as this returns.
            const ButtonCallbackEntry* entries = static_cast<const ButtonCallbackEntry*>(data);
            for (intptr_t i = 0; i < value; ++i) {
                Part* part = Find(entries[i].pszName);
                if (part) {
                    part->m_proc = entries[i].pfnProc;
                    part->m_procContext = entries[i].pContext;
                }
            }
            return 1;
        }
        if (key == kFwRootSkinSize) {
            if (!data) {
                return 0;
            }
            *static_cast<SIZE*>(data) = SIZE{m_doc.width, m_doc.height};
            return 1;
        }
        if (key == kFwRootResize) {
            const SIZE* size = static_cast<const SIZE*>(data);
            if (!size || size->cx < 0 || size->cy < 0) {
                return 0;
            }
            if (m_ownWindow && m_window) {
                RECT rc = {0, 0, size->cx, size->cy};
                AdjustWindowRectEx(&rc, static_cast<DWORD>(GetWindowLongW(m_window, GWL_STYLE)), FALSE,
                                   static_cast<DWORD>(GetWindowLongW(m_window, GWL_EXSTYLE)));
                SetWindowPos(m_window, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            Layout(*size);
            return 1;
        }
        if (key == kFwRootLayout) {
            Layout(m_size);
            if (m_ownWindow && m_window && !IsWindowVisible(m_window)) {
                ShowWindow(m_window, SW_SHOW);
            }
            if (m_window) {
                RedrawWindow(m_window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
            }
            return 1;
        }
    } catch (...) {}
    return 0;
}

// Surface --------------------------------------------------------------------

intptr_t SurfaceView::Inter(int iface, int method, intptr_t, void*) {
    if (FwMethodKey(iface, method) == kFwViewRoot && m_surface) {
        return reinterpret_cast<intptr_t>(m_surface->m_root);
    }
    return 0;
}

Surface::Surface() : QelObject(kStandinKindSurface), m_view(this) { ++g_liveSurfaces; }

Surface::~Surface() {
    if (m_root) {
        m_root->Release();
        m_root = nullptr;
    }
    --g_liveSurfaces;
}

Surface* Surface::FromWindow(HWND hwnd) { return hwnd ? static_cast<Surface*>(GetPropW(hwnd, kPropSurface)) : nullptr; }

intptr_t Surface::Inter(int iface, int method, intptr_t, void*) {
    if (FwMethodKey(iface, method) == kFwSurfaceView) {
        return reinterpret_cast<intptr_t>(&m_view);
    }
    if (FwMethodKey(iface, method) == kFwSurfaceWindow) {
        return reinterpret_cast<intptr_t>(m_window);
    }
    return 0;
}

void Surface::Detach() {
    if (!m_attached) {
        return;
    }
    m_attached = false;
    HWND window = m_window;
    RemovePropW(window, kPropSurface);
    if (!m_ownWindow) {
        RestoreOriginalProc(window, HostWindowWatchProc);
    }
    if (m_root) {
        m_root->DestroyParts();
    }
    if (m_ownWindow) {
        m_window = nullptr;
        if (IsWindow(window)) {
            DestroyWindow(window);
        }
    }
    Release();  // the window's reference
}

void Surface::OnWindowGone() {
    if (!m_attached) {
        return;
    }
    m_attached = false;
    RemovePropW(m_window, kPropSurface);
    if (m_root) {
        m_root->DestroyParts();
    }
    m_window = nullptr;
    Release();  // the window's reference
}

long LiveSurfaceCount() { return g_liveSurfaces; }

// The manager -----------------------------------------------------------------

CSurfaceManage* CSurfaceManage::GetSurfaceManage() {
    static CSurfaceManage manager;
    return &manager;
}

FwHandle CSurfaceManage::CreateSurfaceW(HWND window, tagSurParamW* record) {
    if (InjectFailure(kQelFaultCreateSurface)) {
        if (record && record->cbSize == sizeof(tagSurParamW)) {
            record->pRoot = nullptr;
            record->rcSurface = RECT{0, 0, 0, 0};
        }
        return nullptr;
    }
    try {
        if (!record || record->cbSize != sizeof(tagSurParamW)) {
            return nullptr;
        }
        record->pRoot = nullptr;
        record->rcSurface = RECT{0, 0, 0, 0};
        if (!record->pszSkinFile || !record->pszSkinFile[0]) {
            // No file is named: what a surface of no skin would be is
            // defined nowhere, so a caller must not ask for one.
            ReportViolation("CreateSurfaceW", record, "no skin file named (null or \"\")");
            return nullptr;
        }
        std::wstring folder;
        if (record->pLoader && !LoaderFolder(record->pLoader, &folder)) {
            return nullptr;
        }
        SkinDocument doc;
        // A skin may be empty (0 x 0), but it must say so.
        if (!LoadSkinDocument(ResolveSkinPath(folder, record->pszSkinFile), &doc) || !doc.hasSize) {
            return nullptr;
        }
        const bool ownWindow = record->bNewWindow != 0;
        if (ownWindow ? (window && !IsWindow(window)) : !IsWindow(window)) {
            return nullptr;
        }
        if (!ownWindow) {
            // A window carries one surface: a new one replaces the old. A
            // surface's own popup is not the host's to skin again.
            Surface* old = Surface::FromWindow(window);
            if (old && old->m_ownWindow) {
                return nullptr;
            }
            DetachSurface(window);
        }
        HWND target = ownWindow ? CreateSurfaceWindow(window, 0, 0) : window;
        if (!target) {
            return nullptr;
        }
        Surface* surface = new (std::nothrow) Surface();
        Root* root = surface ? new (std::nothrow) Root(doc, target, ownWindow) : nullptr;
        if (!root) {
            if (surface) {
                surface->Release();
            }
            if (ownWindow) {
                DestroyWindow(target);
            }
            return nullptr;
        }
        surface->m_root = root;
        surface->m_window = target;
        surface->m_ownWindow = ownWindow;
        SetPropW(target, kPropSurface, surface);
        if (!ownWindow) {
            SubclassWithProp(target, HostWindowWatchProc);
        }
        surface->AddRef();  // the window's reference
        surface->m_attached = true;

        if (!root->CreateParts()) {
            surface->Detach();
            surface->Release();
            return nullptr;
        }
        root->Layout(SIZE{0, 0});
        if (!ownWindow) {
            InvalidateRect(target, nullptr, TRUE);
        }
        record->pRoot = root;
        record->rcSurface = RECT{0, 0, doc.width, doc.height};
        return surface->HandOut();
    } catch (...) {
        return nullptr;
    }
}

void CSurfaceManage::DetachSurface(HWND window) {
    Surface* surface = Surface::FromWindow(window);
    if (surface) {
        surface->Detach();
    }
}

FwHandle CSurfaceManage::GetEnvironment(HWND window) {
    Surface* surface = Surface::FromWindow(window);
    return surface ? &surface->m_view : nullptr;
}

extern "C" QEL_API long __cdecl QelStandinLiveSurfaces() { return LiveSurfaceCount(); }
