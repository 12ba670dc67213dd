// Dragging a skinned window by its title parts. Skinned windows have no
// system caption; the framework reports pointer events of a part to a hook,
// and the window's hook hands them to its TitleDrag, which moves the window
// by the pointer's travel since the press.
//
// One TitleDrag per window object that can be dragged (the add-text panel
// has one, each notice has one); it holds that window kind's drag: whether
// one is under way, the press it began with and the last press for the
// double-click test. What a drag takes hold of is process-wide by nature and
// stays so: the capture, the cursor confinement and framework global value 1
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

class TitleDrag {
public:
    explicit TitleDrag(TitleDragStyle style) : m_style(style) {}

    TitleDrag(const TitleDrag&) = delete;
    TitleDrag& operator=(const TitleDrag&) = delete;

    // One pointer event of a title part of `window`, as the framework hands
    // it to the part's hook: a press starts the drag (unless it is the
    // second click of a double click or the window is maximised), each move
    // places the window by the pointer's travel since the press, a release
    // ends it. Nothing happens without a window.
    void OnPointerEvent(FwHandle control, int event, const void* data, HWND window);

    // True from the press that began a drag until its release or Forget.
    bool InProgress() const { return m_inProgress != 0; }

    // Clears the drag flag without touching what the drag holds; the window
    // that goes gives that up itself, in its own order. The press record
    // stays for the double-click test.
    void Forget() { m_inProgress = 0; }

    // timeGetTime of the last press not taken as a double click; 0: none.
    DWORD LastPressTime() const { return m_lastPressTime; }

private:
    void OnPress(FwHandle control, HWND window, POINT point);
    void OnMove(FwHandle control, HWND window, POINT point);
    void OnRelease(FwHandle control, HWND window);

    const TitleDragStyle m_style;
    int m_inProgress = 0;
    POINT m_anchor = {-1, -1};    // event point of the press that began the drag
    DWORD m_lastPressTime = 0;
    POINT m_lastPressPos = {0, 0};  // its position, event point plus the part's offset
    RECT m_startWork = {0, 0, 0, 0};  // the notice: work area of the monitor where the drag began
};
