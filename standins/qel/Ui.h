// The stand-in framework's skinned surfaces: a surface owns a root, the root
// owns the parts, each part is a real child window of the surface's window.
//
// Object graph and references:
//   caller --> Surface <-- the surface's window (while attached)
//              |  `- SurfaceView (member: (7, 2) result and GetEnvironment)
//              `-> Root --> Part x n (each with its OffsetView member)
// A part's window finds its part through a window property, never through
// GWL_USERDATA: the plug-in keeps its own pointer there on the panel's and
// the notice's windows and subclasses the panel's window.
//
// Everything runs on the UI thread. Code that calls out (event handlers,
// pointer hooks) holds a reference on the objects it still needs afterwards:
// a handler may close the window and release the surface before it returns.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "platform/unique.h"
#include "standins/qel/Object.h"
#include "standins/qel/SkinFile.h"

struct Root;
struct Surface;

// Window properties the framework sets on windows it skins or creates.
extern const wchar_t kPropPart[];     // part window -> Part*
extern const wchar_t kPropSurface[];  // surface window -> Surface*

// The module of the framework (for window classes).
HINSTANCE FrameworkModule();
// Registers one of the framework's window classes (unregistered again when
// the DLL is unloaded).
bool RegisterFrameworkClass(const WNDCLASSW& wc);

// Folder set on a loader with (26, 7); false for objects that are no loader.
bool LoaderFolder(QelObject* loader, std::wstring* folder);  // Loader.cpp

// Replaces the window procedure of `hwnd`, keeping the previous one in a
// property; CallOriginalProc passes a message on to it. RestoreOriginalProc
// puts it back when `proc` is still the installed one.
void SubclassWithProp(HWND hwnd, WNDPROC proc);
LRESULT CallOriginalProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
void RestoreOriginalProc(HWND hwnd, WNDPROC proc);

// Sends Enter and Escape key-downs (also with Alt) that reached a control to
// the control's top-level window, where the panel handles them. True when the
// message was one of those and is done with.
bool ForwardDialogKey(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// `rc`, laid out in a skin of `skin` size, for a surface of `size`: it
// follows the edges named in `anchor` (kSkinAnchor*).
RECT AnchoredRect(const RECT& rc, unsigned anchor, SIZE skin, SIZE size);

// Fonts of one surface, made on first use and deleted with the root.
class FontCache {
public:
    HFONT Get(const SkinFont& wanted, const SkinFont& fallback);

private:
    std::map<std::wstring, UniqueGdiObject<HFONT>> m_fonts;  // each deleted with the cache
};

// (3, 12) of a part: (3, 5) writes the part's offset in its surface window.
struct Part;
struct OffsetView : QelObject {
    explicit OffsetView(Part* part) : QelObject(kStandinKindOffset), m_part(part) {}
    intptr_t Inter(int iface, int method, intptr_t value, void* data) override;
    Part* m_part;
};

enum class PartType { Label, Title, Spot, Button, Close, Panel, Editor };

struct Part : QelObject {
    Part(const SkinPart& def, Root* root);
    ~Part() override;

    static Part* FromWindow(HWND hwnd);
    static bool IsLive(const void* candidate);
    static Part* Create(const SkinPart& def, Root* root);

    // Makes the part's child window in `parent` at `rect`; false on failure.
    virtual bool CreateControl(HWND parent, const RECT& rect);
    // Takes the window away (the part object itself lives on while held).
    virtual void DestroyControl();
    virtual void Paint(HDC hdc, const RECT& client);
    virtual void DrawItem(const DRAWITEMSTRUCT* item);
    // A notification of the part's child window reached its parent.
    virtual void OnCommand(WORD code);
    // The part's window procedure for messages it does not pass on.
    virtual bool HandleMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);
    // The window that takes the keyboard when the surface window gets it.
    virtual HWND FocusTarget() { return nullptr; }
    // Tab (or Shift+Tab, `backwards`) reached the part: it takes the keyboard
    // (an editor at its first or last field); false when it cannot.
    virtual bool TakeTabFocus(bool backwards);

    intptr_t Inter(int iface, int method, intptr_t value, void* data) override;

    // Delivers `event` to the handler bound with the root's (4, 9).
    int SendEvent(int event, void* data);
    // A button's press, release, hover and leave events for `msg`.
    void SendButtonEvents(HWND hwnd, UINT msg);
    // Delivers a pointer event to the hook installed with (3, 18); `point`
    // is in the part's own client coordinates.
    void ReportPointer(int code, POINT point);
    // Moves the window to the part's rectangle for a surface of `size`.
    void Layout(SIZE skinSize, SIZE size);
    // Offset of the part's window in its surface window's client area.
    POINT OffsetInSurface() const;
    HWND SurfaceWindow() const;
    HFONT Font() const;
    void PaintBackdrop(HDC hdc);

    std::string m_name;
    PartType m_type;
    SkinPart m_def;
    RECT m_rect;  // current rectangle in surface coordinates
    std::wstring m_text;
    Root* m_root;  // weak: cleared by the root when it lets the part go
    HWND m_hwnd = nullptr;
    ControlEventProc m_proc = nullptr;
    void* m_procContext = nullptr;
    MouseHookProc m_hook = nullptr;
    void* m_hookContext = nullptr;
    long m_signals[3] = {};  // (39, 1) and (39, 2) counts
    bool m_hovered = false;  // a button: the pointer is over it
    OffsetView m_offset;
};

