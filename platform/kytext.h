// Declarations of the text engine KyTextEngine.dll as the renderer uses it.
//
// The engine lays out and draws a text described by a TextRenderRecord. It
// measures with an upward vertical axis: in the rectangles it gives and takes,
// top >= bottom. Everything runs on the host's user-interface thread.
#pragma once

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#if defined(KYTEXT_STANDIN_EXPORTS)
#define KYTEXT_API __declspec(dllexport)
#else
#define KYTEXT_API __declspec(dllimport)
#endif

#if defined(_MSC_VER) || defined(__i386__)
#define KYTEXT_THISCALL __thiscall
#else
#define KYTEXT_THISCALL
#endif

#pragma pack(push, 4)

// The request handed to every CTextObject call; the engine only reads it.
// Bytes not named are zero.
struct TextRenderRecord {
    uint32_t cbSize;          // +0   192
    wchar_t* pszText;         // +4   the record's own copy of the text, or null
    wchar_t szFaceName[32];   // +8   font block, copied raw from the settings:
    int32_t nFontSize;        // +72    face, size and style
    int32_t nFontStyle;       // +76
    int32_t nEngineValue;     // +80  the host's engine value, unchanged
    uint16_t rgbaText[4];     // +84  text colour r, g, b and 255
    int32_t bColor24;         // +92  1 for a 24-bit image, 0 for 8-bit
    int32_t reserved96;       // +96
    int32_t nOption1;         // +100
    int32_t nOption2;         // +104
    int32_t nShadowAngle;     // +108 shadow direction, whole degrees
    int32_t nShadowDistance;  // +112 shadow length in pixels
    int32_t nFixed116;        // +116 255 (its meaning is not known)
    uint16_t rgbaShade[4];    // +120 shadow grey g, g, g and 255
    int32_t nOption3;         // +128
    uint8_t reserved132[20];  // +132
    RECT rcAnchor;            // +152 the anchor point, as both corners
    uint8_t reserved168[24];  // +168
};
static_assert(sizeof(TextRenderRecord) == 192, "TextRenderRecord is 192 bytes");
static_assert(offsetof(TextRenderRecord, cbSize) == 0, "");
static_assert(offsetof(TextRenderRecord, pszText) == 4, "");
static_assert(offsetof(TextRenderRecord, szFaceName) == 8, "");
static_assert(offsetof(TextRenderRecord, nFontSize) == 72, "");
static_assert(offsetof(TextRenderRecord, nFontStyle) == 76, "");
static_assert(offsetof(TextRenderRecord, nEngineValue) == 80, "");
static_assert(offsetof(TextRenderRecord, rgbaText) == 84, "");
static_assert(offsetof(TextRenderRecord, bColor24) == 92, "");
static_assert(offsetof(TextRenderRecord, reserved96) == 96, "");
static_assert(offsetof(TextRenderRecord, nOption1) == 100, "");
static_assert(offsetof(TextRenderRecord, nOption2) == 104, "");
static_assert(offsetof(TextRenderRecord, nShadowAngle) == 108, "");
static_assert(offsetof(TextRenderRecord, nShadowDistance) == 112, "");
static_assert(offsetof(TextRenderRecord, nFixed116) == 116, "");
static_assert(offsetof(TextRenderRecord, rgbaShade) == 120, "");
static_assert(offsetof(TextRenderRecord, nOption3) == 128, "");
static_assert(offsetof(TextRenderRecord, reserved132) == 132, "");
static_assert(offsetof(TextRenderRecord, rcAnchor) == 152, "");
static_assert(offsetof(TextRenderRecord, reserved168) == 168, "");

// The block filled by GetLayout: the text's reference point in engine
// coordinates as two doubles at bytes 16 and 24.
struct TextLayoutBlock {
    uint8_t reserved0[16];
    double originX;  // +16
    double originY;  // +24
    uint8_t reserved32[48];
};
static_assert(sizeof(TextLayoutBlock) == 80, "TextLayoutBlock is 80 bytes");
static_assert(offsetof(TextLayoutBlock, originX) == 16, "");
static_assert(offsetof(TextLayoutBlock, originY) == 24, "");

#pragma pack(pop)

// The engine's text object, in the 32-bit MSVC object layout: the table of
// virtual operations at offset 0, seven slots, thiscall. Slot 0 is the one
// destructor slot of that layout (a deleting destructor taking a flag: bit 0
// set frees the object); it is declared as an ordinary virtual function
// because GCC would give a C++ virtual destructor two slots.
//
// Text objects are made and destroyed only by NewTextObject and
// DeleteTextObject. The engine's own non-virtual destructor is exported by
// KyTextEngine.dll; the plug-in exports the copy operations and the table.
class CTextObject {
public:
    virtual void* KYTEXT_THISCALL DeletingDestructor(unsigned int flags);  // slot 0
    virtual int KYTEXT_THISCALL Reserved1() = 0;                           // slot 1, unused
    virtual int KYTEXT_THISCALL Reserved2() = 0;                           // slot 2, unused

    // Slot 3: fills `layout` (80 bytes, zeroed by the caller) with the text's
    // reference point. The result is not looked at.
    virtual int KYTEXT_THISCALL GetLayout(const TextRenderRecord* record, TextLayoutBlock* layout) = 0;

    virtual int KYTEXT_THISCALL Reserved4() = 0;  // slot 4, unused

    // Slot 5: the bounding rectangle of text and shadow in engine coordinates
    // (top >= bottom). 0 on success, anything else is failure.
    virtual int KYTEXT_THISCALL GetBounds(const TextRenderRecord* record, RECT* bounds) = 0;

    // Slot 6: draws the engine rectangle `tile` (top >= bottom) into a colour
    // buffer (3 bytes per pixel b, g, r for a 24-bit record, 1 grey byte for
    // an 8-bit one) and an 8-bit alpha buffer, rows top first, tightly packed
    // with the given row lengths. 0 on success.
    virtual int KYTEXT_THISCALL DrawTile(const TextRenderRecord* record, const RECT* tile, int reserved, void* colour,
                                         int colourStride, void* alpha, int alphaStride) = 0;

    CTextObject(const CTextObject& other);
    CTextObject& operator=(const CTextObject& other);

    // The engine's own destructor (exported by KyTextEngine.dll).
    KYTEXT_API ~CTextObject();

protected:
    CTextObject() {}
};

extern "C" {
// Start and stop the engine; every InitTextEngine is matched by one
// DeInitTextEngine. Results are not used.
KYTEXT_API int __cdecl InitTextEngine();
KYTEXT_API int __cdecl DeInitTextEngine();

// A new text object, owned by the caller until DeleteTextObject; null when
// the engine makes none.
KYTEXT_API CTextObject* __cdecl NewTextObject();
KYTEXT_API void __cdecl DeleteTextObject(CTextObject* object);
}
