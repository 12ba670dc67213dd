#include "TitleDrag.h"

int __cdecl OnTitleMouse(FwHandle, int, void*, void*) { return 0; }

int __cdecl OnNoticeTitleMouse(FwHandle, int, void*, void*) { return 0; }