struct Root : QelObject {
    Root(const SkinDocument& doc, HWND window, bool ownWindow);
    ~Root() override;

    // Makes every part's window; false when one fails.
    bool CreateParts();
    // Destroys every part's window (the parts stay until the root goes).
    void DestroyParts();
    Part* Find(const char* name) const;
    // Gives the keyboard to the part after `from` (before it, `backwards`)
    // among those that take it, in reading order (top to bottom, then left
    // to right), round the surface; false when none other takes it.
    bool MoveTabFocus(Part* from, bool backwards);
    void Layout(SIZE size);
    // Paints the surface background (colour, fills, border) into `hdc`, whose
    // origin lies at `origin` in surface coordinates.
    void PaintBackground(HDC hdc, POINT origin, const RECT& clip);
    void InvalidateTitles();

    intptr_t Inter(int iface, int method, intptr_t value, void* data) override;

    SkinDocument m_doc;
    HWND m_window;
    bool m_ownWindow;
    SIZE m_size;
    std::vector<Part*> m_parts;
    FontCache m_fonts;
};

// (7, 2) of a surface and the result of GetEnvironment: (2, 2) gives the root.
struct SurfaceView : QelObject {
    explicit SurfaceView(Surface* surface) : QelObject(kStandinKindEnvironment), m_surface(surface) {}
    intptr_t Inter(int iface, int method, intptr_t value, void* data) override;
    Surface* m_surface;
};

struct Surface : QelObject {
    Surface();
    ~Surface() override;

    static Surface* FromWindow(HWND hwnd);
    intptr_t Inter(int iface, int method, intptr_t value, void* data) override;

    // Takes the surface off its window: the window's reference is dropped,
    // the parts' windows go, and a window the surface made itself is
    // destroyed.
    void Detach();
    // The surface's own window is being destroyed.
    void OnWindowGone();

    HWND m_window = nullptr;
    bool m_ownWindow = false;
    bool m_attached = false;
    HWND m_lastFocus = nullptr;  // the control that had the keyboard when the window was deactivated
    Root* m_root = nullptr;
    SurfaceView m_view;
};

// Framework events made from window messages (Events.cpp). The surface
// window procedure of a popup surface and Qel0EventKind for a skinned host
// window share them.
struct FwEvent {
    enum Kind { kNone, kPaint, kErase, kClick, kDrawItem, kPointer, kTitleText };
    Kind kind = kNone;
    MessageRecord msg = {};
    Surface* surface = nullptr;  // held
    Part* part = nullptr;        // held
    int code = 0;
    POINT point = {};
};
// Fills `event` when `msg`, sent to a skinned window, concerns the framework.
bool ClassifyMessage(const MessageRecord& msg, FwEvent* event);
int DispatchFwEvent(FwEvent* event);
void ReleaseFwEvent(FwEvent* event);

// The part that global value 1 names, when it is live and belongs to the
// surface of `window`; null otherwise.
Part* DragPartOf(HWND window);
// A part is going: clears every global value that names it, and records a
// violation when it is the drag part of global value 1.
void ForgetGlobalValue(const void* value);

// Live surfaces, for tests.
long LiveSurfaceCount();
