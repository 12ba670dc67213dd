/*
 * Walks from a window to its surface environment, on to that environment's root and then to the
 * named control, giving null at the first link that is missing.
 */
#include "tests/support/SkinParts.h"

#include "platform/fwcalls.h"

FwHandle PanelPart(HWND window, const char* name) {
    if (!window || !IsWindow(window)) {
        return nullptr;
    }
    FwHandle environment = CSurfaceManage::GetSurfaceManage()->GetEnvironment(window);
    if (!environment) {
        return nullptr;
    }
    FwHandle root = reinterpret_cast<FwHandle>(FwInter(environment, kFwViewRoot, 0, nullptr));
    if (!root) {
        return nullptr;
    }
    return reinterpret_cast<FwHandle>(FwInter(root, kFwRootFindControl, 1, const_cast<char*>(name)));
}
