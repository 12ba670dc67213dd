// Opening, the window procedure, help and closing of the add-text panel.
#include "dialog/AddTextDialog.h"

#include <string.h>

#include <htmlhelp.h>

#include "screen/CornerShape.h"
#include "platform/Module.h"
#include "platform/Paths.h"
#include "screen/MonitorList.h"
#include "screen/SkinPath.h"
#include "platform/fwref.h"
#include "platform/hostres.h"

namespace {

const wchar_t kHelpTopic[] = L"::/text.html";

}  // namespace

bool BuildHelpPath(const wchar_t* libraryPath, wchar_t* buffer, size_t capacity) {
    if (!buffer || capacity == 0) {
        return false;
    }
    buffer[0] = L'\0';
    if (!libraryPath) {
        return false;
    }
    // The library's folder with its trailing backslash, or nothing when the
    // path has no backslash at all.
    const size_t folder = FolderLength(libraryPath);
    if (folder >= capacity) {
        return false;
    }
    memcpy(buffer, libraryPath, folder * sizeof(wchar_t));
    buffer[folder] = L'\0';
    if (!AppendText(buffer, capacity, HOST_HELP_FILE_NAME, Overflow::Refuse) ||
        !AppendText(buffer, capacity, kHelpTopic, Overflow::Refuse)) {
        buffer[0] = L'\0';
        return false;
    }
    return true;
}

void CAddTextDialog::ShowHelp(HWND window) {
    // A module path that cannot be read or does not fit: no help then.
    wchar_t module[kHelpPathCapacity];
    if (ReadModulePath(g_hInstance, module, kHelpPathCapacity) != ModulePathRead::Read) {
        return;
    }
    wchar_t path[kHelpPathCapacity];
    if (!BuildHelpPath(module, path, kHelpPathCapacity)) {
        return;
    }
    HtmlHelpW(window, path, HH_DISPLAY_TOPIC, 0);
}

int CAddTextDialog::Open(const wchar_t* skinFile, const char* titlePart, const wchar_t* caption,
                         const char* titleSpotPart, int cornerFlag, const POINT* position) {
    if (!skinFile || !caption) {
        DestroyPanel();
        return 0;
    }
    // One panel holds one window: a second opening closes the first window
    // (without a notification) while the old part names still unhook it.
    if (m_surface) {
        Close();
    }
    // A skin file name that does not fit is refused (left empty, so no
    // surface is made): cut, it would name another file. Names of parts and
    // the caption are cut to fit.
    CopyText(m_skinFile, sizeof(m_skinFile) / sizeof(m_skinFile[0]), skinFile, Overflow::Refuse);
    if (titlePart) {
        CopyText(m_titlePart, sizeof(m_titlePart), titlePart, Overflow::Cut);
    }
    CopyText(m_caption, sizeof(m_caption) / sizeof(m_caption[0]), caption, Overflow::Cut);
    if (titleSpotPart) {
        CopyText(m_titleSpotPart, sizeof(m_titleSpotPart), titleSpotPart, Overflow::Cut);
    }
    m_drag.Forget();
    return CreatePanel(cornerFlag, position);
}

void CAddTextDialog::Close() {
    m_drag.EndWithWindow(GetPanelWindow());
    DestroyPanel();
}

