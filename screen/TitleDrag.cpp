// The title-drag algorithm shared by the panel and the notice. Both stay on
// the monitor where their drag began: the panel confines the cursor to its
// work area, the notice keeps the pointer inside it for the move.
#include "screen/TitleDrag.h"

#include <mmsystem.h>
#include <stdlib.h>

#include "screen/MonitorList.h"
#include "platform/fwref.h"

namespace {

POINT EventPoint(const void* data) {
    const int32_t* xy = static_cast<const int32_t*>(data);
    return POINT{xy[0], xy[1]};
}

// The work rectangle of the monitor under `screenPoint` (with
// MONITOR_DEFAULTTONEAREST, of the monitor nearest to it); false when the
// point names no listed monitor.
bool MonitorWorkRectAt(POINT screenPoint, RECT* work, DWORD flags = MONITOR_DEFAULTTONULL) {
    const CMonitorList* list = CMonitorList::GetMonitorList();
    return list->WorkRect(list->IndexFromPoint(screenPoint, flags), work);
}

// One press record per window kind for the process: every notice shares
// one, and the panel's outlives the plug-in object.
TitlePressRecord& PressRecordOf(TitleDragStyle style) {
    static TitlePressRecord panel;
    static TitlePressRecord notice;
    return style == TitleDragStyle::Panel ? panel : notice;
}

}  // namespace

TitleDrag::TitleDrag(TitleDragStyle style) : m_style(style), m_presses(PressRecordOf(style)) {}

DWORD TitleDrag::LastPressTime(TitleDragStyle style) { return PressRecordOf(style).time; }

void TitleDrag::OnPress(FwHandle control, HWND window, POINT point) {
    // The event point is in the part's coordinates; the part's offset makes
    // presses on the two title parts comparable for the double-click test.
    POINT origin = {0, 0};
    FwControlOffset(control, &origin);
    POINT press = {point.x + origin.x, point.y + origin.y};

    if (m_presses.time == 0) {
        m_presses.position = press;
    }
    if (timeGetTime() - m_presses.time < GetDoubleClickTime() &&
        abs(press.x - m_presses.position.x) <= kDoubleClickSlop &&
        abs(press.y - m_presses.position.y) <= kDoubleClickSlop) {
        // Second click of a double click: no drag, and the first press stays
        // the one that a third click is compared with.
        return;
    }
    m_presses.position = press;
    m_presses.time = timeGetTime();

    if (IsZoomed(window)) {
        return;
    }
    m_inProgress = 1;
    m_anchor = point;
    const bool confine = m_style == TitleDragStyle::Panel;
    FwSetDragPart(control);
    if (GetCapture() != window) {
        SetCapture(window);
    }

    POINT screen = point;
    ClientToScreen(window, &screen);
    if (confine) {
        RECT work;
        if (MonitorWorkRectAt(screen, &work)) {
            ClipCursor(&work);
        }
    } else if (!MonitorWorkRectAt(screen, &m_startWork, MONITOR_DEFAULTTONEAREST)) {
        // The notice stays on the monitor where its drag began; the primary
        // work area only when no monitor is listed.
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &m_startWork, 0);
    }
}

void TitleDrag::OnMove(FwHandle control, HWND window, POINT point) {
    if (!m_inProgress || (point.x == m_anchor.x && point.y == m_anchor.y)) {
        return;
    }
    const bool isPanel = m_style == TitleDragStyle::Panel;
    ClientToScreen(window, &point);

    RECT limit;
    if (isPanel) {
        if (!MonitorWorkRectAt(point, &limit)) {
            return;
        }
    } else {
        limit = m_startWork;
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
    const int left = rect.left + point.x - m_anchor.x;
    const int top = rect.top + point.y - m_anchor.y;
    if (isPanel) {
        if (left == rect.left && top == rect.top) {
            return;
        }
        SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        FwControlDragMoved(control);
    } else {
        SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void TitleDrag::EndWithWindow(HWND window) {
    if (!m_inProgress) {
        return;
    }
    FwSetDragPart(nullptr);
    if (window && GetCapture() == window) {
        ReleaseCapture();
    }
    m_inProgress = 0;
    if (m_style == TitleDragStyle::Panel) {
        ClipCursor(nullptr);
    }
}

void TitleDrag::OnRelease(FwHandle control, HWND window) {
    if (!m_inProgress) {
        return;
    }
    // A release ends what a going window's end ends, in the same order; a
    // panel that stays then repaints and tells its part.
    EndWithWindow(window);
    if (m_style == TitleDragStyle::Panel) {
        InvalidateRect(window, nullptr, TRUE);
        FwControlDragEnded(control);
    }
}

void TitleDrag::OnPointerEvent(FwHandle control, int event, const void* data, HWND window) {
    if (!window) {
        return;
    }
    switch (event) {
        case kQelMousePress:
            if (data) {
                OnPress(control, window, EventPoint(data));
            }
            break;
        case kQelMouseMove:
            if (data) {
                OnMove(control, window, EventPoint(data));
            }
            break;
        case kQelMouseRelease:
            OnRelease(control, window);
            break;
        case kQelMouseCaptureLost:
            // The panel repaints while its drag goes on; the drag itself ends
            // only with the release.
            if (m_style == TitleDragStyle::Panel && m_inProgress) {
                InvalidateRect(window, nullptr, TRUE);
                FwControlDragEnded(control);
            }
            break;
        default:
            break;
    }
}
