// Opens the panel's skin (text.vui) as a surface on a host window and writes
// a screenshot of it as PNG: a picture of the stand-in panel for the docs.
//
//   standins_ui_snapshot OUTPUT.png [full | notice]
//
// Without an option the picture is the panel with a margin of the host
// window around it; "full" takes the whole two-monitor screen; "notice"
// shows CharacterLimit.vui on a dialog made from the host resource library's
// template 5916, as the character-limit notice skins it.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "hosttools/support/SettingsRecords.h"
#include "hosttools/support/MessagePump.h"
#include "hosttools/support/ModulePath.h"
#include "hosttools/common/ScreenShot.h"
#include "platform/VelAddText.h"
#include "platform/fwref.h"
#include "standins/qel/standin_api.h"

namespace {

// Paints the whole client area in one flat colour, as a calm background for the panel. It posts no
// quit message when destroyed, because main pumps messages for fixed times and does not wait for
// one.
LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        // BeginPaint marks the area as painted. Without it Windows would keep sending WM_PAINT.
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        HBRUSH brush = CreateSolidBrush(RGB(0x9A, 0xA3, 0xAE));
        FillRect(hdc, &rc, brush);
        // A new brush is made for each paint, so it has to be deleted each time or GDI objects
        // would pile up.
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// A dialog procedure that hands its messages to the framework, as the notice's
// does.
INT_PTR CALLBACK NoticeProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The surface is attached after CreateDialogParamW has returned, so there is nothing to pass
    // on yet. Returning 0 tells the dialog manager not to set the default focus.
    if (msg == WM_INITDIALOG) {
        return 0;
    }
    // The low word is the client width and the high word the height. This is how the notice's root
    // gets its size: main only moves and sizes the dialog and never calls kFwRootResize for it.
    if (msg == WM_SIZE) {
        FwHandle root = FwInvokeObject(CSurfaceManage::GetSurfaceManage()->GetEnvironment(hwnd), kFwViewRoot);
        SIZE size = {LOWORD(lp), HIWORD(lp)};
        FwInvoke(root, kFwRootResize, 0, &size);
        return 0;
    }
    MessageRecord record = {hwnd, msg, wp, lp};
    // Starts as null so that Qel0EndUseEvent gets a defined value even when no event was made.
    // Dispatch happens only for a message the framework recognises, but the event is ended either
    // way.
    void* event = nullptr;
    if (Qel0EventKind(&record, &event)) {
        Qel0DispatchEvent(&event);
    }
    Qel0EndUseEvent(&event);
    return 0;
}

// The snapshot's output path, given as an 8-bit argument.
bool WritePng(const char* path, const RECT& area) {
    wchar_t wide[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH);
    return SaveScreenArea(area, wide).Ok();
}

}  // namespace