int CAddTextDialog::CreatePanel(int cornerFlag, const POINT* position) {
    ++m_openingSerial;
    HWND parent = m_owner ? m_owner->GetParentWindow() : nullptr;
    m_surface.Reset(CreateSkinSurface(parent, m_skinFile));
    if (!m_surface) {
        DestroyPanel();
        return 0;
    }
    HWND window = GetPanelWindow();

    if (cornerFlag) {
        ApplyCornerShape(window, kResMaskTopCorners, -1);
    } else {
        ApplyCornerShape(window, kResMaskAllCorners, kResMaskAllCorners);
    }
    SetWindowTextW(window, m_caption);

    SetWindowLongW(window, GWL_USERDATA, static_cast<LONG>(reinterpret_cast<LONG_PTR>(this)));
    m_oldWndProc = reinterpret_cast<WNDPROC>(static_cast<LONG_PTR>(GetWindowLongW(window, GWL_WNDPROC)));
    SetWindowLongW(window, GWL_WNDPROC, static_cast<LONG>(reinterpret_cast<LONG_PTR>(&PanelWindowProc)));

    SIZE skin = {0, 0};
    FwRootSkinSize(FwSurfaceRoot(m_surface.Get()), &skin);
    m_panelSize = Size2{skin.cx, skin.cy};

    PlaceWindow(window, position);
    HookTitleParts(true);

    // The background listener runs inside InitControls and may destroy the
    // plug-in: the panel is then gone, and with it its window.
    int controls = 0;
    if (CallOut([&] { controls = InitControls(); }) == CallOutcome::Gone) {
        return 0;
    }
    if (controls) {
        m_opened = 1;
    }
    return 1;
}

