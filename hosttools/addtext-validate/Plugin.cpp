/*
 * Calls a C++ class across a compiler boundary by hand: exports are found by decorated name and
 * virtual functions by their index in the object's table. PluginSession ties the pieces together:
 * it checks that the library loaded, resolves the exports if needed, obtains the object and later
 * gives it back. The library must outlive the session and stay loaded until the session has ended,
 * because ending calls a function inside it.
 */
#include "hosttools/addtext-validate/Plugin.h"

#include <string.h>

#include "hosttools/addtext-validate/Report.h"

// GetProcAddress compares these names character by character, and the decoration includes the
// signature, so a changed signature in the plug-in makes the lookup fail.
const char kMsvcInstance[] = "?Instance@CVelAddText@@SAPAV1@XZ";
const char kMsvcDeInstance[] = "?DeInstance@CVelAddText@@SAXXZ";
const char kMsvcInstanceVariable[] = "?m_instance@CVelAddText@@0PAV1@A";
const char kMsvcInterfaceTable[] = "??_7CVelAddText@@6B@";

namespace {

// Under thiscall the object pointer travels in a register and the callee clears the stack, so each
// type must match the plug-in's function exactly in convention and arguments.
typedef int(__thiscall* ShowPanelFn)(void* self);
typedef void(__thiscall* SetApplicationFn)(void* self, void* application);
typedef int(__thiscall* AddListenerFn)(void* self, TextNotifyProc callback, void* context);
typedef int(__thiscall* ShowPanelExFn)(void* self, HWND parent, const TextSettings* settings, const POINT* position);
typedef FwHandle(__thiscall* RenderTextFn)(void* self, const TextSettings* settings, int x, int y, int engineValue,
                                           int bitsPerPixel);

template <class Fn>
Fn Slot(void* object, int index) {
    // The first word of the object is the address of its table. The object must not be null, and
    // the index must follow the order in which the interface declares its virtual functions.
    void** table = *static_cast<void***>(object);
    return reinterpret_cast<Fn>(table[index]);
}

}  // namespace

PluginLibrary::PluginLibrary(const std::wstring& path) : m_path(path) {
    // With this flag the library's own dependencies are looked for in its folder instead of the
    // program's.
    m_module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!m_module) {
        m_error = GetLastError();
    }
}

PluginLibrary::~PluginLibrary() { Free(); }

void PluginLibrary::Free() {
    if (m_module) {
        FreeLibrary(m_module);
        m_module = nullptr;
    }
    // These point into the module just unloaded, so they must not outlive it.
    instance = nullptr;
    deInstance = nullptr;
    instanceVariable = nullptr;
}

Status PluginLibrary::LoadStatus() const {
    if (m_module) {
        return Status();
    }
    return Status::System(
        Format("%s did not load (error %lu)", Utf8(m_path).c_str(), static_cast<unsigned long>(m_error)));
}

void* PluginLibrary::Proc(const char* name) const {
    if (!m_module) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(m_module, name));
}

Status PluginLibrary::ResolveStatics() {
    // All three are looked up before any is judged, so those that exist are set even when the
    // result is a failure.
    instance = reinterpret_cast<PluginInstanceFn>(Proc(kMsvcInstance));
    deInstance = reinterpret_cast<PluginDeInstanceFn>(Proc(kMsvcDeInstance));
    instanceVariable = static_cast<void**>(Proc(kMsvcInstanceVariable));
    const char* absent = !instance           ? kMsvcInstance
                         : !deInstance       ? kMsvcDeInstance
                         : !instanceVariable ? kMsvcInstanceVariable
                                             : nullptr;
    return absent ? Status::Faulty(std::string("no export ") + absent) : Status();
}

int PluginObject::ShowPanel() const { return Slot<ShowPanelFn>(m_object, 0)(m_object); }

void PluginObject::SetApplication(void* application) const {
    Slot<SetApplicationFn>(m_object, 1)(m_object, application);
}

int PluginObject::AddListener(TextNotifyProc callback, void* context) const {
    return Slot<AddListenerFn>(m_object, 2)(m_object, callback, context);
}

int PluginObject::ShowPanelEx(HWND parent, const TextSettings* settings, const POINT* position) const {
    return Slot<ShowPanelExFn>(m_object, 3)(m_object, parent, settings, position);
}

FwHandle PluginObject::RenderText(const TextSettings* settings, int x, int y, int engineValue, int bitsPerPixel) const {
    return Slot<RenderTextFn>(m_object, 4)(m_object, settings, x, y, engineValue, bitsPerPixel);
}

PluginSession::PluginSession(PluginLibrary& library) : m_library(library) {
    m_start = library.LoadStatus();
    if (!m_start.Ok()) {
        return;
    }
    // Exports are resolved once per library; later sessions reuse the pointers.
    if (!library.instance) {
        m_start = library.ResolveStatics();
        if (!m_start.Ok()) {
            return;
        }
    }
    m_object = library.instance();
    if (!m_object) {
        m_start = Status::Faulty("Instance() gave null");
        return;
    }
    m_plugin = PluginObject(m_object);
}

void PluginSession::End() {
    if (!m_object) {
        return;
    }
    // Cleared before the call, so a second End(), such as the one from the destructor, does
    // nothing.
    m_object = nullptr;
    m_plugin = PluginObject(nullptr);
    m_library.deInstance();
}

TextSettings DefaultSettings(wchar_t* text) {
    TextSettings s;
    // Fields not set below are zero. The text is held by pointer only, so the caller's buffer must
    // outlive the record.
    memset(&s, 0, sizeof(s));
    s.cbSize = sizeof(TextSettings);
    s.pszText = text;
    wcscpy(s.szFaceName, L"Arial");
    s.nFontSize = 72;
    s.nShadowPercent = 50;
    s.nShadowX = 8;
    s.nShadowY = -8;
    return s;
}
