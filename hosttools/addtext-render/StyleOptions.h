// The text style options of addtext-render: bold, italic, underline,
// strikeout, line alignment, outline and a soft shadow. They fill the style
// and option fields of the settings record with the values the panel's
// editor control would store (docs/text-engine-record.md); the plug-in
// passes them to the text engine unchanged.
#pragma once

#include <stdint.h>

#include <string>

#include "imaging/core/Status.h"

#include "platform/VelAddText.h"

struct StyleOptions {
    int32_t fontStyle = 0;   // nFontStyle flags
    int32_t alignment = 0;   // nOption1
    int32_t outline = 0;     // nOption2: width << 24 | COLORREF
    int32_t shadowBlur = 0;  // nOption3
};

enum class StyleOptionKind { kNone, kSwitch, kWithValue };

// Whether `name` ("--bold", ...) is a style option, and whether it takes a
// value.
StyleOptionKind StyleOptionKindOf(const std::wstring& name);

// Applies the style option `name` with `value` (empty for a switch). A
// Usage failure, a one-line message that names the option, when the value
// is bad.
Status ApplyStyleOption(const std::wstring& name, const std::wstring& value, StyleOptions* options);

// Stores the options into the record's style and option fields.
void StoreStyle(const StyleOptions& options, TextSettings* settings);

// The --help lines of the style options.
extern const char kStyleUsage[];
