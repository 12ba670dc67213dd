#include "CharacterLimitNotice.h"

#include "CharacterLimitDialog.h"

void ShowCharacterLimitNotice(HWND owner) {
    CCharacterLimitDialog notice;
    notice.Show(owner);
}
