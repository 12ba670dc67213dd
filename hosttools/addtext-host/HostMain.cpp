// addtext-host: a small photo host that uses the add-text plug-in as the
// real host does. It shows a photo, opens the plug-in's panel beside its
// window ("Add text"), previews the text on the photo whenever the panel
// announces a change, composes it on OK, drops it on cancel, and saves the
// result as PNG. OK with an empty text removes the text placed before;
// Ctrl+Z (Edit, Undo) takes the last placing or removal back. A text the
// engine cannot draw is offered again at the next opening, and the status
// line says how far a text runs past the photo's edges.
//
//   addtext-host.exe [photo] [--text TEXT] [--screenshot FILE] [--type MORE]
//
// Without a photo the sample photo beside the program is used (or, when it
// is missing, a made-up one). --text starts as if TEXT had been placed
// already (white, with a shadow), so "Add text" edits it. --screenshot opens
// the panel by itself, types MORE (default " at the lake") at the end of the
// text, waits for the preview, writes the primary monitor's picture to FILE
// and quits.
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>
#include <usp10.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "hosttools/support/Arguments.h"
#include "hosttools/support/ModulePath.h"
#include "hosttools/addtext-host/Photo.h"
#include "hosttools/common/FrameworkImage.h"
#include "hosttools/common/ScreenShot.h"
#include "imaging/file/PhotoFile.h"
#include "platform/fwref.h"
#include "platform/unique.h"
#include "platform/VelAddText.h"
#include "standins/qel/standin_api.h"

namespace {

enum : UINT {
    kCmdAddText = 101,
    kCmdSavePng = 102,
    kCmdExit = 103,
    kCmdOpenPhoto = 104,
    kCmdUndo = 105,
};

// The status line: a child window whose text is what it shows (so that
// tools and tests can read it).
const wchar_t kStatusClass[] = L"VatAddTextHostStatus";

enum : UINT_PTR {
    kTimerType = 1,
    kTimerShoot = 2,
};

const char kUsage[] =
    "usage: addtext-host [PHOTO] [--text TEXT] [--screenshot FILE] [--type MORE]\n"
    "a photo host for the add-text plug-in; without PHOTO it shows the sample photo\n"
    "  --text TEXT        start as if TEXT had been placed already\n"
    "  --screenshot FILE  open the panel, type MORE, write the primary monitor's picture to FILE, quit\n"
    "  --type MORE        what --screenshot types (default \" at the lake\")\n"
    "  --help             this text\n";

const int kToolbarHeight = 44;
const int kStatusHeight = 24;
const int kMaxPhotoWidth = 1100;
const int kMaxPhotoHeight = 700;
// A strip right of the photo where the panel opens (250 pixels left of the
// window's right edge), so that it never covers the photo's centre, where
// the text goes.
const int kPanelRoom = 270;

struct Host {
    HWND window = nullptr;
    HWND addButton = nullptr;
    HWND saveButton = nullptr;
    HFONT uiFont = nullptr;

    CVelAddText* plugin = nullptr;
    FwRef application;

    RgbPhoto base;   // the photo as loaded
    RgbPhoto shown;  // base with the text layer or the preview on it
    DibView dib;
    RECT photoArea = {};  // where the photo is drawn in the client area

    FwRef layer;    // the confirmed text, rendered
    FwRef preview;  // the text being edited, rendered
    bool panelOpen = false;

    bool hasConfirmed = false;
    TextSettings confirmed = {};
    std::wstring confirmedText;

    // What Ctrl+Z brings back: the placed text (or none) before the last OK.
    bool canUndo = false;
    bool undoHasConfirmed = false;
    TextSettings undoConfirmed = {};
    std::wstring undoText;
    FwRef undoLayer;

    // A text the engine refused on OK, offered at the next opening.
    bool hasOffered = false;
    TextSettings offered = {};
    std::wstring offeredText;

