// QelUIInter.dll and QelUIEngine.dll: window messages as framework events,
// and the framework's global values.
//
// A host window skinned by a surface (bNewWindow 0) hands each message it
// does not handle to Qel0EventKind. The messages that concern the surface
// become events: painting of the window, clicks and drawing of its parts,
// and the pointer messages of a drag. Qel0DispatchEvent delivers one and
// Qel0EndUseEvent frees it. A surface's own popup window makes the same
// events from its own window procedure.
//
// Global value 1 names the part a drag runs on. While it does, and the
// surface's window holds the mouse capture, the window's pointer messages go
// to that part's pointer hook in the part's coordinates; the window losing
// the capture reports event 16 to the hook. A part destroyed while global
// value 1 still names it is a violation (the slot is cleared all the same).
#include "standins/qel/Ui.h"

#include <windowsx.h>

#include <new>

#include "standins/qel/AddressSet.h"
#include "standins/qel/standin_api.h"

namespace {

void* g_globalValues[8] = {};
long g_liveEvents = 0;

// Events made and not yet ended: a pointer handed to Qel0DispatchEvent or
// Qel0EndUseEvent that is not one of them is refused.
AddressSet& LiveEventSet() {
    static AddressSet* set = new AddressSet(12);
    return *set;
}

FwEvent* CheckedEvent(const char* call, void* event) {
    if (LiveEventSet().Contains(event)) {
        return static_cast<FwEvent*>(event);
    }
    ReportViolation(call, event, "not an event of Qel0EventKind, or ended already");
    return nullptr;
}

int PointerCode(UINT msg) {
    switch (msg) {
        case WM_MOUSEMOVE:
            return kQelMouseMove;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            return kQelMousePress;
        case WM_LBUTTONUP:
            return kQelMouseRelease;
        default:
            return 0;
    }
}

Part* PartOfSurface(HWND child, const Surface* surface) {
    Part* part = Part::FromWindow(child);
    return part && surface->m_root && part->m_root == surface->m_root ? part : nullptr;
}

void Hold(FwEvent* event, Surface* surface, Part* part) {
    event->surface = surface;
    surface->AddRef();
    event->part = part;
    if (part) {
        part->AddRef();
    }
}

}  // namespace

Part* DragPartOf(HWND window) {
    void* value = g_globalValues[kFwGlobalDragPart];
    if (!window || !Part::IsLive(value)) {
        return nullptr;
    }
    Part* part = static_cast<Part*>(value);
    return part->SurfaceWindow() == window ? part : nullptr;
}

void ForgetGlobalValue(const void* value) {
    // A drag's part that goes while the drag still names it: the framework
    // would route the next pointer message of the window to a freed part.
    if (value && g_globalValues[kFwGlobalDragPart] == value) {
        ReportViolation("part destroyed", value, "global value 1 still names it: its drag was not ended first");
    }
    for (void*& slot : g_globalValues) {
        if (slot == value) {
            slot = nullptr;
        }
    }
}

