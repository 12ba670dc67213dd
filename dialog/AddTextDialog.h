// The floating add-text panel: a skinned surface window made from "text.vui"
// on the host's window, in which the user types and styles a text.
//
// Exactly one panel exists, embedded in the plug-in object, which is its
// owner (PanelOwner). It can be opened and closed any number of times; its window exists
// only while it is open. Everything runs on the host's UI thread.
#pragma once

#include <windows.h>

#include "dialog/Lifetime.h"
#include "dialog/PanelOwner.h"
#include "screen/TitleDrag.h"
#include "platform/VelAddText.h"
#include "platform/fwref.h"
#include "platform/qel.h"

// The colour picker's sixteen custom colours, white at load, kept for the
// life of the process.
extern COLORREF g_customColors[16];

// Where the panel learns the system version class (1 to 6) for the editor's
// character limit; the system's own by default. Tests point it at a fixed
// class.
extern int (*g_panelVersionClass)();

// Timer ids of the panel window.
enum : UINT_PTR {
    kPreviewTimerId = 2005,  // restarted by every acted-on editor change
    kRefreshEditorTimerId = 2006,
};
enum : UINT {
    kPreviewDelayMs = 200,
};

// Placement: without a position from the host the panel's left edge lies
// this far left of the parent's right edge; kNoPosition in m_position means
// that the host never gave one.
enum : int {
    kPanelInsetFromParentRight = 250,
    kNoPosition = -99999,
};

// Capacity of the help path buffer, in characters.
enum : size_t {
    kHelpPathCapacity = 520,
};

class CAddTextDialog {
public:
    CAddTextDialog();
    // Closes the window if one is open (no notification) and frees the texts
    // of the three settings records.
    ~CAddTextDialog();

    CAddTextDialog(const CAddTextDialog&) = delete;
    CAddTextDialog& operator=(const CAddTextDialog&) = delete;

    // The 14 virtual operations, in slot order. Slot 0 is the one destructor
    // slot (runs the destructor; bit 0 of `flags` also frees the object).
    virtual void* DeletingDestructor(unsigned int flags);
    virtual void SetAppObject(void* appObject);
    virtual void SetOwner(PanelOwner* owner);
    virtual void SetInitialSettings(const TextSettings* settings);
    virtual int Open(const wchar_t* skinFile, const char* titlePart, const wchar_t* caption, const char* titleSpotPart,
                     int cornerFlag, const POINT* position);
    virtual void Close();
    virtual int CreatePanel(int cornerFlag, const POINT* position);
    virtual int InitControls();
    virtual void DestroyPanel();
    virtual HWND GetPanelWindow();
    virtual FwHandle FindControl(const char* name);
    // m_opened: non-zero once any opening has set up its controls, also
    // after the window has closed again.
    virtual int IsOpened();
    // Called first for every message of the panel's window, before the
    // panel's own handling; the result is not used. The panel's own returns 0.
    virtual LRESULT PreWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Called last, with the result of the saved window procedure; what it
    // returns is the window procedure's result. The panel's own returns
    // `result`. Not called for messages the panel answers itself (help,
    // Escape and Enter with an owner) nor once the plug-in has gone.
    virtual LRESULT PostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT result);

    // Settings exchange.
    void ResetWorkingDefaults();
    void CommitFromEditor();
    void CopyToWorking(const TextSettings* settings);
    void CopyToCurrent(const TextSettings* settings);
    void RestoreCommitted();
    void EnableOkButton(int enable);
    void UpdateOkButton(const TextSettings* settings);

    // Window procedure installed on the panel's surface window.
    static LRESULT CALLBACK PanelWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Read-only views for the owner and for tests.
    const TextSettings& Working() const { return m_working; }
    const TextSettings& Committed() const { return m_committed; }
    const TextSettings& Current() const { return m_current; }
    const wchar_t* DefaultText() const { return m_defaultText; }
    POINT Position() const { return POINT{m_position.x, m_position.y}; }
    FwHandle Surface() const { return m_surface.Get(); }
    const TitleDrag& Drag() const { return m_drag; }
    bool LimitNoticeOpen() const { return m_limitNoticeOpen != 0; }