    HWND statusLine = nullptr;
    HACCEL accelerators = nullptr;
    std::wstring screenshotPath;
    std::wstring typeText = L" at the lake";
    long previews = 0;
};

Host g_host;

int AnchorX() { return g_host.base.width / 2; }
int AnchorY() { return g_host.base.height / 2; }

// Shown = photo with the preview while one exists, else with the confirmed
// text.
void Recompose() {
    g_host.shown = g_host.base;
    FwHandle top = g_host.preview ? g_host.preview.Get() : g_host.layer.Get();
    if (top) {
        Placement placement;
        ComposeOnto(&g_host.shown, top, AnchorX(), AnchorY(), &placement);
    }
    PhotoToDib(g_host.shown, &g_host.dib);
    InvalidateRect(g_host.window, nullptr, FALSE);
}

void SetStatus(const std::wstring& text) {
    if (g_host.statusLine) {
        SetWindowTextW(g_host.statusLine, text.c_str());
        InvalidateRect(g_host.statusLine, nullptr, FALSE);
    }
}

// The text in quotes for the status line, its line breaks shown as such
// (the status is one line), cut after 40 characters.
std::wstring Quoted(const TextSettings* settings) {
    std::wstring text = settings && settings->pszText ? settings->pszText : L"";
    std::wstring shown;
    for (size_t i = 0; i < text.size() && shown.size() < 40; ++i) {
        if (text[i] == L'\r' || text[i] == L'\n') {
            if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
                ++i;
            }
            shown += L" \x21B5 ";  // the return arrow
        } else {
            shown += text[i];
        }
    }
    bool cut = shown.size() >= 40 && text.size() > 40;
    return L"\"" + shown + (cut ? L"..." : L"") + L"\"";
}

// Why the engine drew nothing for `settings`: RenderText returns no reason,
// so the host names what it refuses.
std::wstring WhyNotDrawn(const TextSettings* settings) {
    if (settings && settings->nFontSize <= 0) {
        return L"the size must be at least 1";
    }
    return L"too large to draw at size " + std::to_wstring(settings ? settings->nFontSize : 0) +
           L"; choose a smaller size or break the line with Ctrl+Enter";
}

// A copy of `settings` in `record`, its text in `text`.
void CopySettings(const TextSettings* settings, TextSettings* record, std::wstring* text) {
    *record = *settings;
    *text = settings->pszText ? settings->pszText : L"";
    record->pszText = &(*text)[0];
}

void KeepConfirmed(const TextSettings* settings) {
    CopySettings(settings, &g_host.confirmed, &g_host.confirmedText);
    g_host.hasConfirmed = true;
}

// Remembers the placed text as it is now, for Ctrl+Z.
void KeepForUndo() {
    g_host.canUndo = true;
    g_host.undoHasConfirmed = g_host.hasConfirmed;
    if (g_host.hasConfirmed) {
        CopySettings(&g_host.confirmed, &g_host.undoConfirmed, &g_host.undoText);
    }
    g_host.undoLayer = std::move(g_host.layer);
}

bool IsEmptyText(const TextSettings* settings) { return !settings->pszText || !settings->pszText[0]; }

// How far the visible pixels of `image`, placed at the anchor, run past the
// photo's edges: empty when they stay on it ("; the text runs 312 px past
// the right edge" otherwise).
std::wstring RunOff(FwHandle image) {
    TextOverlay overlay;
    try {
        if (!CaptureOverlay(image, &overlay) || overlay.alpha.empty()) {
            return L"";
        }
    } catch (const std::bad_alloc&) {
        return L"";
    }
    int x0 = overlay.width, y0 = overlay.height, x1 = 0, y1 = 0;
    for (int y = 0; y < overlay.height; ++y) {
        const uint8_t* row = &overlay.alpha[size_t(y) * size_t(overlay.width)];
        for (int x = 0; x < overlay.width; ++x) {
            if (row[x]) {
                x0 = x < x0 ? x : x0;
                x1 = x + 1 > x1 ? x + 1 : x1;
                y0 = y < y0 ? y : y0;
                y1 = y + 1;
            }
        }
    }
    if (x1 == 0) {
        return L"";
    }
    const long long left = (long long)AnchorX() + overlay.rect.left + x0;
    const long long right = (long long)AnchorX() + overlay.rect.left + x1;
    const long long top = (long long)AnchorY() + overlay.rect.top + y0;
    const long long bottom = (long long)AnchorY() + overlay.rect.top + y1;
    std::vector<std::wstring> runs;
    auto add = [&runs](long long past, const wchar_t* edge) {
        if (past > 0) {
            runs.push_back(std::to_wstring(past) + L" px past the " + edge + L" edge");
        }
    };
    add(-left, L"left");
    add(right - g_host.base.width, L"right");
    add(-top, L"top");
    add(bottom - g_host.base.height, L"bottom");
    if (runs.empty()) {
        return L"";
    }
    std::wstring said = L"; the text runs ";
    for (size_t i = 0; i < runs.size(); ++i) {
        said += (i == 0 ? L"" : i + 1 == runs.size() ? L" and " : L", ") + runs[i];
    }
    return said;
}

