// The cost of the text styles: RenderText of one text with an outline and a
// soft shadow of several sizes, against the same text plain.
#pragma once

#include <string>

#include "imaging/core/Status.h"
#include "platform/VelAddText.h"

// Prints the figures for `text` at `size` (a box of about 2048x512 plain).
// A failure naming the style when RenderText returns no image.
Status PrintStyleFigures(CVelAddText* plugin, const std::wstring& text, int size);

// The failure of a RenderText call that returned no image: what it was asked
// to render, so the user sees which call it was.
Status NoImage(const std::wstring& text, int size, int bits);
