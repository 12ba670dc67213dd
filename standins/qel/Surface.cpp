// QelUIInter.dll: the surface manager. (Surfaces come with the skinned
// windows; until then no surface is made.)
#include "Object.h"

CSurfaceManage* CSurfaceManage::GetSurfaceManage() {
    static CSurfaceManage manager;
    return &manager;
}

FwHandle CSurfaceManage::CreateSurfaceW(HWND, tagSurParamW*) { return nullptr; }

void CSurfaceManage::DetachSurface(HWND) {}

FwHandle CSurfaceManage::GetEnvironment(HWND) { return nullptr; }