// Ctrl+Z: the placed text as it was before the last OK.
void Undo() {
    if (!g_host.canUndo) {
        SetStatus(L"Nothing to undo.");
        return;
    }
    g_host.canUndo = false;
    g_host.layer = std::move(g_host.undoLayer);
    g_host.hasConfirmed = g_host.undoHasConfirmed;
    if (g_host.hasConfirmed) {
        CopySettings(&g_host.undoConfirmed, &g_host.confirmed, &g_host.confirmedText);
    }
    Recompose();
    SetStatus(g_host.hasConfirmed ? L"Undone: " + Quoted(&g_host.confirmed) + L" is back on the photo."
                                  : L"Undone: the photo has no text again.");
}

// The plug-in's listener. The records are the panel's: read them now, keep
// copies only.
int __cdecl OnTextNotify(void* data, int code, void*) {
    TextSettings* settings = static_cast<TextSettings*>(data);
    switch (code) {
        case TEXT_NOTIFY_BACKGROUND:
            SetStatus(
                L"Panel open: type the text; Enter or OK places it, Ctrl+Enter starts a new line, Escape drops it.");
            break;
        case TEXT_NOTIFY_PREVIEW: {
            // A text the engine refuses shows the photo as it was, and says why
            // first, where it is seen.
            g_host.preview.Reset(g_host.plugin->RenderText(settings, AnchorX(), AnchorY(), 0, 24));
            ++g_host.previews;
            Recompose();
            if (IsEmptyText(settings)) {
                SetStatus(g_host.hasConfirmed ? L"Preview: no text. OK removes the text placed before."
                                              : L"Preview: no text.");
            } else if (g_host.preview) {
                SetStatus(L"Preview " + Quoted(settings) + RunOff(g_host.preview.Get()) + L".");
            } else {
                SetStatus(L"Cannot draw this text: " + WhyNotDrawn(settings) + L". " + Quoted(settings));
            }
            break;
        }
        case TEXT_NOTIFY_OK: {
            g_host.preview.Reset();
            g_host.panelOpen = false;
            g_host.hasOffered = false;
            if (IsEmptyText(settings)) {
                // An empty text confirmed: the text placed before goes.
                bool had = g_host.hasConfirmed;
                KeepForUndo();
                g_host.hasConfirmed = false;
                Recompose();
                SetStatus(had ? L"Text removed. Ctrl+Z brings it back." : L"No text placed.");
                break;
            }
            FwRef image(g_host.plugin->RenderText(settings, AnchorX(), AnchorY(), 0, 24));
            if (!image) {
                // The text placed before stays, as the photo shows it; the
                // refused text is offered again, so it is not lost.
                CopySettings(settings, &g_host.offered, &g_host.offeredText);
                g_host.hasOffered = true;
                Recompose();
                SetStatus(L"Not placed: " + WhyNotDrawn(settings) + L". " +
                          (g_host.hasConfirmed ? L"The text placed before stays; " : L"The photo stays as it was; ") +
                          L"\"Add text\" offers this text again.");
                break;
            }
            std::wstring runOff = RunOff(image.Get());
            KeepForUndo();
            g_host.layer = std::move(image);
            KeepConfirmed(settings);
            Recompose();
            SetStatus(L"Placed " + Quoted(settings) + runOff + L". \"Add text\" edits it again, Ctrl+Z takes it back.");
            break;
        }
        case TEXT_NOTIFY_CANCEL:
            g_host.preview.Reset();
            g_host.panelOpen = false;
            g_host.hasOffered = false;
            Recompose();
            SetStatus(g_host.hasConfirmed ? L"Edit dropped: the text placed before stays." : L"Text dropped.");
            break;
        default:
            break;
    }
    return 0;
}

