/*
 * Keeps the dialog object on the stack while its modal loop runs, and ignores the result.
 */
#include "notice/CharacterLimitNotice.h"

#include "notice/CharacterLimitDialog.h"

void ShowCharacterLimitNotice(HWND owner) {
    CCharacterLimitDialog notice;
    notice.Show(owner);
}
