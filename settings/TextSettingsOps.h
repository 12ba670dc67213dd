// Operations on TextSettings records. A record owns its pszText (allocated
// with TextCopy, freed with TextFree); a record received from outside is only
// read. UI thread only.
#pragma once

#include "platform/VelAddText.h"

// A new block with `source` and its terminator (an empty text gives a block
// holding only the terminator). Null when `source` is null or no memory.
wchar_t* TextCopy(const wchar_t* source);
void TextFree(wchar_t* text);

// All 108 bytes zero, cbSize 108, face from the library's string 1001
// ("Arial"), size 72, shadow 50 % at (8, -8), and a copy of `defaultText`.
// The record must own no text (its previous pointer is overwritten).
void SettingsSetDefaults(TextSettings* record, const wchar_t* defaultText);

// Frees the record's text and sets the pointer to null.
void SettingsFreeText(TextSettings* record);

enum class TextCopyRule {
    ReplaceIfPresent,  // a null source text leaves the destination's text
    AlwaysReplace,     // the destination's text becomes a copy of the source's, or null
};

// Field-wise copy into a record that owns its text: cbSize 108, the face as a
// string (at most 31 characters and a terminator), every number, then the
// text by `rule`.
void SettingsCopyFields(TextSettings* destination, const TextSettings* source, TextCopyRule rule);

// Whole copy of all 108 bytes whose result owns no text (pszText null).
void SettingsSnapshot(TextSettings* destination, const TextSettings* source);

// Frees the destination's text, then copies the snapshot (text stays null);
// the caller stores a new text.
void SettingsRestoreSnapshot(TextSettings* destination, const TextSettings* snapshot);

// Whole copy that keeps the destination's own text pointer.
void SettingsTakeOverKeepText(TextSettings* destination, const TextSettings* source);
