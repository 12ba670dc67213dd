// VelAddText.dll: the add-text plug-in of the photo layout host.
//
// This is the header a host includes. The host loads VelAddText.dll into its
// process, obtains the one plug-in object with CVelAddText::Instance() once
// the UI framework runs, registers listeners, opens the add-text panel and
// asks for rendered texts; it calls CVelAddText::DeInstance() before it
// unloads the library. Every call is made on the host's user-interface thread.
#pragma once

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#if defined(VELADDTEXT_BUILDING)
#define VELADDTEXT_API
#else
#define VELADDTEXT_API __declspec(dllimport)
#endif

#if defined(_MSC_VER) || defined(__i386__)
#define VELADDTEXT_THISCALL __thiscall
#else
#define VELADDTEXT_THISCALL
#endif

struct QelObject;
typedef QelObject* FwHandle;

#pragma pack(push, 4)

// The description of one text: text, font, colour and shadow. 108 bytes,
// exchanged with the host, the panel's editor control and the renderer.
//
// pszText points to (length + 1) UTF-16 characters owned by the record that
// holds it. A record received from the other side is only read; a record the
// plug-in hands out stays the plug-in's and is valid during the call only.
struct TextSettings {
    uint32_t cbSize;         // +0   108
    wchar_t* pszText;        // +4   zero-terminated UTF-16, may be null
    wchar_t szFaceName[32];  // +8   font face; need not be terminated within the field
    int32_t nFontSize;       // +72  72
    int32_t nFontStyle;      // +76  0
    uint32_t crTextColor;    // +80  COLORREF, byte 3 ignored
    int32_t nOption1;        // +84
    int32_t nOption2;        // +88
    int32_t nShadowPercent;  // +92  50; shadow grey 255 * (100 - v) / 100
    int32_t nShadowX;        // +96  8
    int32_t nShadowY;        // +100 -8
    int32_t nOption3;        // +104
};
static_assert(sizeof(TextSettings) == 108, "TextSettings is 108 bytes");
static_assert(offsetof(TextSettings, cbSize) == 0, "");
static_assert(offsetof(TextSettings, pszText) == 4, "");
static_assert(offsetof(TextSettings, szFaceName) == 8, "");
static_assert(offsetof(TextSettings, nFontSize) == 72, "");
static_assert(offsetof(TextSettings, nFontStyle) == 76, "");
static_assert(offsetof(TextSettings, crTextColor) == 80, "");
static_assert(offsetof(TextSettings, nOption1) == 84, "");
static_assert(offsetof(TextSettings, nOption2) == 88, "");
static_assert(offsetof(TextSettings, nShadowPercent) == 92, "");
static_assert(offsetof(TextSettings, nShadowX) == 96, "");
static_assert(offsetof(TextSettings, nShadowY) == 100, "");
static_assert(offsetof(TextSettings, nOption3) == 104, "");

// The data of the editor control's change event: the editor's own record
// (read only) and the reason of the change.
struct EditorChange {
    const TextSettings* pSettings;  // +0
    int32_t nReason;                // +4
};
static_assert(sizeof(EditorChange) == 8, "EditorChange is 8 bytes");

#pragma pack(pop)

enum : int32_t {
    kEditorReasonLimit = 16,     // the text reached the character limit
    kEditorReasonIgnored = 256,  // nothing the panel acts on (focus moves and the like)
};

// Notification codes handed to listeners.
#define TEXT_NOTIFY_OK 0x1FFFF            // data: the panel's current TextSettings
#define TEXT_NOTIFY_CANCEL 0x2FFFF        // data: null
#define TEXT_NOTIFY_PREVIEW 0x4FFFF       // data: the panel's current TextSettings
#define TEXT_NOTIFY_BACKGROUND 0x1000000  // data: the panel's "cata_bkground" control