// A text as if the user had placed it already.
void SeedConfirmed(const std::wstring& text) {
    TextSettings seed = {};
    seed.cbSize = sizeof(TextSettings);
    wcscpy(seed.szFaceName, L"Arial");
    seed.nFontSize = 52;
    seed.nFontStyle = 1;  // bold
    seed.crTextColor = RGB(255, 255, 255);
    seed.nShadowPercent = 60;
    seed.nShadowX = 4;
    seed.nShadowY = -4;
    std::wstring copy = text;
    seed.pszText = &copy[0];
    KeepConfirmed(&seed);
    if (g_host.plugin) {
        g_host.layer.Reset(g_host.plugin->RenderText(&g_host.confirmed, AnchorX(), AnchorY(), 0, 24));
    }
}

void OpenPanel() {
    if (!g_host.plugin) {
        return;
    }
    g_host.panelOpen = true;
    if (g_host.hasOffered) {
        // The text the engine refused last, to be made smaller or shorter.
        g_host.plugin->ShowPanelEx(g_host.window, &g_host.offered, nullptr);
    } else if (g_host.hasConfirmed) {
        // Edit the confirmed text again.
        g_host.plugin->ShowPanelEx(g_host.window, &g_host.confirmed, nullptr);
    } else {
        // The application object names the main window.
        g_host.plugin->ShowPanel();
    }
}

bool AskPath(bool save, std::wstring* path) {
    wchar_t buffer[MAX_PATH] = L"";
    if (save) {
        wcscpy(buffer, L"photo-with-text.png");
    }
    OPENFILENAMEW request = {};
    request.lStructSize = sizeof(request);
    request.hwndOwner = g_host.window;
    request.lpstrFile = buffer;
    request.nMaxFile = MAX_PATH;
    if (save) {
        request.lpstrFilter = L"PNG image (*.png)\0*.png\0";
        request.lpstrDefExt = L"png";
        request.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
        if (!GetSaveFileNameW(&request)) {
            return false;
        }
    } else {
        request.lpstrFilter = L"Pictures (*.png;*.jpg;*.bmp)\0*.png;*.jpg;*.jpeg;*.bmp\0";
        request.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
        if (!GetOpenFileNameW(&request)) {
            return false;
        }
    }
    *path = buffer;
    return true;
}

void SavePng() {
    std::wstring path;
    if (!AskPath(true, &path)) {
        return;
    }
    // What is saved is what the photo shows without an unconfirmed preview.
    RgbPhoto result = g_host.base;
    if (g_host.layer) {
        Placement placement;
        ComposeOnto(&result, g_host.layer.Get(), AnchorX(), AnchorY(), &placement);
    }
    std::string png;
    Status encoded = EncodePng(result.rgb.data(), result.width, result.height, 3, &png);
    Status saved = encoded.Ok() ? WriteFileReplacing(path, png) : encoded;
    if (saved.Ok()) {
        SetStatus(L"Saved " + path);
    } else {
        SetStatus(L"Could not save " + path + L": " + FromUtf8(saved.Message()));
    }
}

