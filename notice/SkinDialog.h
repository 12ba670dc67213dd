// A modal dialog covered by a skinned surface of the UI framework. The dialog
// window comes from template 5916 of the host's resource library; the skin
// file, found in the "UI" folder beside that library, draws everything in it.
// Derived classes set up their parts in OnInitDialog and may take messages
// first in OnMessage. UI thread only; RunModal runs a nested modal loop.
#pragma once

#include <windows.h>

#include "screen/TitleDrag.h"
#include "platform/fwref.h"
#include "platform/qel.h"

class CSkinDialog {
public:
    CSkinDialog();
    // Releases nothing: every framework reference is released by EndModal
    // or, when the window goes with its owner, by EndWithWindow.
    ~CSkinDialog();

    CSkinDialog(const CSkinDialog&) = delete;
    CSkinDialog& operator=(const CSkinDialog&) = delete;

    // Virtual operations, in slot order. Slot 1 is the one destructor slot
    // (runs the destructor; bit 0 of `flags` also frees the object).
    virtual void* DeletingDestructor(unsigned int flags);
    // Runs at the end of AttachSkin, when the surface exists and the window
    // has its final size and place; 0 ends the dialog with 2.
    virtual int OnInitDialog() = 0;
    // Offered every window message first; non-zero means consumed.
    virtual int OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // Runs the dialog modally over `owner` with `skinFile` and the two parts
    // by which it can be dragged (null or empty: none). Returns the result
    // given to EndModal (1 or 2), or the system's failure value (-1) when the
    // dialog could not be created, also when the resource library is missing.
    // A null skin file name, or one longer than its 259 characters, returns
    // 2 at once: nothing is shown and the framework is not called.
    int RunModal(HWND owner, const wchar_t* skinFile, const char* titlePart, const char* titleSpotPart);

    // Ends the dialog with `result`: clears framework global value 1, ends
    // this dialog's drag under way, removes the drag hooks, releases the root
    // and the loader and takes the surface off the window.
    void EndModal(int result);

    // The dialog window is being destroyed while the dialog still runs: the
    // system destroys owned windows with their owner, so a host that tears
    // down the notice's owner (the panel) takes the notice with it, without
    // EndModal. Releases what EndModal releases and wakes the modal
    // loop, which then finds its window gone and returns.
    void EndWithWindow();

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    // Writes the folder of `module` with its trailing backslash into
    // `buffer` of `capacity` characters and returns the address of its
    // terminator, where a name can be appended. Null, with the buffer empty,
    // for a null module or buffer, a path that cannot be read or holds no
    // backslash, and a path that does not fit: a cut path names another
    // folder.
    static wchar_t* GetModuleFolder(HMODULE module, wchar_t* buffer, int capacity);

    // Hook of the title parts given to RunModal; context is the dialog,
    // whose window it drags, kept with the pointer inside the primary work
    // area. Always returns 0.
    static int __cdecl OnTitleMouse(FwHandle control, int event, void* data, void* context);

    // For tests: the drag of this dialog's window.
    const TitleDrag& Drag() const { return m_drag; }

    // The dialog window while the dialog runs; null before and after. The
    // drag hook moves this window.
    HWND m_hWnd;

protected:
    // Makes the surface on the dialog window, sizes the window to the skin,
    // centres it over the owner, sets the caption and the drag hooks, then
    // calls OnInitDialog.
    void AttachSkin();

    // What EndModal and EndWithWindow share: framework global value 1
    // (cleared, whichever drag set it), this dialog's drag under way (the
    // capture, its flag), the drag hooks, the root, the surface on the window
    // and the loader.
    void ReleaseSkin();

    HWND m_hOwner;
    FwRef m_loader;  // from AttachSkin to EndModal
    FwRef m_root;    // one retained reference while the dialog runs
    wchar_t m_skinFile[260];
    char m_titlePart[260];  // empty: no such part
    char m_titleSpotPart[260];
    // A drag still under way when the dialog ends (it can be dismissed with
    // Escape while the mouse button is down) is ended by ReleaseSkin. Its
    // press record is the one every notice shares.
    TitleDrag m_drag{TitleDragStyle::Notice};
};