// Returns 2 for a missing argument and 1 if no surface was made, the picture was not written or
// framework objects are still alive at the end. Otherwise it returns 0.
int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: standins_ui_snapshot OUTPUT.png [full]\n");
        return 2;
    }
    // Any other second argument leaves both flags false and gives the plain panel picture.
    bool full = argc > 2 && strcmp(argv[2], "full") == 0;
    bool notice = argc > 2 && strcmp(argv[2], "notice") == 0;

    WNDCLASSW wc = {};
    wc.lpfnWndProc = HostProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = L"SnapshotHost";
    RegisterClassW(&wc);
    // The fixed position and size decide where the panel and the notice go: the host's right edge
    // is at 200 + 900 = 1100.
    HWND host = CreateWindowExW(0, L"SnapshotHost", L"Photo layout host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 200, 120,
                                900, 640, nullptr, nullptr, wc.hInstance, nullptr);

    FwRef loader(Qel0CreateObj(kQelKindLoader));
    std::wstring folder = ProgramFolder() + L"UI";
    FwInvoke(loader.Get(), kFwLoaderSetFolder, 0, const_cast<wchar_t*>(folder.c_str()));

    if (notice) {
        // The library supplies the dialog template and stays loaded until the dialog is destroyed.
        HMODULE resources = LoadLibraryW((ProgramFolder() + L"Res_Lorvane.dll").c_str());
        HWND dialog = CreateDialogParamW(resources, MAKEINTRESOURCEW(5916), host, NoticeProc, 0);
        // bNewWindow stays 0 from the initialiser, so the surface goes onto the dialog itself and
        // no popup is made.
        tagSurParamW record = {};
        record.cbSize = sizeof(record);
        record.pszSkinFile = L"CharacterLimit.vui";
        record.pLoader = loader.Get();
        record.nFlags40 = 1;
        FwHandle surface = CSurfaceManage::GetSurfaceManage()->CreateSurfaceW(dialog, &record);
        if (!record.pRoot) {
            fprintf(stderr, "no surface from CharacterLimit.vui\n");
            return 1;
        }
        // The dialog holds its own reference, so the surface and record.pRoot stay usable until
        // the detach below.
        Qel0Release(surface);
        SIZE size = {};
        FwInvoke(record.pRoot, kFwRootSkinSize, 0, &size);
        RECT hostRect;
        GetWindowRect(host, &hostRect);
        // Centres the notice on the host: for a 280 by 146 skin, left is 200 + (900 - 280) / 2 =
        // 510 and top is 120 + (640 - 146) / 2 = 367. The size change also sends the WM_SIZE that
        // NoticeProc passes to the root.
        SetWindowPos(dialog, nullptr, hostRect.left + (hostRect.right - hostRect.left - size.cx) / 2,
                     hostRect.top + (hostRect.bottom - hostRect.top - size.cy) / 2, size.cx, size.cy,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        SetWindowTextW(dialog, L"Add Text");
        ShowWindow(dialog, SW_SHOW);
        // Windows are painted as their messages are handled, so a picture taken without this could
        // miss the skin.
        PumpMessagesFor(600);
        RECT area;
        GetWindowRect(dialog, &area);
        InflateRect(&area, 24, 24);
        bool ok = WritePng(argv[1], area);
        // Detached while the dialog still exists. The loader's reference goes afterwards, since
        // the live count printed below must be 0.
        CSurfaceManage::GetSurfaceManage()->DetachSurface(dialog);
        DestroyWindow(dialog);
        loader.Reset();
        DestroyWindow(host);
        PumpMessagesFor(50);
        FreeLibrary(resources);
        printf("%s %s (live objects %ld)\n", ok ? "wrote" : "could not write", argv[1], QelStandinLiveObjects());
        return ok && QelStandinLiveObjects() == 0 ? 0 : 1;
    }
    tagSurParamW record = {};
    record.cbSize = sizeof(record);
    record.bNewWindow = 1;
    record.pszSkinFile = L"text.vui";
    record.pLoader = loader.Get();
    record.nFlags40 = 1;
    FwRef surface(CSurfaceManage::GetSurfaceManage()->CreateSurfaceW(host, &record));
    if (!surface || !record.pRoot) {
        fprintf(stderr, "no surface from text.vui\n");
        return 1;
    }
    HWND panel = reinterpret_cast<HWND>(FwInvoke(surface.Get(), kFwSurfaceWindow));
    // Sized and shown as the panel does it.
    SIZE skinSize = {record.rcSurface.right - record.rcSurface.left, record.rcSurface.bottom - record.rcSurface.top};
    FwInvoke(record.pRoot, kFwRootResize, 0, &skinSize);
    FwInvoke(record.pRoot, kFwRootLayout);
    SetWindowTextW(panel, L"Add Text");
    RECT hostRect;
    GetWindowRect(host, &hostRect);
    int height = record.rcSurface.bottom - record.rcSurface.top;
    // SWP_NOSIZE makes the two zeros for the size ignored. With the 250 by 426 skin the panel
    // lands at x = 1100 - 250 - 24 = 826 and y = 120 + (640 - 426) / 2 = 227, inside the host near
    // its right edge.
    SetWindowPos(panel, nullptr, hostRect.right - 250 - 24,
                 hostRect.top + (hostRect.bottom - hostRect.top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

    wchar_t text[] = L"Enter text here";
    TextSettings settings = PlainSettings(text, 72);
    settings.crTextColor = RGB(0xC8, 0x30, 0x30);
    // The value 1 is required; with 0 the lookup finds nothing.
    FwHandle editor = FwInvokeObject(record.pRoot, kFwRootFindControl, 1, const_cast<char*>("cata_111"));
    FwInvoke(editor, kFwEditorShow, 0, &settings);
    SetForegroundWindow(panel);
    HWND edit = QelStandinEditorControl(editor, kQelEditorText);
    SetFocus(edit);
    // The text is 15 characters long, so an empty selection at 15 puts the caret behind the last
    // one.
    SendMessageW(edit, EM_SETSEL, 15, 15);
    PumpMessagesFor(600);

    RECT area;
    if (full) {
        // The virtual screen can start at negative coordinates when a monitor lies left of or
        // above the primary one, so right and bottom are the origin plus the size.
        area = RECT{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
        area.right = area.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
        area.bottom = area.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    } else {
        GetWindowRect(panel, &area);
        InflateRect(&area, 24, 24);
    }
    bool ok = WritePng(argv[1], area);
    // The window and the references of surface and loader all have to go before the count is read,
    // or it would report live objects and the exit code would be 1.
    DestroyWindow(panel);
    surface.Reset();
    loader.Reset();
    DestroyWindow(host);
    PumpMessagesFor(50);
    printf("%s %s (live objects %ld)\n", ok ? "wrote" : "could not write", argv[1], QelStandinLiveObjects());
    return ok && QelStandinLiveObjects() == 0 ? 0 : 1;
}
