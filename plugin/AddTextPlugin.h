// The one concrete plug-in object behind CVelAddText: owns the panel, the
// renderer and the host's listeners, and is the panel's owner. Made by CVelAddText::Instance(),
// destroyed by CVelAddText::DeInstance(). UI thread only.
#pragma once

#include <vector>

#include "dialog/AddTextDialog.h"
#include "dialog/Lifetime.h"
#include "dialog/PanelOwner.h"
#include "render/TextRenderer.h"
#include "platform/VelAddText.h"

// One registered listener.
struct TextListener {
    TextNotifyProc callback;
    void* context;
};

// The interface the host sees comes first, so that the object's first word
// is the table of CVelAddText's five slots (and the destructor slot after
// them); the panel's owner interface is a second base of its own.
class CAddTextPlugin final : public CVelAddText, public PanelOwner {
public:
    CAddTextPlugin();
    ~CAddTextPlugin();

    // The five operations of CVelAddText, in slot order.
    int VELADDTEXT_THISCALL ShowPanel() override;
    void VELADDTEXT_THISCALL SetApplication(void* application) override;
    int VELADDTEXT_THISCALL AddListener(TextNotifyProc callback, void* context) override;
    int VELADDTEXT_THISCALL ShowPanelEx(HWND parent, const TextSettings* settings, const POINT* position) override;
    FwHandle VELADDTEXT_THISCALL RenderText(const TextSettings* settings, int x, int y, int engineValue,
                                            int bitsPerPixel) override;

    // Slot 5: the one destructor slot of the concrete object (bit 0 of
    // `flags` also frees it).
    virtual void* DeletingDestructor(unsigned int flags);

    // PanelOwner: what the panel asks of its owner.
    HWND GetParentWindow() const override { return m_parentWindow; }
    int NotifyOk(TextSettings* settings) override;
    int NotifyCancel() override;
    int NotifyPreview(TextSettings* settings) override;
    int NotifyBackground(FwHandle control) override;

    // Calls the listeners registered before this call, in order, until one
    // returns non-zero (that value is returned); else the number called.
    // A listener may destroy the plug-in (DeInstance): the notification then
    // ends at once, since the list and the record in `data` went with it,
    // and Notify returns that listener's result without touching the object.
    int Notify(void* data, int code);

    // For tests.
    CAddTextDialog& Panel() { return m_panel; }
    CTextRenderer& Renderer() { return m_renderer; }
    size_t ListenerCount() const { return m_listeners.size(); }

private:
    // Every call out of the plug-in object (a listener, the panel's opening
    // with its background notification) goes through here: runs `call` and
    // returns Gone when a listener destroyed the object meanwhile (then
    // nothing of it may be touched), Same otherwise.
    template <class Call>
    CallOutcome CallOut(Call&& call) {
        return m_lifetime.CallOut(call);
    }

    void* m_application;
    HWND m_parentWindow;
    CAddTextDialog m_panel;
    CTextRenderer m_renderer;
    std::vector<TextListener> m_listeners;
    // Ended first thing in the destructor; CallOut watches it.
    Lifetime m_lifetime;
};