void CAddTextDialog::PlaceWindow(HWND window, const POINT* position) {
    HWND parent = m_owner ? m_owner->GetParentWindow() : nullptr;
    if (position) {
        m_position = Point2{position->x, position->y};
    }
    const int width = m_panelSize.cx;
    const int height = m_panelSize.cy;
    int left;
    int top;
    if (m_position.x == kNoPosition) {
        // Beside the parent's right edge, centred on it vertically; this
        // place is worked out anew at each opening and not remembered.
        RECT p = {0, 0, 0, 0};
        GetWindowRect(parent, &p);
        left = p.right - kPanelInsetFromParentRight;
        top = p.top + (p.bottom - p.top - height) / 2;
    } else {
        left = m_position.x;
        top = m_position.y;
    }
    RECT panel = {left, top, left + width, top + height};

    // Keep the right and bottom edges inside the parent monitor's work area;
    // a panel left of or above it is left where it is.
    const CMonitorList* monitors = CMonitorList::GetMonitorList();
    RECT work = {0, 0, 0, 0};
    if (monitors->WorkRect(monitors->IndexFromWindow(parent, MONITOR_DEFAULTTOPRIMARY), &work)) {
        if (panel.right > work.right) {
            OffsetRect(&panel, work.right - panel.right, 0);
        }
        if (panel.bottom > work.bottom) {
            OffsetRect(&panel, 0, work.bottom - panel.bottom);
        }
    }
    SetWindowPos(window, nullptr, panel.left, panel.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CAddTextDialog::HookTitleParts(bool install) {
    const char* names[2] = {m_titlePart, m_titleSpotPart};
    for (const char* name : names) {
        if (!name[0]) {
            continue;
        }
        FwHandle part = FindControl(name);
        if (!part) {
            continue;
        }
        if (install) {
            FwControlSetMouseHook(part, &OnTitleMouse, this);
        } else {
            FwControlRemoveMouseHook(part);
        }
    }
}

int __cdecl CAddTextDialog::OnTitleMouse(FwHandle control, int event, void* data, void* context) {
    if (!context) {
        return 0;
    }
    CAddTextDialog* panel = static_cast<CAddTextDialog*>(context);
    panel->m_drag.OnPointerEvent(control, event, data, panel->GetPanelWindow());
    return 0;
}

CallOutcome CAddTextDialog::NotifyThenClose(int code) {
    CallOutcome outcome = CallOutcome::Same;
    if (m_owner) {
        outcome = CallOut([&] {
            if (code == TEXT_NOTIFY_OK) {
                m_owner->NotifyOk(&m_current);
            } else {
                m_owner->NotifyCancel();
            }
        });
    }
    // A window the host destroyed meanwhile still has its surface to give up.
    if (outcome == CallOutcome::Same || outcome == CallOutcome::WindowGone) {
        Close();
    }
    return outcome;
}

void CAddTextDialog::DestroyPanel() {
    if (!m_surface) {
        return;
    }
    HWND window = GetPanelWindow();
    // Reached without Close (the plug-in object going away) in the middle of
    // a drag: the drag's hold on the cursor ends before the parts go.
    m_drag.EndWithWindow(window);
    HookTitleParts(false);

    if (window) {
        if (m_owner) {
            HWND parent = m_owner->GetParentWindow();
            if (parent && !IsWindowEnabled(parent)) {
                EnableWindow(parent, TRUE);
            }
        }
        DestroyWindow(window);
    }
    // The editor belongs to the surface that goes now.
    m_editor = nullptr;
    m_surface.Reset();
}

namespace {

// The procedure saved when the window was subclassed, or the default one.
LRESULT PassOn(WNDPROC saved, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return saved ? CallWindowProcW(saved, window, message, wParam, lParam)
                 : DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// A listener called from here may destroy the plug-in, and with it this
// panel and its window: directly (closing keys, WM_CLOSE, the preview timer)
// or from the framework's callbacks (buttons, the Panel1 strip, the editor),
// which run inside the saved procedure. The saved procedure is therefore
// read before anything is sent, and every call out goes through CallOut:
// when the panel went, the message goes on to the saved procedure (if it
// has not been there yet) and its result is returned without the panel's
// own last step (PostWindowProc), a member of the object that went.
LRESULT CALLBACK CAddTextDialog::PanelWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CAddTextDialog* panel =
        reinterpret_cast<CAddTextDialog*>(static_cast<LONG_PTR>(GetWindowLongW(window, GWL_USERDATA)));
    if (!panel) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    const WNDPROC saved = panel->m_oldWndProc;
    // A panel being destroyed destroys its window: those last messages are
    // the window's alone.
    if (panel->m_lifetime.HasEnded()) {
        return PassOn(saved, window, message, wParam, lParam);
    }
    static_cast<void>(panel->PreWindowProc(window, message, wParam, lParam));
    switch (message) {
        case WM_CLOSE:
            panel->RestoreCommitted();
            if (panel->NotifyThenClose(TEXT_NOTIFY_CANCEL) == CallOutcome::Gone) {
                return PassOn(saved, window, message, wParam, lParam);
            }
            break;  // the saved procedure still sees the message
        case WM_DESTROY:
            // The host may destroy the panel's window in the middle of a drag.
            panel->m_drag.EndWithWindow(window);
            break;
        case WM_HELP:
            panel->ShowHelp(window);
            return 1;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            if (wParam == VK_ESCAPE || wParam == VK_RETURN) {
                // Neither key ends the panel in the middle of a drag.
                if (panel->m_drag.InProgress()) {
                    return 0;
                }
                if (panel->m_owner) {
                    if (wParam == VK_RETURN) {
                        panel->ConfirmThenClose();
                    } else {
                        panel->CancelThenClose();
                    }
                    return 0;
                }
            }
            break;
        case WM_TIMER:
            if (wParam == kPreviewTimerId) {
                KillTimer(window, kPreviewTimerId);
                if (panel->m_owner &&
                    panel->CallOut([&] { panel->m_owner->NotifyPreview(&panel->m_current); }) == CallOutcome::Gone) {
                    return PassOn(saved, window, message, wParam, lParam);
                }
            } else if (wParam == kRefreshEditorTimerId) {
                KillTimer(window, kRefreshEditorTimerId);
                // The editor's change event comes from inside this call and
                // may show the notice, inside which the plug-in may go.
                if (panel->m_editor &&
                    panel->CallOut([&] { FwEditorShow(panel->m_editor, &panel->m_working); }) == CallOutcome::Gone) {
                    return PassOn(saved, window, message, wParam, lParam);
                }
            }
            break;
        default:
            break;
    }

    LRESULT result = 0;
    if (panel->CallOut([&] { result = PassOn(saved, window, message, wParam, lParam); }) == CallOutcome::Gone) {
        return result;
    }
    return panel->PostWindowProc(window, message, wParam, lParam, result);
}
