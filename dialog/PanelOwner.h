// What the add-text panel asks of its owner: the window it opens on and the
// four notifications it sends to the host's listeners. The plug-in object
// implements it; the panel holds it without owning it. UI thread only.
#pragma once

#include <windows.h>

#include "platform/VelAddText.h"

class PanelOwner {
public:
    // The window the panel opens on and enables again when its own window
    // goes; null when the owner has none. Asked each time it is needed: a
    // listener may open the panel on another window meanwhile.
    virtual HWND GetParentWindow() const = 0;

    // Each tells the listeners (TEXT_NOTIFY_OK with `settings`,
    // TEXT_NOTIFY_CANCEL, TEXT_NOTIFY_PREVIEW with `settings`,
    // TEXT_NOTIFY_BACKGROUND with the background control) and returns what
    // the listeners returned. A listener may destroy the owner, and with it
    // the panel, or open the panel again: the panel calls these only through
    // its CallOut, which tells it what became of it.
    virtual int NotifyOk(TextSettings* settings) = 0;
    virtual int NotifyCancel() = 0;
    virtual int NotifyPreview(TextSettings* settings) = 0;
    virtual int NotifyBackground(FwHandle control) = 0;

protected:
    // Not destroyed through this interface.
    ~PanelOwner() = default;
};
