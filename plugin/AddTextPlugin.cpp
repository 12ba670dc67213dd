#include "plugin/AddTextPlugin.h"

#include <new>

#include "platform/Module.h"
#include "platform/fwcalls.h"
#include "platform/hostres.h"
#include "platform/qel.h"

// CVelAddText ---------------------------------------------------------------

CVelAddText* CVelAddText::m_instance = nullptr;

CVelAddText::CVelAddText() {}

#if defined(__i386__) && defined(__GNUC__)
// The table's first slot under its own name: a Microsoft-compiled host's
// `CVelAddText::vftable` is the address the object's first word holds. The
// table is emitted with the constructor above, in this file.
asm(".globl _VatMsvcVftableCVelAddText\n"
    ".set _VatMsvcVftableCVelAddText, __ZTV11CVelAddText+8\n");
#endif

CVelAddText::CVelAddText(const CVelAddText&) {}

CVelAddText& CVelAddText::operator=(const CVelAddText&) { return *this; }

CVelAddText* CVelAddText::Instance() {
    if (m_instance) {
        return m_instance;
    }
    // A host may load its resource library after the plug-in, as long as it
    // does so before asking for the object.
    if (!g_hResModule) {
        g_hResModule = LoadHostResourceLibrary(g_hInstance);
    }
    m_instance = new (std::nothrow) CAddTextPlugin();
    return m_instance;
}

void CVelAddText::DeInstance() {
    if (!m_instance) {
        return;
    }
    CAddTextPlugin* plugin = static_cast<CAddTextPlugin*>(m_instance);
    m_instance = nullptr;
    plugin->DeletingDestructor(1);
}

// CAddTextPlugin ------------------------------------------------------------

CAddTextPlugin::CAddTextPlugin() : m_application(nullptr), m_parentWindow(nullptr) {}

// Members go in reverse order: listeners, renderer (engine stopped), panel
// (its window destroyed without a notification). A notification under way
// learns of it through the ended lifetime.
CAddTextPlugin::~CAddTextPlugin() { m_lifetime.End(); }

void* CAddTextPlugin::DeletingDestructor(unsigned int flags) {
    this->~CAddTextPlugin();
    if (flags & 1) {
        ::operator delete(this);
    }
    return this;
}

int CAddTextPlugin::ShowPanel() {
    if (!m_application) {
        return 1;
    }
    HWND mainWindow = FwAppMainWindow(m_application);
    ShowPanelEx(mainWindow, nullptr, nullptr);
    return 1;
}

void CAddTextPlugin::SetApplication(void* application) {
    m_application = application;
    m_panel.SetAppObject(application);
}

int CAddTextPlugin::AddListener(TextNotifyProc callback, void* context) {
    try {
        m_listeners.push_back(TextListener{callback, context});
    } catch (...) {
        return 0;
    }
    return 1;
}

int CAddTextPlugin::ShowPanelEx(HWND parent, const TextSettings* settings, const POINT* position) {
    if (!parent) {
        return 0;
    }
    m_parentWindow = parent;
    m_panel.SetInitialSettings(settings);
    m_panel.SetOwner(this);

    // At most 127 characters and the terminator; empty when the string is
    // missing.
    wchar_t caption[128];
    caption[0] = L'\0';
    if (LoadStringW(g_hResModule, kResCaption, caption, 128) <= 0) {
        caption[0] = L'\0';
    }
    // A background listener may destroy the plug-in inside Open: nothing of
    // it is touched after the call, whatever became of it.
    static_cast<void>(CallOut([&] { m_panel.Open(L"text.vui", "titlebar", caption, "title_spot", 1, position); }));
    return 1;
}

FwHandle CAddTextPlugin::RenderText(const TextSettings* settings, int x, int y, int engineValue, int bitsPerPixel) {
    return m_renderer.Render(settings, x, y, engineValue, bitsPerPixel);
}

int CAddTextPlugin::Notify(void* data, int code) {
    // Listeners added while this runs are first called by the next one.
    const size_t n = m_listeners.size();
    for (size_t i = 0; i < n; ++i) {
        const TextListener entry = m_listeners[i];
        if (!entry.callback) {
            continue;
        }
        int result = 0;
        if (CallOut([&] { result = entry.callback(data, code, entry.context); }) == CallOutcome::Gone) {
            return result;
        }
        if (result != 0) {
            return result;
        }
    }
    return static_cast<int>(n);
}

int CAddTextPlugin::NotifyOk(TextSettings* settings) { return Notify(settings, TEXT_NOTIFY_OK); }

int CAddTextPlugin::NotifyCancel() { return Notify(nullptr, TEXT_NOTIFY_CANCEL); }

int CAddTextPlugin::NotifyPreview(TextSettings* settings) { return Notify(settings, TEXT_NOTIFY_PREVIEW); }

int CAddTextPlugin::NotifyBackground(FwHandle control) { return Notify(control, TEXT_NOTIFY_BACKGROUND); }
