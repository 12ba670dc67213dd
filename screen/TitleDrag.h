// Dragging a skinned window by its title parts. Skinned windows have no
// system caption; the framework reports pointer events of a part to a hook,
// and the window's hook hands them to its TitleDrag, which moves the window
// by the pointer's travel since the press.
//
// One TitleDrag per window object that can be dragged (the add-text panel
// has one, each notice has one); it holds that window's drag: whether one is
// under way and the press it began with. The press memory of the
// double-click test belongs to the window kind, not to one window: one
// record for the panel and one for every notice, for the life of the
// process, so that a press on a new window at the place of a press on the
// window before it, within the double-click time, is the second click of a
// double click there too. What a drag takes hold of is process-wide by
// nature: the capture, the cursor confinement and framework global value 1
// (the part being dragged). UI thread only.
#pragma once

#include <windows.h>

#include "platform/qel.h"

// How far a dragged window may go.
enum class TitleDragStyle {
    // The add-text panel: the cursor is confined to the work area of the
    // monitor where the drag began, the window follows only over a listed
    // monitor and stays within its work area, and the part is told of each
    // move (39, 1) and of the end (39, 2), when the window also repaints.
    Panel,
    // The character-limit notice: the pointer is kept inside the work area
    // of the monitor where the drag began (the nearest one to the press) for
    // the move, nothing is confined and nothing is told.
    Notice,
};

// Presses closer than this in both directions, within the system's
// double-click time, are the second click of a double click.
enum : int {
    kDoubleClickSlop = 3,
};

// The last press of a window kind that was not taken as a double click.
struct TitlePressRecord {
    DWORD time = 0;           // timeGetTime of the press; 0: none yet
    POINT position = {0, 0};  // event point plus the part's offset
};

class TitleDrag {
public:
    explicit TitleDrag(TitleDragStyle style);

    TitleDrag(const TitleDrag&) = delete;
    TitleDrag& operator=(const TitleDrag&) = delete;

    // One pointer event of a title part of `window`, as the framework hands
    // it to the part's hook: a press starts the drag (unless it is the
    // second click of a double click or the window is maximised), each move
    // places the window by the pointer's travel since the press, a release
    // ends it. Nothing happens without a window.
    void OnPointerEvent(FwHandle control, int event, const void* data, HWND window);

    // True from the press that began a drag until its release, EndWithWindow
    // or Forget.
    bool InProgress() const { return m_inProgress != 0; }

    // Ends a drag under way on `window`, which is going (closed, destroyed,
    // its dialog ended): what a release ends, in the release's order:
    // global value 1 first, so that the framework routes nothing more to the
    // part and the capture lost next is no drag's; the capture (when
    // `window` holds it); the drag flag; the panel's cursor confinement. The
    // window is not repainted and the part is not told, since both go. Call
    // it before the window's parts go. Nothing happens without a drag; the
    // press record stays for the double-click test.
    void EndWithWindow(HWND window);

    // Clears the drag flag alone, for an opening that begins with no window.
    void Forget() { m_inProgress = 0; }

    // timeGetTime of the last press of this window kind not taken as a
    // double click; 0: none yet.
    DWORD LastPressTime() const { return m_presses.time; }
    static DWORD LastPressTime(TitleDragStyle style);

private:
    void OnPress(FwHandle control, HWND window, POINT point);
    void OnMove(FwHandle control, HWND window, POINT point);
    void OnRelease(FwHandle control, HWND window);

    const TitleDragStyle m_style;
    // The window kind's press record, shared by every TitleDrag of the style.
    TitlePressRecord& m_presses;
    int m_inProgress = 0;
    POINT m_anchor = {-1, -1};        // event point of the press that began the drag
    RECT m_startWork = {0, 0, 0, 0};  // the notice: work area of the monitor where the drag began
};