// A host listener. Runs on the UI thread from inside the plug-in: in the
// panel's window procedure (keys, WM_CLOSE, the preview timer), in the
// framework's button and panel callbacks, and inside ShowPanel/ShowPanelEx
// (TEXT_NOTIFY_BACKGROUND). Returning non-zero stops the notification
// there; 0 lets it go on to the next listener. `data` is valid during the
// call only.
//
// From inside a notification a listener may call every entry point below;
// each says what happens then. The same holds while the character-limit
// notice's modal loop runs (the host's timers, hooks and messages from other
// threads run inside it). The plug-in, on its way back out, touches nothing
// that such a call destroyed or replaced.
typedef int(__cdecl* TextNotifyProc)(void* data, int code, void* context);

// The plug-in's interface. Abstract; the one object behind it is made by
// Instance() and destroyed by DeInstance(). The table of virtual operations
// has exactly these five slots.
class VELADDTEXT_API CVelAddText {
public:
    // Opens the panel on the main window of the application given with
    // SetApplication, with the settings kept from earlier use. Returns 1,
    // also when no application was given (then nothing opens).
    // From inside a notification: as ShowPanelEx on that window.
    virtual int VELADDTEXT_THISCALL ShowPanel() = 0;

    // Stores the host's application object (null accepted). Allowed at any
    // time, also from inside a notification; the next ShowPanel uses it.
    virtual void VELADDTEXT_THISCALL SetApplication(void* application) = 0;

    // Appends a listener; listeners are called in registration order.
    // Returns 1. From inside a notification: the listener is added at once
    // and first called by the next notification; the notification under way
    // calls only the listeners registered before it began.
    virtual int VELADDTEXT_THISCALL AddListener(TextNotifyProc callback, void* context) = 0;

    // Opens the panel beside `parent` (0 and nothing else when null).
    // `settings` (may be null) is read during the call; `position` (may be
    // null) is the panel's top-left in screen coordinates and stays in force
    // for later openings. Returns 1 when parent is not null. Listeners get
    // TEXT_NOTIFY_BACKGROUND before it returns.
    // From inside a notification: a window that is open closes first,
    // without a notification (its pending preview and a notice over it go
    // with it), and the new opening sends its own TEXT_NOTIFY_BACKGROUND
    // before the call returns. The notification under way still reaches the
    // listeners after this one, with the panel's current record, which by
    // then holds the new opening's settings. A confirmation or cancellation under
    // way does not close the new window: it stays open.
    virtual int VELADDTEXT_THISCALL ShowPanelEx(HWND parent, const TextSettings* settings, const POINT* position) = 0;

    // Renders `settings` into a new framework image of 24 or 8 bits with an
    // 8-bit alpha plane, exactly the size of the text's box; its rectangle is
    // placed relative to the anchor (x, y). The caller owns the image and
    // releases it with Qel0Release. Null for other depths or on failure.
    // From inside a notification: allowed, typically with the record of
    // TEXT_NOTIFY_PREVIEW or TEXT_NOTIFY_OK; the panel is left as it is.
    virtual FwHandle VELADDTEXT_THISCALL RenderText(const TextSettings* settings, int x, int y, int engineValue,
                                                    int bitsPerPixel) = 0;

    CVelAddText(const CVelAddText& other);
    CVelAddText& operator=(const CVelAddText& other);

    // The one plug-in object, made on first call (null when no memory).
    // From inside a notification: the object that sends it, or a fresh one
    // when the listener destroyed that one first.
    static CVelAddText* Instance();

    // Destroys the plug-in object if there is one (its panel window goes
    // without a notification). The next Instance() makes a fresh object.
    // From inside a notification (or while the notice is up): the object
    // goes at once, with its panel window and the notice; no further
    // listener is called for the notification under way, whose record or
    // control is invalid from then on, and the listener must not use the
    // object's pointer any more. The plug-in then returns to where it was
    // called from without touching the destroyed object; a drag of the panel
    // or the notice under way ends (capture, cursor, framework global value
    // 1) before their windows go.
    static void DeInstance();

protected:
    CVelAddText();

private:
    static CVelAddText* m_instance;
};
