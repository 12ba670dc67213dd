// The character-limit notice: the skin "CharacterLimit.vui" with an OK part,
// a close part and a message that names the editor's limit.
#pragma once

#include "notice/SkinDialog.h"

class CCharacterLimitDialog : public CSkinDialog {
public:
    CCharacterLimitDialog() = default;
    ~CCharacterLimitDialog() = default;

    void* DeletingDestructor(unsigned int flags) override;
    // Binds the two buttons, shapes the top corners and, on the Windows
    // 95/98/Me family, makes the message name 500 instead of 5000.
    int OnInitDialog() override;
    // IDOK and IDCANCEL commands (Enter, Escape, closing the window) end the
    // notice with 1 and 2.
    int OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Runs the notice modally over `owner`; its result (1 OK, 2 closed).
    int Show(HWND owner);
    void OnOk();
    void OnCancel();

    // Click handlers of "Button_OK" and "Button_Close"; context is the notice.
    static int __cdecl OnNoticeOkButton(FwHandle control, int event, void* data, void* context);
    static int __cdecl OnNoticeCloseButton(FwHandle control, int event, void* data, void* context);
};

// Where the notice learns the system version class (1 to 6); the system's
// own by default. Tests point it at a fixed class.
typedef int (*VersionClassSource)();
extern VersionClassSource g_noticeVersionClass;

// In `text`, the first "5000" becomes "500" and the rest of the text moves
// up by one character. Returns whether there was a "5000".
bool RewriteLimitFor9x(wchar_t* text);