void LayOut() {
    RECT client;
    GetClientRect(g_host.window, &client);
    MoveWindow(g_host.addButton, 10, 8, 110, 28, TRUE);
    MoveWindow(g_host.saveButton, 130, 8, 110, 28, TRUE);
    MoveWindow(g_host.statusLine, 0, client.bottom - kStatusHeight, client.right, kStatusHeight, TRUE);
    // The photo fills the space between the buttons and the status line,
    // keeping its proportions.
    int areaW = client.right > kPanelRoom ? client.right - kPanelRoom : 0;
    int areaH = client.bottom - kToolbarHeight - kStatusHeight;
    int w = areaW;
    int h = g_host.base.width > 0 ? static_cast<int>(static_cast<long long>(w) * g_host.base.height / g_host.base.width)
                                  : 0;
    if (h > areaH) {
        h = areaH;
        w = g_host.base.height > 0
                ? static_cast<int>(static_cast<long long>(h) * g_host.base.width / g_host.base.height)
                : 0;
    }
    int x = (areaW - w) / 2;
    int y = kToolbarHeight + (areaH - h) / 2;
    g_host.photoArea = RECT{x, y, x + w, y + h};
}

void Paint(HDC dc) {
    RECT client;
    GetClientRect(g_host.window, &client);
    // Everything around the photo, then the photo, then the status line.
    UniqueGdiObject<HBRUSH> back(CreateSolidBrush(RGB(48, 48, 52)));
    RECT top = {0, 0, client.right, g_host.photoArea.top};
    RECT bottom = {0, g_host.photoArea.bottom, client.right, client.bottom - kStatusHeight};
    RECT left = {0, g_host.photoArea.top, g_host.photoArea.left, g_host.photoArea.bottom};
    RECT right = {g_host.photoArea.right, g_host.photoArea.top, client.right, g_host.photoArea.bottom};
    FillRect(dc, &top, back.Get());
    FillRect(dc, &bottom, back.Get());
    FillRect(dc, &left, back.Get());
    FillRect(dc, &right, back.Get());

    if (!g_host.dib.bits.empty()) {
        SetStretchBltMode(dc, HALFTONE);
        StretchDIBits(dc, g_host.photoArea.left, g_host.photoArea.top, g_host.photoArea.right - g_host.photoArea.left,
                      g_host.photoArea.bottom - g_host.photoArea.top, 0, 0, g_host.shown.width, g_host.shown.height,
                      g_host.dib.bits.data(), &g_host.dib.info, DIB_RGB_COLORS, SRCCOPY);
    }

}

// The status line's own painting: its text on a light strip. Uniscribe with
// font fallback draws any script the user's text quotes (plain DrawText keeps
// to the one face).
void PaintStatus(HWND hwnd, HDC dc) {
    RECT status;
    GetClientRect(hwnd, &status);
    UniqueGdiObject<HBRUSH> strip(CreateSolidBrush(RGB(230, 230, 232)));
    FillRect(dc, &status, strip.Get());
    HGDIOBJ oldFont = SelectObject(dc, g_host.uiFont);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(20, 20, 20));
    status.left += 10;
    int n = GetWindowTextLengthW(hwnd);
    std::wstring line(static_cast<size_t>(n > 0 ? n : 0) + 1, L'\0');
    line.resize(static_cast<size_t>(std::max(0, GetWindowTextW(hwnd, &line[0], n + 1))));
    SCRIPT_STRING_ANALYSIS analysis = nullptr;
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc, &tm);
    if (!line.empty() && SUCCEEDED(ScriptStringAnalyse(
                             dc, line.c_str(), static_cast<int>(line.size()), int(line.size()) * 3 / 2 + 16, -1,
                             SSA_GLYPHS | SSA_FALLBACK | SSA_LINK | SSA_CLIP, status.right - status.left - 10, nullptr,
                             nullptr, nullptr, nullptr, nullptr, &analysis))) {
        int y = status.top + (status.bottom - status.top - tm.tmHeight) / 2;
        ScriptStringOut(analysis, status.left, y, ETO_CLIPPED, &status, 0, 0, FALSE);
        ScriptStringFree(&analysis);
    }
    SelectObject(dc, oldFont);
}