bool ClassifyMessage(const MessageRecord& msg, FwEvent* event) {
    Surface* surface = Surface::FromWindow(msg.hwnd);
    if (!surface || !surface->m_root) {
        return false;
    }
    event->msg = msg;
    switch (msg.message) {
        case WM_PAINT:
            event->kind = FwEvent::kPaint;
            Hold(event, surface, nullptr);
            return true;
        case WM_ERASEBKGND:
            if (!msg.wParam) {
                return false;
            }
            event->kind = FwEvent::kErase;
            Hold(event, surface, nullptr);
            return true;
        case WM_SETTEXT:
            event->kind = FwEvent::kTitleText;
            Hold(event, surface, nullptr);
            return true;
        case WM_COMMAND: {
            Part* part = PartOfSurface(reinterpret_cast<HWND>(msg.lParam), surface);
            if (!part) {
                return false;
            }
            event->kind = FwEvent::kClick;
            event->code = HIWORD(msg.wParam);
            Hold(event, surface, part);
            return true;
        }
        case WM_DRAWITEM: {
            const DRAWITEMSTRUCT* item = reinterpret_cast<const DRAWITEMSTRUCT*>(msg.lParam);
            Part* part = item ? PartOfSurface(item->hwndItem, surface) : nullptr;
            if (!part) {
                return false;
            }
            event->kind = FwEvent::kDrawItem;
            Hold(event, surface, part);
            return true;
        }
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_LBUTTONUP: {
            Part* part = DragPartOf(msg.hwnd);
            if (!part || !part->m_hwnd || GetCapture() != msg.hwnd) {
                return false;
            }
            POINT pt = {GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
            MapWindowPoints(msg.hwnd, part->m_hwnd, &pt, 1);
            event->kind = FwEvent::kPointer;
            event->code = PointerCode(msg.message);
            event->point = pt;
            Hold(event, surface, part);
            return true;
        }
        case WM_CAPTURECHANGED: {
            Part* part = DragPartOf(msg.hwnd);
            if (!part || !part->m_hwnd || reinterpret_cast<HWND>(msg.lParam) == msg.hwnd) {
                return false;
            }
            POINT pt;
            GetCursorPos(&pt);
            ScreenToClient(part->m_hwnd, &pt);
            event->kind = FwEvent::kPointer;
            event->code = kQelMouseCaptureLost;
            event->point = pt;
            Hold(event, surface, part);
            return true;
        }
        default:
            return false;
    }
}

int DispatchFwEvent(FwEvent* event) {
    if (!event || !event->surface) {
        return 0;
    }
    Root* root = event->surface->m_root;
    switch (event->kind) {
        case FwEvent::kPaint: {
            PAINTSTRUCT ps;
            HDC hdc = BeginPaint(event->msg.hwnd, &ps);
            if (hdc && root) {
                root->PaintBackground(hdc, POINT{0, 0}, ps.rcPaint);
            }
            EndPaint(event->msg.hwnd, &ps);
            return 1;
        }
        case FwEvent::kErase: {
            RECT client;
            GetClientRect(event->msg.hwnd, &client);
            if (root) {
                root->PaintBackground(reinterpret_cast<HDC>(event->msg.wParam), POINT{0, 0}, client);
            }
            return 1;
        }
        case FwEvent::kTitleText:
            if (root) {
                root->InvalidateTitles();
            }
            return 1;
        case FwEvent::kClick:
            event->part->OnCommand(static_cast<WORD>(event->code));
            return 1;
        case FwEvent::kDrawItem:
            event->part->DrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(event->msg.lParam));
            return 1;
        case FwEvent::kPointer:
            event->part->ReportPointer(event->code, event->point);
            return 1;
        default:
            return 0;
    }
}

void ReleaseFwEvent(FwEvent* event) {
    if (event->part) {
        event->part->Release();
        event->part = nullptr;
    }
    if (event->surface) {
        event->surface->Release();
        event->surface = nullptr;
    }
    event->kind = FwEvent::kNone;
}

extern "C" QEL_API int __cdecl Qel0EventKind(MessageRecord* message, void** event) {
    if (!event) {
        return 0;
    }
    *event = nullptr;
    if (!message) {
        return 0;
    }
    try {
        FwEvent local;
        if (!ClassifyMessage(*message, &local)) {
            return 0;
        }
        FwEvent* made = new (std::nothrow) FwEvent(local);
        if (!made || !LiveEventSet().Insert(made)) {
            delete made;
            ReleaseFwEvent(&local);
            return 0;
        }
        ++g_liveEvents;
        *event = made;
        return 1;
    } catch (...) {
        return 0;
    }
}

extern "C" QEL_API int __cdecl Qel0DispatchEvent(void** event) {
    if (!event || !*event) {
        return 0;
    }
    FwEvent* made = CheckedEvent("Qel0DispatchEvent", *event);
    if (!made) {
        return 0;
    }
    try {
        return DispatchFwEvent(made);
    } catch (...) {
        return 0;
    }
}

extern "C" QEL_API void __cdecl Qel0EndUseEvent(void** event) {
    if (!event || !*event) {
        return;
    }
    FwEvent* made = CheckedEvent("Qel0EndUseEvent", *event);
    *event = nullptr;
    if (!made) {
        return;
    }
    LiveEventSet().Erase(made);
    ReleaseFwEvent(made);
    delete made;
    --g_liveEvents;
}

extern "C" QEL_API void __cdecl Qel0SetGValue(int index, void* value) {
    if (index >= 0 && index < 8) {
        g_globalValues[index] = value;
    }
}

extern "C" QEL_API void* __cdecl QelStandinGetGValue(int index) {
    return index >= 0 && index < 8 ? g_globalValues[index] : nullptr;
}

extern "C" QEL_API long __cdecl QelStandinLiveEvents() { return g_liveEvents; }
