// The two title-drag hooks. They share one algorithm: a press starts the drag
// (unless it is the second click of a double click or the window is
// maximised), each move places the window by the pointer's travel since the
// press, a release ends it. They differ in how far the window may go: the
// panel stays on the monitor where its drag began (the cursor itself is
// confined there), the notice keeps the pointer inside the primary work area.
#include "TitleDrag.h"

#include <mmsystem.h>
#include <stdlib.h>

#include "AddTextDialog.h"
#include "MonitorList.h"
#include "SkinDialog.h"
#include "fwref.h"

POINT g_dragAnchor = {-1, -1};
DWORD g_lastPressTime = 0;
POINT g_lastPressPos = {0, 0};

int g_noticeDragInProgress = 0;
POINT g_noticeDragAnchor = {-1, -1};
DWORD g_noticeLastPressTime = 0;
POINT g_noticeLastPressPos = {0, 0};

namespace {

// One twin's process-wide state and the points where the twins differ.
struct DragKind {
    int* inProgress;
    POINT* anchor;
    DWORD* lastPressTime;
    POINT* lastPressPos;
    bool isPanel;
};

const DragKind kPanelDrag = {&g_dragInProgress, &g_dragAnchor, &g_lastPressTime, &g_lastPressPos, true};
const DragKind kNoticeDrag = {&g_noticeDragInProgress, &g_noticeDragAnchor, &g_noticeLastPressTime,
                              &g_noticeLastPressPos, false};

POINT EventPoint(const void* data) {
    const int32_t* xy = static_cast<const int32_t*>(data);
    return POINT{xy[0], xy[1]};
}

// The work rectangle of the monitor under `screenPoint`; false when the point
// lies on no listed monitor.
bool MonitorWorkRectAt(POINT screenPoint, RECT* work) {
    CMonitorList* list = CMonitorList::GetMonitorList();
    int index = list->IndexFromPoint(screenPoint, MONITOR_DEFAULTTONULL);
    if (index < 0) {
        return false;
    }
    list->At(index).GetWorkRect(work);
    return true;
}

void OnPress(const DragKind& kind, FwHandle control, HWND window, POINT point) {
    // The event point is in the part's coordinates; the part's offset makes
    // presses on the two title parts comparable for the double-click test.
    POINT origin = {0, 0};
    FwControlOffset(control, &origin);
    POINT press = {point.x + origin.x, point.y + origin.y};

    if (*kind.lastPressTime == 0) {
        *kind.lastPressPos = press;
    }
    if (timeGetTime() - *kind.lastPressTime < GetDoubleClickTime() &&
        abs(press.x - kind.lastPressPos->x) <= kDoubleClickSlop &&
        abs(press.y - kind.lastPressPos->y) <= kDoubleClickSlop) {
        // Second click of a double click: no drag, and the first press stays
        // the one that a third click is compared with.
        return;
    }
    *kind.lastPressPos = press;
    *kind.lastPressTime = timeGetTime();

    if (IsZoomed(window)) {
        return;
    }
    *kind.inProgress = 1;
    *kind.anchor = point;
    Qel0SetGValue(1, control);
    if (GetCapture() != window) {
        SetCapture(window);
    }

    if (kind.isPanel) {
        POINT screen = point;
        ClientToScreen(window, &screen);
        RECT work;
        if (MonitorWorkRectAt(screen, &work)) {
            ClipCursor(&work);
        }
    }
}

void OnMove(const DragKind& kind, FwHandle control, HWND window, POINT point) {
    if (!*kind.inProgress || (point.x == kind.anchor->x && point.y == kind.anchor->y)) {
        return;
    }
    ClientToScreen(window, &point);

    RECT limit;
    if (kind.isPanel) {
        if (!MonitorWorkRectAt(point, &limit)) {
            return;
        }
    } else {
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &limit, 0);
    }
    // Both edges included: a point on the right or bottom edge stays there.
    if (point.x < limit.left) {
        point.x = limit.left;
    } else if (point.x > limit.right) {
        point.x = limit.right;
    }
    if (point.y < limit.top) {
        point.y = limit.top;
    } else if (point.y > limit.bottom) {
        point.y = limit.bottom;
    }
    ScreenToClient(window, &point);

    RECT rect;
    GetWindowRect(window, &rect);
    const int left = rect.left + point.x - kind.anchor->x;
    const int top = rect.top + point.y - kind.anchor->y;
    if (kind.isPanel) {
        if (left == rect.left && top == rect.top) {
            return;
        }
        SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        FwControlDragMoved(control);
    } else {
        SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void OnRelease(const DragKind& kind, FwHandle control, HWND window) {
    if (!*kind.inProgress) {
        return;
    }
    Qel0SetGValue(1, nullptr);
    if (GetCapture() == window) {
        ReleaseCapture();
    }
    *kind.inProgress = 0;
    if (kind.isPanel) {
        ClipCursor(nullptr);
        InvalidateRect(window, nullptr, TRUE);
        FwControlDragEnded(control);
    }
}

int HandleTitleMouse(const DragKind& kind, FwHandle control, int event, void* data, HWND window) {
    if (!window) {
        return 0;
    }
    switch (event) {
    case kQelMousePress:
        if (data) {
            OnPress(kind, control, window, EventPoint(data));
        }
        break;
    case kQelMouseMove:
        if (data) {
            OnMove(kind, control, window, EventPoint(data));
        }
        break;
    case kQelMouseRelease:
        OnRelease(kind, control, window);
        break;
    case kQelMouseCaptureLost:
        // The panel repaints while its drag goes on; the drag itself ends
        // only with the release.
        if (kind.isPanel && *kind.inProgress) {
            InvalidateRect(window, nullptr, TRUE);
            FwControlDragEnded(control);
        }
        break;
    default:
        break;
    }
    return 0;
}

}  // namespace

int __cdecl OnTitleMouse(FwHandle control, int event, void* data, void* context) {
    if (!context) {
        return 0;
    }
    HWND window = static_cast<CAddTextDialog*>(context)->GetPanelWindow();
    return HandleTitleMouse(kPanelDrag, control, event, data, window);
}

int __cdecl OnNoticeTitleMouse(FwHandle control, int event, void* data, void* context) {
    if (!context) {
        return 0;
    }
    HWND window = static_cast<CSkinDialog*>(context)->m_hWnd;
    return HandleTitleMouse(kNoticeDrag, control, event, data, window);
}

void EndNoticeDrag(HWND window) {
    if (!g_noticeDragInProgress) {
        return;
    }
    g_noticeDragInProgress = 0;
    if (window && GetCapture() == window) {
        ReleaseCapture();
    }
}