LRESULT CALLBACK StatusWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            PaintStatus(hwnd, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Types `text` as real key input into whatever has the keyboard focus.
void TypeText(const std::wstring& text) {
    std::vector<INPUT> inputs;
    INPUT end = {};
    end.type = INPUT_KEYBOARD;
    end.ki.wVk = VK_END;
    inputs.push_back(end);
    end.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(end);
    for (wchar_t c : text) {
        INPUT down = {};
        down.type = INPUT_KEYBOARD;
        down.ki.wScan = c;
        down.ki.dwFlags = KEYEVENTF_UNICODE;
        INPUT up = down;
        up.ki.dwFlags |= KEYEVENTF_KEYUP;
        inputs.push_back(down);
        inputs.push_back(up);
    }
    if (!inputs.empty()) {
        SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    }
}

void ShootAndQuit() {
    RECT primary = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    Status saved = SaveScreenArea(primary, g_host.screenshotPath);
    if (!saved.Ok()) {
        MessageBoxW(g_host.window, (L"The screenshot could not be written: " + FromUtf8(saved.Message())).c_str(),
                    L"addtext-host", MB_ICONERROR);
    }
    DestroyWindow(g_host.window);
}

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: {
            g_host.window = window;
            g_host.uiFont =
                CreateFontW(-14, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Tahoma");
            g_host.addButton = CreateWindowExW(0, L"BUTTON", L"Add text", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0,
                                               0, 0, window, reinterpret_cast<HMENU>(kCmdAddText), nullptr, nullptr);
            g_host.saveButton =
                CreateWindowExW(0, L"BUTTON", L"Save as PNG", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0, 0, 0, window,
                                reinterpret_cast<HMENU>(kCmdSavePng), nullptr, nullptr);
            g_host.statusLine = CreateWindowExW(0, kStatusClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window,
                                                nullptr, nullptr, nullptr);
            SendMessageW(g_host.addButton, WM_SETFONT, reinterpret_cast<WPARAM>(g_host.uiFont), FALSE);
            SendMessageW(g_host.saveButton, WM_SETFONT, reinterpret_cast<WPARAM>(g_host.uiFont), FALSE);
            return 0;
        }
        case WM_SIZE:
            LayOut();
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case kCmdAddText:
                    OpenPanel();
                    return 0;
                case kCmdSavePng:
                    SavePng();
                    return 0;
                case kCmdOpenPhoto: {
                    std::wstring path;
                    RgbPhoto photo;
                    if (!AskPath(false, &path)) {
                        return 0;
                    }
                    Status loaded = LoadPhoto(path, &photo);
                    if (!loaded.Ok()) {
                        SetStatus(L"Cannot read the photo " + path + L": " + FromUtf8(loaded.Message()));
                        return 0;
                    }
                    g_host.base = photo;
                    g_host.layer.Reset();
                    g_host.preview.Reset();
                    LayOut();
                    Recompose();
                    return 0;
                }
                case kCmdUndo:
                    Undo();
                    return 0;
                case kCmdExit:
                    DestroyWindow(window);
                    return 0;
            }
            break;
        case WM_TIMER:
            KillTimer(window, wParam);
            if (wParam == kTimerType) {
                TypeText(g_host.typeText);
            } else if (wParam == kTimerShoot) {
                ShootAndQuit();
            }
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            Paint(dc);
            EndPaint(window, &ps);
            return 0;
        }
        case WM_DESTROY:
            // The plug-in goes first: its panel (if open) goes with it, without
            // a notification.
            CVelAddText::DeInstance();
            g_host.plugin = nullptr;
            g_host.preview.Reset();
            g_host.layer.Reset();
            g_host.undoLayer.Reset();
            g_host.application.Reset();
            DeleteObject(g_host.uiFont);
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HMENU MakeMenu() {
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, kCmdOpenPhoto, L"&Open photo...");
    AppendMenuW(file, MF_STRING, kCmdSavePng, L"&Save as PNG...");
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING, kCmdExit, L"E&xit");
    HMENU edit = CreatePopupMenu();
    AppendMenuW(edit, MF_STRING, kCmdUndo, L"&Undo\tCtrl+Z");
    HMENU text = CreatePopupMenu();
    AppendMenuW(text, MF_STRING, kCmdAddText, L"&Add text...");
    HMENU bar = CreateMenu();
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), L"&Edit");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(text), L"&Text");
    return bar;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    std::vector<std::wstring> given;
    int exitCode = 0;
    if (!ArgumentsOrUsage("addtext-host", kUsage, &given, &exitCode)) {
        return exitCode;
    }
    std::wstring photoPath;
    std::wstring seedText;
    for (ArgReader args(given); !args.Done();) {
        if (args.TakeValue(L"--screenshot", &g_host.screenshotPath) || args.TakeValue(L"--text", &seedText) ||
            args.TakeValue(L"--type", &g_host.typeText)) {
            continue;
        }
        photoPath = args.Take();
    }

    if (photoPath.empty()) {
        photoPath = ProgramFolder() + L"sample-photo.png";
        if (!LoadPhoto(photoPath, &g_host.base).Ok()) {
            g_host.base = MakeSamplePhoto(1024, 683);
        }
    } else {
        Status loaded = LoadPhoto(photoPath, &g_host.base);
        if (!loaded.Ok()) {
            MessageBoxW(nullptr, (L"Cannot read the photo " + photoPath + L": " + FromUtf8(loaded.Message())).c_str(),
                        L"addtext-host", MB_ICONERROR);
            return 1;
        }
    }

    WNDCLASSW wc = {};
    wc.lpfnWndProc = HostWindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = L"VatAddTextHost";
    RegisterClassW(&wc);
    WNDCLASSW statusClass = {};
    statusClass.lpfnWndProc = StatusWindowProc;
    statusClass.hInstance = instance;
    statusClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    statusClass.lpszClassName = kStatusClass;
    RegisterClassW(&statusClass);
    ACCEL keys[] = {{FVIRTKEY | FCONTROL, 'Z', kCmdUndo}};
    g_host.accelerators = CreateAcceleratorTableW(keys, 1);

    // The window fits the photo (scaled down when large).
    int w = g_host.base.width;
    int h = g_host.base.height;
    if (w > kMaxPhotoWidth) {
        h = h * kMaxPhotoWidth / w;
        w = kMaxPhotoWidth;
    }
    if (h > kMaxPhotoHeight) {
        w = w * kMaxPhotoHeight / h;
        h = kMaxPhotoHeight;
    }
    RECT frame = {0, 0, w + kPanelRoom, h + kToolbarHeight + kStatusHeight};
    const DWORD style = WS_OVERLAPPEDWINDOW;
    AdjustWindowRect(&frame, style, TRUE);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"Photo - addtext-host", style, 40, 40, frame.right - frame.left,
                                  frame.bottom - frame.top, nullptr, MakeMenu(), instance, nullptr);
    if (!window) {
        return 1;
    }

    // The framework's application object first, then the plug-in (which
    // reads its skin resources when it is made).
    g_host.application.Reset(QelStandinCreateApplication(window));
    g_host.plugin = CVelAddText::Instance();
    if (!g_host.plugin) {
        MessageBoxW(window, L"The add-text plug-in could not be started.", L"addtext-host", MB_ICONERROR);
    } else {
        g_host.plugin->SetApplication(g_host.application.Get());
        g_host.plugin->AddListener(&OnTextNotify, nullptr);
    }
    if (!seedText.empty()) {
        SeedConfirmed(seedText);
    }
    SetStatus(L"Click \"Add text\" to put a text on the photo.");
    LayOut();
    Recompose();
    ShowWindow(window, show);
    UpdateWindow(window);

    if (!g_host.screenshotPath.empty()) {
        PostMessageW(window, WM_COMMAND, kCmdAddText, 0);
        SetTimer(window, kTimerType, 800, nullptr);
        SetTimer(window, kTimerShoot, 2000, nullptr);
    }

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // The host's keys act in its own window only: Ctrl+Z in the panel's
        // text undoes typing there.
        if (g_host.accelerators && msg.hwnd && GetAncestor(msg.hwnd, GA_ROOT) == g_host.window &&
            TranslateAcceleratorW(g_host.window, g_host.accelerators, &msg)) {
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (g_host.accelerators) {
        DestroyAcceleratorTable(g_host.accelerators);
    }
    return static_cast<int>(msg.wParam);
}
