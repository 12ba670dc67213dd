/*
 * Runs the notice on top of CSkinDialog. Show hands the skin and drag parts to RunModal, which
 * gets to OnInitDialog once the skin is attached; a button click or a command then ends the loop
 * through OnOk or OnCancel.
 */
#include "notice/CharacterLimitDialog.h"

#include <string.h>
#include <wchar.h>

#include "screen/CornerShape.h"
#include "screen/SkinPath.h"
#include "platform/fwref.h"
#include "platform/hostres.h"

// Called each time a notice is set up, so a replacement takes effect at the next Show.
VersionClassSource g_noticeVersionClass = &GetSystemVersionClass;

namespace {

const wchar_t kSkinFile[] = L"CharacterLimit.vui";
const char kTitlePart[] = "titlebar";
const char kTitleSpotPart[] = "title_spot";
const char kOkPart[] = "Button_OK";
const char kClosePart[] = "Button_Close";
const char kTextPart[] = "view_21";

enum : int {
    kTextCapacity = 260,
};

}  // namespace

// Works in place on terminated text; the result is one character shorter, so no spare room is
// needed.
bool RewriteLimitFor9x(wchar_t* text) {
    wchar_t* number = wcsstr(text, L"5000");
    if (!number) {
        return false;
    }
    // Drop one "0" and move the rest of the text, terminator included, up.
    memmove(number + 3, number + 4, (wcslen(number + 4) + 1) * sizeof(wchar_t));
    return true;
}

void* CCharacterLimitDialog::DeletingDestructor(unsigned int flags) {
    this->~CCharacterLimitDialog();
    if (flags & 1) {
        ::operator delete(this);
    }
    return this;
}

int CCharacterLimitDialog::Show(HWND owner) { return RunModal(owner, kSkinFile, kTitlePart, kTitleSpotPart); }

void CCharacterLimitDialog::OnOk() { EndModal(IDOK); }

void CCharacterLimitDialog::OnCancel() { EndModal(IDCANCEL); }

int CCharacterLimitDialog::OnInitDialog() {
    // Returning 0 makes AttachSkin end the dialog with IDCANCEL.
    if (!m_root) {
        return 0;
    }
    // Each entry carries this object as context, which the static handlers cast back.
    ButtonCallbackEntry buttons[2] = {
        {kOkPart, &CCharacterLimitDialog::OnNoticeOkButton, this},
        {kClosePart, &CCharacterLimitDialog::OnNoticeCloseButton, this},
    };
    FwBindEvents(m_root.Get(), buttons, 2);

    // Shaped top corners, square bottom corners.
    ApplyCornerShape(m_hWnd, kResMaskTopCorners, 0);

    // The editor of the Windows 95/98/Me family stops at 500 characters; the
    // skin's message names 5000.
    if (IsWin9xFamily(g_noticeVersionClass())) {
        FwHandle view = FwFindControl(m_root.Get(), kTextPart);
        if (view) {
            wchar_t text[kTextCapacity];
            memset(text, 0, sizeof(text));
            FwTextGet(view, text, kTextCapacity);
            // Keeps the search inside the array even if the text read fills it without a
            // terminator.
            text[kTextCapacity - 1] = L'\0';
            if (RewriteLimitFor9x(text)) {
                FwTextSet(view, text);
            }
        }
    }
    return 1;
}

// Non-zero tells DialogProc the message is consumed, so its own handling is skipped.
int CCharacterLimitDialog::OnMessage(UINT message, WPARAM wParam, LPARAM) {
    if (message != WM_COMMAND) {
        return 0;
    }
    // The whole wParam is compared, so a command counts only when the notification code in its
    // high word is 0.
    if (wParam == IDOK) {
        OnOk();
        return 1;
    }
    if (wParam == IDCANCEL) {
        OnCancel();
        return 1;
    }
    return 0;
}

int __cdecl CCharacterLimitDialog::OnNoticeOkButton(FwHandle, int event, void*, void* context) {
    // OnOk releases the skin, so nothing here uses the control afterwards.
    if (context && event == kQelEventClick) {
        static_cast<CCharacterLimitDialog*>(context)->OnOk();
    }
    return 0;
}

int __cdecl CCharacterLimitDialog::OnNoticeCloseButton(FwHandle, int event, void*, void* context) {
    if (context && event == kQelEventClick) {
        static_cast<CCharacterLimitDialog*>(context)->OnCancel();
    }
    return 0;
}
