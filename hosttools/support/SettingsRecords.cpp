/*
 * Builds the records in layers: BasicSettings zeroes one and sets its size, PlainSettings adds
 * text and shadow, and DistinctSettings overwrites the plain values.
 */
#include "hosttools/support/SettingsRecords.h"

#include <string.h>
#include <wchar.h>

TextSettings BasicSettings(const wchar_t* face, int size) {
    TextSettings s;
    memset(&s, 0, sizeof(s));
    s.cbSize = sizeof(s);
    // The count leaves out the last element, so the zero from memset still terminates a face name
    // that is cut.
    wcsncpy(s.szFaceName, face, sizeof(s.szFaceName) / sizeof(s.szFaceName[0]) - 1);
    s.nFontSize = size;
    return s;
}

TextSettings PlainSettings(wchar_t* text, int size, int shadow) {
    TextSettings s = BasicSettings(L"Arial", size);
    s.nShadowPercent = 50;
    s.nShadowX = shadow;
    s.nShadowY = -shadow;
    s.pszText = text;
    return s;
}

TextSettings DistinctSettings(wchar_t* text, int size, COLORREF colour) {
    TextSettings s = PlainSettings(text, size);
    wcscpy(s.szFaceName, L"Courier New");
    s.nFontStyle = 1;
    s.crTextColor = colour;
    s.nOption1 = 3;
    s.nOption2 = 4;
    s.nShadowPercent = 25;
    s.nShadowX = -5;
    s.nShadowY = 6;
    s.nOption3 = 7;
    return s;
}
