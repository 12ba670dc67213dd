#include "CharacterLimitNotice.h"

void ShowCharacterLimitNotice(HWND) {}
