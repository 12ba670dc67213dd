// The character-limit notice: a small modal skinned dialog shown over the
// panel when the editor reaches its character limit.
#pragma once

#include <windows.h>

// Shows the notice modally over `owner` and returns when the user has
// dismissed it. UI thread only; runs a nested modal loop.
void ShowCharacterLimitNotice(HWND owner);
