// Construction, destruction and the settings records of the add-text panel.
#include "dialog/AddTextDialog.h"

#include <string.h>
#include <wchar.h>

#include "screen/SkinPath.h"
#include "settings/TextSettingsOps.h"
#include "platform/fwref.h"

// Keeps three settings records in step over the panel's life. The host's settings go into
// m_current and m_working before an opening. Confirming pulls the editor's fields into m_working
// and snapshots them to m_committed, while cancelling copies that snapshot back. The owner is then
// notified with m_current, which follows the editor's changes, so m_working's text can fall back
// to the default without losing what was typed. Each record owns its text, and the destructor
// frees all three.
COLORREF g_customColors[16] = {
    0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
    0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
};

namespace {

const wchar_t kBuiltInDefaultText[] = L"Enter text here";
const wchar_t kDefaultTextResource[] = L"veladdtextres.vui";

// Reads the first text entry of the skin resource file into `text`
// (260 characters); leaves it alone when any step finds nothing.
void ReadDefaultText(wchar_t* text) {
    FwRef loader(Qel0CreateObj(kQelKindLoader));
    if (!loader) {
        return;
    }
    wchar_t path[kSkinPathCapacity];
    if (!GetSkinPath(kDefaultTextResource, path)) {
        return;
    }
    FwRef resource(FwLoaderOpenFile(loader.Get(), path));
    if (!resource) {
        return;
    }
    FwHandle entry = FwResourceItem(resource.Get(), 1);
    if (entry) {
        FwTextGet(entry, text, 260);
        // Index 259 is the last of the 260 characters, so the text ends inside the buffer even
        // when the entry fills it.
        text[259] = L'\0';
    }
}

}  // namespace

CAddTextDialog::CAddTextDialog() {
    memset(m_skinFile, 0, sizeof(m_skinFile));
    memset(m_titlePart, 0, sizeof(m_titlePart));
    memset(m_titleSpotPart, 0, sizeof(m_titleSpotPart));
    m_panelSize = Size2{0, 0};
    memset(m_caption, 0, sizeof(m_caption));
    m_oldWndProc = nullptr;
    m_opened = 0;
    m_appObject = nullptr;
    m_owner = nullptr;
    m_editor = nullptr;
    memset(&m_working, 0, sizeof(m_working));
    memset(&m_committed, 0, sizeof(m_committed));
    memset(&m_current, 0, sizeof(m_current));
    m_noInitialSettings = 0;
    m_initialTextGiven = 0;
    m_position = Point2{kNoPosition, kNoPosition};
    m_openingSerial = 0;

    memset(m_defaultText, 0, sizeof(m_defaultText));
    wcscpy(m_defaultText, kBuiltInDefaultText);
    ReadDefaultText(m_defaultText);
    ResetWorkingDefaults();
}

CAddTextDialog::~CAddTextDialog() {
    // DestroyWindow sends its messages before it returns; with the lifetime ended, PanelWindowProc
    // passes them straight to the saved procedure instead of acting on a half-destroyed panel.
    m_lifetime.End();
    DestroyPanel();
    SettingsFreeText(&m_working);
    SettingsFreeText(&m_committed);
    SettingsFreeText(&m_current);
}

// With bit 0 clear the storage stays with whatever holds the panel. The returned pointer is a bare
// address by then, not a usable object.
void* CAddTextDialog::DeletingDestructor(unsigned int flags) {
    this->~CAddTextDialog();
    if (flags & 1) {
        ::operator delete(this);
    }
    return this;
}

void CAddTextDialog::SetAppObject(void* appObject) { m_appObject = appObject; }

void CAddTextDialog::SetOwner(PanelOwner* owner) { m_owner = owner; }

void CAddTextDialog::ResetWorkingDefaults() {
    SettingsFreeText(&m_working);
    SettingsSetDefaults(&m_working, m_defaultText);
    SettingsSnapshot(&m_committed, &m_working);
}

void CAddTextDialog::SetInitialSettings(const TextSettings* settings) {
    m_initialTextGiven = 0;
    if (!settings) {
        m_noInitialSettings = 1;
        return;
    }
    // The flag tells about the last request only: an earlier request without
    // settings whose opening failed must not disable OK now.
    m_noInitialSettings = 0;
    SettingsTakeOverKeepText(&m_current, settings);
    if (settings->pszText && settings->pszText[0]) {
        m_initialTextGiven = 1;
        // Copied before the old text is freed, in case both pointers refer to the same string.
        wchar_t* copy = TextCopy(settings->pszText);
        SettingsFreeText(&m_current);
        m_current.pszText = copy;
    }
    CopyToWorking(settings);
}

void CAddTextDialog::CopyToWorking(const TextSettings* settings) {
    SettingsCopyFields(&m_working, settings, TextCopyRule::ReplaceIfPresent);
}

void CAddTextDialog::CopyToCurrent(const TextSettings* settings) {
    SettingsCopyFields(&m_current, settings, TextCopyRule::AlwaysReplace);
}

void CAddTextDialog::RestoreCommitted() {
    SettingsRestoreSnapshot(&m_working, &m_committed);
    // The snapshot brings back the styling; the text becomes the default one whatever was typed or
    // handed in earlier.
    m_working.pszText = TextCopy(m_defaultText);
}

void CAddTextDialog::CommitFromEditor() {
    if (!m_editor) {
        return;
    }
    FwEditorFill(m_editor, &m_working);
    // The typed text is dropped here on purpose, so the snapshot below holds the confirmed styling
    // with the default text.
    SettingsFreeText(&m_working);
    m_working.pszText = TextCopy(m_defaultText);
    SettingsSnapshot(&m_committed, &m_working);
}

void CAddTextDialog::ConfirmThenClose() {
    CommitFromEditor();
    static_cast<void>(NotifyThenClose(TEXT_NOTIFY_OK));
}

void CAddTextDialog::CancelThenClose() {
    RestoreCommitted();
    static_cast<void>(NotifyThenClose(TEXT_NOTIFY_CANCEL));
}

void CAddTextDialog::EnableOkButton(int enable) {
    // Once the host has supplied a non-empty text, the argument no longer counts: clearing the
    // editor passes 0, yet the button stays enabled until SetInitialSettings resets the flag.
    int value = m_initialTextGiven ? 1 : enable;
    FwHandle button = FindControl("Button_OK");
    if (button) {
        FwControlEnable(button, value != 0);
    }
}

void CAddTextDialog::UpdateOkButton(const TextSettings* settings) {
    EnableOkButton(settings && settings->pszText && settings->pszText[0] ? 1 : 0);
}

HWND CAddTextDialog::GetPanelWindow() {
    if (!m_surface) {
        return nullptr;
    }
    return FwSurfaceWindow(m_surface.Get());
}

FwHandle CAddTextDialog::FindControl(const char* name) {
    if (!m_surface) {
        return nullptr;
    }
    FwHandle root = FwSurfaceRoot(m_surface.Get());
    if (!root) {
        return nullptr;
    }
    return FwFindControl(root, name);
}

int CAddTextDialog::IsOpened() { return m_opened; }

LRESULT CAddTextDialog::PreWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

LRESULT CAddTextDialog::PostWindowProc(HWND, UINT, WPARAM, LPARAM, LRESULT result) { return result; }
