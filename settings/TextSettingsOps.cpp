/*
 * Fills, copies and clears settings records while keeping each text block with a single owner. The
 * face and the numbers lie inside the record, so copying bytes is enough for them; pszText is a
 * pointer, so the whole-record copies either null it or put the destination's own back, and
 * SettingsCopyFields duplicates the text.
 */
#include "settings/TextSettingsOps.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "platform/Module.h"
#include "platform/hostres.h"

wchar_t* TextCopy(const wchar_t* source) {
    if (!source) {
        return nullptr;
    }
    size_t n = wcslen(source);
    // The count includes the terminator: five characters take six wide characters.
    wchar_t* copy = static_cast<wchar_t*>(malloc((n + 1) * sizeof(wchar_t)));
    if (!copy) {
        return nullptr;
    }
    memcpy(copy, source, (n + 1) * sizeof(wchar_t));
    return copy;
}

void TextFree(wchar_t* text) { free(text); }

void SettingsSetDefaults(TextSettings* record, const wchar_t* defaultText) {
    memset(record, 0, sizeof(*record));
    record->cbSize = sizeof(TextSettings);
    // A missing string leaves the face empty (all zero): LoadStringW writes
    // nothing when it fails.
    if (LoadStringW(g_hInstance, kResOwnDefaultFace, record->szFaceName, 32) <= 0) {
        memset(record->szFaceName, 0, sizeof(record->szFaceName));
    }
    record->nFontSize = 72;
    record->nShadowPercent = 50;
    record->nShadowX = 8;
    record->nShadowY = -8;
    record->pszText = TextCopy(defaultText);
}

void SettingsFreeText(TextSettings* record) {
    TextFree(record->pszText);
    record->pszText = nullptr;
}

void SettingsCopyFields(TextSettings* destination, const TextSettings* source, TextCopyRule rule) {
    destination->cbSize = sizeof(TextSettings);

    // The source's face need not be terminated within its field: read at
    // most 32 characters and keep the last one for the terminator.
    size_t n = 0;
    while (n < 31 && source->szFaceName[n] != L'\0') {
        ++n;
    }
    memcpy(destination->szFaceName, source->szFaceName, n * sizeof(wchar_t));
    // A face filling all 32 places is cut to 31; after a shorter one, the field's older characters
    // stay behind the terminator.
    destination->szFaceName[n] = L'\0';

    destination->nFontSize = source->nFontSize;
    destination->nFontStyle = source->nFontStyle;
    destination->crTextColor = source->crTextColor;
    destination->nOption3 = source->nOption3;
    // The run of five values nOption1 .. nShadowY.
    memcpy(&destination->nOption1, &source->nOption1, 5 * sizeof(int32_t));

    if (rule == TextCopyRule::ReplaceIfPresent && !source->pszText) {
        return;
    }
    // Copying before freeing keeps the source readable even if both records point to the same
    // block. If memory runs out, the destination ends with no text.
    wchar_t* copy = TextCopy(source->pszText);
    SettingsFreeText(destination);
    destination->pszText = copy;
}

void SettingsSnapshot(TextSettings* destination, const TextSettings* source) {
    // The old pointer is overwritten without being freed, so the destination must own no text on
    // entry.
    memcpy(destination, source, sizeof(TextSettings));
    destination->pszText = nullptr;
}

void SettingsRestoreSnapshot(TextSettings* destination, const TextSettings* snapshot) {
    // This must come before the memcpy, which overwrites the only pointer to the block.
    SettingsFreeText(destination);
    memcpy(destination, snapshot, sizeof(TextSettings));
    destination->pszText = nullptr;
}

void SettingsTakeOverKeepText(TextSettings* destination, const TextSettings* source) {
    wchar_t* own = destination->pszText;
    memcpy(destination, source, sizeof(TextSettings));
    destination->pszText = own;
}
