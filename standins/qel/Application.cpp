// QelFrame.dll: the host's application object and its window interface.
#include <new>

#include "standins/qel/Object.h"
#include "standins/qel/standin_api.h"

namespace {

// The window interface of an application: (2, 0, 0) on it gives the host's
// main window through QelWinInterface.
struct WindowInterface : QelObject {
    explicit WindowInterface(HWND window) : QelObject(kStandinKindApplication), m_window(window) {}
    HWND m_window;
};

// The window interface is a member, so it is made and destroyed with the application and needs no
// allocation of its own. Both objects carry the same kind, so the kind alone cannot tell one from
// the other.
struct Application : QelObject {
    explicit Application(HWND window) : QelObject(kStandinKindApplication), m_windows(window) {}
    WindowInterface m_windows;
};

}  // namespace

extern "C" QEL_API FwHandle __cdecl QelStandinCreateApplication(HWND mainWindow) {
    Application* app = new (std::nothrow) Application(mainWindow);
    return app ? app->HandOut() : nullptr;
}

extern "C" QEL_API void* __cdecl QelAppInterface(void* application, int id, intptr_t, void*) {
    if (!application || id != kFwAppWindows || !CheckHandle("QelAppInterface", application)) {
        return nullptr;
    }
    QelObject* object = static_cast<QelObject*>(application);
    if (object->Kind() != kStandinKindApplication) {
        return nullptr;
    }
    // The kind test lets a WindowInterface through as well, because it shares
    // kStandinKindApplication. The dynamic_cast is what turns it away, and such a call returns
    // null.
    Application* app = dynamic_cast<Application*>(object);
    return app ? static_cast<void*>(&app->m_windows) : nullptr;
}

extern "C" QEL_API HWND __cdecl QelWinInterface(void* object, int id, intptr_t, void*) {
    if (!object || id != kFwWinMainWindow || !CheckHandle("QelWinInterface", object)) {
        return nullptr;
    }
    // Takes what QelAppInterface returned. An Application passed here directly is no
    // WindowInterface, so the cast gives null and so does the call.
    WindowInterface* windows = dynamic_cast<WindowInterface*>(static_cast<QelObject*>(object));
    return windows ? windows->m_window : nullptr;
}
