// Opening, the window procedure and closing of the add-text panel.
#include "AddTextDialog.h"

#include "AddTextPlugin.h"

int CAddTextDialog::Open(const wchar_t* skinFile, const char*, const wchar_t* caption, const char*, int cornerFlag,
                         const POINT* position) {
    if (!skinFile || !caption) {
        DestroyPanel();
        return 0;
    }
    g_dragInProgress = 0;
    return CreatePanel(cornerFlag, position);
}

void CAddTextDialog::Close() {
    g_dragInProgress = 0;
    DestroyPanel();
}

int CAddTextDialog::CreatePanel(int, const POINT*) { return 0; }

int CAddTextDialog::InitControls() { return 1; }

void CAddTextDialog::DestroyPanel() {
    if (!m_surface) {
        return;
    }
    Qel0Release(m_surface);
    m_surface = nullptr;
}

LRESULT CALLBACK CAddTextDialog::PanelWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}