private:
    // F1: opens the panel's topic of the help file beside the plug-in.
    void ShowHelp(HWND window);

    // Installs (install true) or removes the drag hook of the title parts.
    void HookTitleParts(bool install);

    // Every call out of the panel (a notification to the owner, the notice's
    // or the colour picker's modal loop, the saved window procedure, which
    // runs the framework's callbacks of the panel's controls) goes through
    // here: runs `call` and returns what became of the panel meanwhile.
    // Gone: the plug-in was destroyed, and with it the panel and its window;
    // nothing of the panel may be touched. Reopened: a listener opened the
    // panel again, closing the window that was open when the call began.
    // WindowGone: the panel was closed, or its window destroyed, and not
    // reopened. Same: the panel and its window are as they were.
    template <class Call>
    CallOutcome CallOut(Call&& call);

    // Computes the panel's top-left beside the parent (or at m_position) and
    // moves the window there, kept inside the parent monitor's work area.
    void PlaceWindow(HWND window, const POINT* position);

    // The end of a confirmation (TEXT_NOTIFY_OK, with m_current) or a
    // cancellation (TEXT_NOTIFY_CANCEL): tells the owner, if there is one,
    // then closes the window that was open when the notification went out.
    // Returns what became of the panel during the notification: after Gone
    // the caller must not touch the panel any more (its window went with
    // it); after Reopened the listener's opening closed that window itself,
    // and the new one stays open.
    CallOutcome NotifyThenClose(int code);

    // The user's confirmation (Enter, OK): the editor's fields are committed,
    // then TEXT_NOTIFY_OK. The user's cancellation (Escape, Cancel, the
    // panel's close): the committed settings come back, then
    // TEXT_NOTIFY_CANCEL. Nothing of the panel is touched afterwards,
    // whatever became of it.
    void ConfirmThenClose();
    void CancelThenClose();

public:
    // Hook of the title parts ("titlebar", "title_spot"); context is the
    // panel, whose drag it drives. Always returns 0.
    static int __cdecl OnTitleMouse(FwHandle control, int event, void* data, void* context);

    // Handlers bound to the skin's controls; context is the panel.
    static int __cdecl OnOkButton(FwHandle control, int event, void* data, void* context);
    static int __cdecl OnCancelButton(FwHandle control, int event, void* data, void* context);
    static int __cdecl OnPanelEvent(FwHandle control, int event, void* data, void* context);
    static int __cdecl OnEditorEvent(FwHandle control, int event, void* data, void* context);

    // Hook of the system colour picker: centres it on the owner's client
    // area when it opens.
    static UINT_PTR CALLBACK ColorPickerHook(HWND picker, UINT message, WPARAM wParam, LPARAM lParam);

    // The editor's character limit on this system: 500 on the Windows
    // 95/98/Me family, 5000 elsewhere.
    static int CharacterLimit();

private:
    struct Size2 {
        int32_t cx;
        int32_t cy;
    };
    struct Point2 {
        int32_t x;
        int32_t y;
    };

    wchar_t m_skinFile[260];
    char m_titlePart[260];
    char m_titleSpotPart[260];
    Size2 m_panelSize;
    wchar_t m_caption[1024];
    FwRef m_surface;  // null while no window exists
    WNDPROC m_oldWndProc;
    int32_t m_opened;      // set by the first opening that set up its controls, never cleared
    void* m_appObject;     // stored only
    PanelOwner* m_owner;   // not owned
    FwHandle m_editor;     // borrowed from the surface
    // What the editor shows and fills: the defaults at load, the host's
    // initial settings over them, the editor's fields at each confirmation;
    // its text is the default text whenever the editor does not hold it.
    TextSettings m_working;
    // m_working as it was at the last reset or confirmation; a cancellation
    // puts m_working back to it.
    TextSettings m_committed;
    // What the listeners are given: the host's initial settings, then
    // m_working when the controls are set up, then each change the editor
    // reports.
    TextSettings m_current;
    int32_t m_noInitialSettings;
    int32_t m_initialTextGiven;
    wchar_t m_defaultText[260];
    Point2 m_position;  // -99999: never given
    // Counts the openings (CreatePanel calls): CallOut compares it to learn
    // whether the window a call out began with was replaced meanwhile.
    uint32_t m_openingSerial;
    // The drag by a title part. While one is under way, Escape and Enter are
    // refused; Close, the window's destruction and the panel's end it.
    TitleDrag m_drag{TitleDragStyle::Panel};
    // Set while the character-limit notice is shown from an editor event, so
    // that a second limit event shows no second notice.
    int32_t m_limitNoticeOpen = 0;
    // Ended first thing in the destructor; CallOut watches it.
    Lifetime m_lifetime;
};

template <class Call>
CallOutcome CAddTextDialog::CallOut(Call&& call) {
    const uint32_t opening = m_openingSerial;
    const HWND window = GetPanelWindow();
    if (m_lifetime.CallOut(call) == CallOutcome::Gone) {
        return CallOutcome::Gone;
    }
    if (m_openingSerial != opening) {
        return CallOutcome::Reopened;
    }
    if (!m_surface || (window && !IsWindow(window))) {
        return CallOutcome::WindowGone;
    }
    return CallOutcome::Same;
}

// The help topic path "<folder of libraryPath>\Lorvane.chm::/text.html" in
// `buffer` of `capacity` characters. A library path without a backslash
// gives the two names alone. False, and no help shown, when it does not fit.
bool BuildHelpPath(const wchar_t* libraryPath, wchar_t* buffer, size_t capacity);
