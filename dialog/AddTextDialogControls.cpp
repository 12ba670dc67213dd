// The add-text panel's controls: binding the skin's buttons and editor, the
// editor's change and colour events, and the colour picker.
#include "dialog/AddTextDialog.h"

#include <commdlg.h>

#include "notice/CharacterLimitNotice.h"
#include "screen/SkinPath.h"
#include "platform/fwref.h"

namespace {

// Control names of the panel's skin. The framework keeps pointers to the
// names of bound controls, so they live as long as the program.
const char kBackgroundPart[] = "cata_bkground";
const char kOkButton[] = "Button_OK";
const char kCancelButton[] = "Button_Cancel";
const char kCloseButton[] = "Button_Close";
const char kEditorPart[] = "cata_111";
const char kPanelPart[] = "Panel1";

enum : int {
    kLimitWin9x = 500,
    kLimitDefault = 5000,
};

}  // namespace

int (*g_panelVersionClass)() = &GetSystemVersionClass;

int CAddTextDialog::CharacterLimit() { return IsWin9xFamily(g_panelVersionClass()) ? kLimitWin9x : kLimitDefault; }

int CAddTextDialog::InitControls() {
    if (!m_surface) {
        return 1;
    }
    FwHandle root = FwSurfaceRoot(m_surface.Get());
    if (!root) {
        return 1;
    }

    // The host learns of the background control before anything is bound.
    FwHandle background = FwFindControl(root, kBackgroundPart);
    if (background && m_owner) {
        // A listener that destroyed the plug-in took this opening with it; one
        // that opened the panel again has set up that opening's controls; and
        // in either case, or when the window went, `root` belongs to a window
        // that is gone.
        if (CallOut([&] { m_owner->NotifyBackground(background); }) != CallOutcome::Same) {
            return 1;
        }
    }

    // clang-format off
    ButtonCallbackEntry handlers[5] = {
        {kOkButton, &OnOkButton, this},
        {kCancelButton, &OnCancelButton, this},
        {kCloseButton, &OnCancelButton, this},
        {kEditorPart, &OnEditorEvent, this},
        {kPanelPart, &OnPanelEvent, this},
    };
    // clang-format on
    FwBindEvents(root, handlers, 5);

    m_editor = FindControl(kEditorPart);
    if (m_editor) {
        FwEditorSetLimit(m_editor, CharacterLimit());
        // The editor sends its change event from inside this call; a limit
        // reported there shows the notice, inside whose modal loop the host
        // may destroy the plug-in or close or reopen the panel.
        if (CallOut([&] { FwEditorShow(m_editor, &m_working); }) != CallOutcome::Same) {
            return 1;
        }
    }
    CopyToCurrent(&m_working);

    if (m_noInitialSettings) {
        EnableOkButton(0);
    }
    m_noInitialSettings = 0;
    return 1;
}

int __cdecl CAddTextDialog::OnOkButton(FwHandle, int event, void*, void* context) {
    CAddTextDialog* panel = static_cast<CAddTextDialog*>(context);
    if (panel && event == kQelEventClick) {
        panel->ConfirmThenClose();
    }
    return 0;
}

int __cdecl CAddTextDialog::OnCancelButton(FwHandle, int event, void*, void* context) {
    CAddTextDialog* panel = static_cast<CAddTextDialog*>(context);
    if (panel && event == kQelEventClick) {
        panel->CancelThenClose();
    }
    return 0;
}

int __cdecl CAddTextDialog::OnPanelEvent(FwHandle, int event, void*, void* context) {
    CAddTextDialog* panel = static_cast<CAddTextDialog*>(context);
    if (panel && event == kQelEventPanelClose && panel->m_owner) {
        panel->CancelThenClose();
    }
    return 0;
}

int __cdecl CAddTextDialog::OnEditorEvent(FwHandle, int event, void* data, void* context) {
    CAddTextDialog* panel = static_cast<CAddTextDialog*>(context);
    if (!panel || !data) {
        return 0;
    }
    if (event == kQelEventEditorChange) {
        const EditorChange* change = static_cast<const EditorChange*>(data);
        if (!change->pSettings || change->nReason == kEditorReasonIgnored) {
            return 0;
        }
        if (change->nReason == kEditorReasonLimit && !panel->m_limitNoticeOpen) {
            const HWND window = panel->GetPanelWindow();
            panel->m_limitNoticeOpen = 1;
            const CallOutcome outcome = panel->CallOut([&] { ShowCharacterLimitNotice(window); });
            // Inside the notice's modal loop the host may have destroyed the
            // plug-in (the flag went with the panel), closed or reopened the
            // panel, or destroyed its window (the notice went with it): this
            // change belongs to a window that is gone.
            if (outcome == CallOutcome::Gone) {
                return 0;
            }
            panel->m_limitNoticeOpen = 0;
            if (outcome != CallOutcome::Same) {
                return 0;
            }
        }
        panel->CopyToCurrent(change->pSettings);
        panel->UpdateOkButton(change->pSettings);
        // Restarting the one timer debounces a burst of edits into a single
        // preview. The notice's modal loop may have seen the panel close: a
        // timer without a window would be a thread timer nobody stops.
        HWND window = panel->GetPanelWindow();
        if (window) {
            SetTimer(window, kPreviewTimerId, kPreviewDelayMs, nullptr);
        }
        return 0;
    }
    if (event == kQelEventEditorColor) {
        COLORREF* colour = static_cast<COLORREF*>(data);
        CHOOSECOLORW request;
        ZeroMemory(&request, sizeof(request));
        request.lStructSize = sizeof(CHOOSECOLORW);
        request.hwndOwner = panel->GetPanelWindow();
        request.rgbResult = *colour;
        request.lpCustColors = g_customColors;
        request.Flags = CC_RGBINIT | CC_ENABLEHOOK;
        request.lCustData = 0;
        request.lpfnHook = &ColorPickerHook;
        // The picker runs a modal loop, inside which the host may destroy
        // the plug-in or close or reopen the panel: the editor that asked,
        // and the colour it handed over, then went with the window.
        BOOL chosen = FALSE;
        if (panel->CallOut([&] { chosen = ChooseColorW(&request); }) != CallOutcome::Same || !chosen) {
            return 0;
        }
        *colour = request.rgbResult;
        return 1;
    }
    return 0;
}

UINT_PTR CALLBACK CAddTextDialog::ColorPickerHook(HWND picker, UINT message, WPARAM, LPARAM lParam) {
    if (message != WM_INITDIALOG) {
        return 0;
    }
    const CHOOSECOLORW* request = reinterpret_cast<const CHOOSECOLORW*>(lParam);
    if (!request || !request->hwndOwner) {
        return 1;
    }
    RECT client = {0, 0, 0, 0};
    RECT own = {0, 0, 0, 0};
    GetClientRect(request->hwndOwner, &client);
    GetWindowRect(picker, &own);
    const int w = own.right - own.left;
    const int h = own.bottom - own.top;
    POINT topLeft = {client.left + (client.right - client.left - w) / 2,
                     client.top + (client.bottom - client.top - h) / 2};
    POINT bottomRight = {topLeft.x + w, topLeft.y + h};
    ClientToScreen(request->hwndOwner, &topLeft);
    ClientToScreen(request->hwndOwner, &bottomRight);
    MoveWindow(picker, topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y, FALSE);
    return 1;
}
