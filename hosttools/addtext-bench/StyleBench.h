// The cost of the text styles: RenderText of one text with an outline and a
// soft shadow of several sizes, against the same text plain.
#pragma once

#include <string>

#include "platform/VelAddText.h"

// Prints the figures for `text` at `size` (a box of about 2048x512 plain).
// False when RenderText gives no image.
bool PrintStyleFigures(CVelAddText* plugin, const std::wstring& text, int size);
