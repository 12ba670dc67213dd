// Parts of a skinned surface: labels, titles, the title spot, buttons, the
// close button and plain panels. Each is a real child window of the surface's
// window. Labels, titles, spots and panels are windows of the framework's
// own class and paint themselves over the surface's background; buttons are
// system BUTTON controls drawn by the framework (owner-drawn) whose
// notifications reach the surface window, which turns them into events.
#include "standins/qel/Ui.h"

#include "platform/fwcalls.h"

#include <windowsx.h>

#include <algorithm>
#include <new>
#include <set>
#include <vector>

#include "standins/qel/standin_api.h"

// Window property through which a window procedure finds its Part. It holds a plain pointer and no
// reference, so it has to be removed before the part's memory goes.
const wchar_t kPropPart[] = L"QelStandin.Part";
const wchar_t kPropSurface[] = L"QelStandin.Surface";

namespace {

// Property that keeps the window procedure a subclass replaced; CallOriginalProc and
// RestoreOriginalProc read it back.
const wchar_t kPropOldProc[] = L"QelStandin.OldProc";
const wchar_t kPartClass[] = L"QelStandinPart";

const COLORREF kDefaultText = RGB(0x20, 0x28, 0x33);
const COLORREF kDefaultFace = RGB(0xFF, 0xFF, 0xFF);
const COLORREF kDefaultEdge = RGB(0xAA, 0xB4, 0xC3);
// The edge of a focused button: the colour that a focused field's frame has.
const COLORREF kFocusEdge = RGB(0x3B, 0x78, 0xD8);

std::set<const void*>& LiveParts() {
    static std::set<const void*> parts;
    return parts;
}

// Weighted mix per channel in integers, rounded down; percentB is meant to lie in 0..100.
// Blend(32, 240, 55) on one channel gives (32 * 45 + 240 * 55) / 100 = 146.
COLORREF Blend(COLORREF a, COLORREF b, int percentB) {
    int pa = 100 - percentB;
    return RGB((GetRValue(a) * pa + GetRValue(b) * percentB) / 100, (GetGValue(a) * pa + GetGValue(b) * percentB) / 100,
               (GetBValue(a) * pa + GetBValue(b) * percentB) / 100);
}

COLORREF ColorOr(const SkinColor& c, COLORREF fallback) { return c.set ? c.value : fallback; }

// Filled and outlined rectangle with rounded corners (either may be absent).
void DrawBox(HDC hdc, const RECT& rc, const SkinColor& face, const SkinColor& edge, int radius) {
    if (!face.set && !edge.set) {
        return;
    }
    // Only the brush and pen made here are ours; stock objects are not.
    UniqueGdiObject<HBRUSH> ownBrush(face.set ? CreateSolidBrush(face.value) : nullptr);
    UniqueGdiObject<HPEN> ownPen(edge.set ? CreatePen(PS_SOLID, 1, edge.value) : nullptr);
    // An unset face or edge selects a null stock object, because GDI would otherwise fill or
    // outline with whatever the context had selected.
    HBRUSH brush = face.set ? ownBrush.Get() : static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    HPEN pen = edge.set ? ownPen.Get() : static_cast<HPEN>(GetStockObject(NULL_PEN));
    HGDIOBJ oldBrush = SelectObject(hdc, brush);
    HGDIOBJ oldPen = SelectObject(hdc, pen);
    // Without an outline GDI leaves the right and bottom pixel out.
    int grow = edge.set ? 0 : 1;
    if (radius > 0) {
        // RoundRect takes the width and height of the corner ellipse, hence twice the radius.
        RoundRect(hdc, rc.left, rc.top, rc.right + grow, rc.bottom + grow, radius * 2, radius * 2);
    } else {
        Rectangle(hdc, rc.left, rc.top, rc.right + grow, rc.bottom + grow);
    }
    // The old objects go back in before ownBrush and ownPen are destroyed at the end of the scope;
    // GDI does not properly delete an object still selected into a context.
    SelectObject(hdc, oldBrush);
    SelectObject(hdc, oldPen);
}

// "left" is tested explicitly because the fallback may be DT_CENTER, as it is for buttons and
// panels. Any other string, the empty one included, gives the fallback.
UINT AlignFlags(const std::string& align, UINT fallback) {
    if (align == "center") return DT_CENTER;
    if (align == "right") return DT_RIGHT;
    if (align == "left") return DT_LEFT;
    return fallback;
}

// `pad` is four margins stored in a RECT, not a rectangle: {0, 0, 100, 40} with margins {8, 4, 8,
// 4} gives {8, 4, 92, 36}. Nothing is clamped, so margins wider than the box turn it inside out.
RECT Inset(const RECT& rc, const RECT& pad) {
    return RECT{rc.left + pad.left, rc.top + pad.top, rc.right - pad.right, rc.bottom - pad.bottom};
}

// The little "add text" mark of the title spot: a rounded frame with a T.
void DrawSpotGlyph(HDC hdc, const RECT& rc, COLORREF color) {
    int size = rc.right - rc.left < rc.bottom - rc.top ? rc.right - rc.left : rc.bottom - rc.top;
    if (size < 6) {
        return;
    }
    // The mark is a square with the shorter side of the box, centered along the longer one.
    int x = rc.left + (rc.right - rc.left - size) / 2;
    int y = rc.top + (rc.bottom - rc.top - size) / 2;
    UniqueGdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, color));
    HGDIOBJ oldPen = SelectObject(hdc, pen.Get());
    HGDIOBJ oldBrush = SelectObject(hdc, GetStockObject(NULL_BRUSH));
    RoundRect(hdc, x, y, x + size, y + size, 5, 5);
    SelectObject(hdc, oldBrush);
    SelectObject(hdc, oldPen);
    pen.Reset();
    UniqueGdiObject<HBRUSH> brush(CreateSolidBrush(color));
    // The strokes are an eighth of the square but at least 2 pixels. For size 24 at (0, 0), bar is
    // 3, the top stroke spans x 6..18 and y 6..9, and the stem x 11..14 and y 6..18.
    int bar = size / 8 > 1 ? size / 8 : 2;
    RECT top = {x + size / 4, y + size / 4, x + size - size / 4, y + size / 4 + bar};
    RECT stem = {x + size / 2 - bar / 2, y + size / 4, x + size / 2 - bar / 2 + bar, y + size - size / 4};
    FillRect(hdc, &top, brush.Get());
    FillRect(hdc, &stem, brush.Get());
}

// The keyboard's mark on a focused button: a ring in the caption's colour
// `inset` pixels inside its rectangle, which shows on any face the skin gives.
void DrawFocusRing(HDC hdc, const RECT& rc, int inset, int radius, COLORREF color) {
    RECT ring = rc;
    InflateRect(&ring, -inset, -inset);
    SkinColor edge;
    edge.set = true;
    edge.value = color;
    DrawBox(hdc, ring, SkinColor(), edge, radius > inset ? radius - inset : 0);
}

void DrawCross(HDC hdc, const RECT& rc, COLORREF color) {
    // The cross takes two fifths of the shorter side: a 30 x 30 box gives size 12 around (15, 15),
    // so the first stroke runs from (9, 9) to (21, 21).
    int size = (rc.right - rc.left < rc.bottom - rc.top ? rc.right - rc.left : rc.bottom - rc.top) * 2 / 5;
    int cx = (rc.left + rc.right) / 2;
    int cy = (rc.top + rc.bottom) / 2;
    UniqueGdiObject<HPEN> pen(CreatePen(PS_SOLID, 2, color));
    HGDIOBJ old = SelectObject(hdc, pen.Get());
    MoveToEx(hdc, cx - size / 2, cy - size / 2, nullptr);
    // LineTo leaves its end point out, so the target lies one pixel further along the diagonal.
    LineTo(hdc, cx + size / 2 + 1, cy + size / 2 + 1);
    MoveToEx(hdc, cx + size / 2, cy - size / 2, nullptr);
    LineTo(hdc, cx - size / 2 - 1, cy + size / 2 + 1);
    SelectObject(hdc, old);
}

// Paints through an off-screen bitmap so that a part never flickers.
template <class Fn>
void PaintBuffered(HWND hwnd, Fn paint) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    {
        // The bitmap goes before the context it was made for.
        UniqueMemoryDC mem(CreateCompatibleDC(hdc));
        // The bitmap is made from the window's context, not from `mem`: a new memory context holds
        // a monochrome bitmap, and one compatible with it would lose the colors. An empty client
        // area still asks for 1 x 1.
        UniqueGdiObject<HBITMAP> bitmap(mem ? CreateCompatibleBitmap(hdc, client.right > 0 ? client.right : 1,
                                                                     client.bottom > 0 ? client.bottom : 1)
                                            : nullptr);
        if (mem && bitmap) {
            HGDIOBJ old = SelectObject(mem.Get(), bitmap.Get());
            paint(mem.Get(), client);
            BitBlt(hdc, 0, 0, client.right, client.bottom, mem.Get(), 0, 0, SRCCOPY);
            // Takes the bitmap out of the context again so that it can be deleted when the scope
            // ends.
            SelectObject(mem.Get(), old);
        } else {
            // Without memory for the bitmap the part is painted straight to the window, which may
            // flicker but still shows it.
            paint(hdc, client);
        }
    }
    EndPaint(hwnd, &ps);
}

// Runs the windows of kPartClass. WM_NCCREATE ties the window to the Part that CreateControl
// passed as creation parameter, and WM_NCDESTROY unties it; outside that span, or once
// DestroyControl has removed the property, messages get default handling.
LRESULT CALLBACK PartWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        SetPropW(hwnd, kPropPart, static_cast<HANDLE>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    }
    Part* part = Part::FromWindow(hwnd);
    if (!part) {
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    if (ForwardDialogKey(hwnd, msg, wp, lp)) {
        return 0;
    }
    // A handler or hook run below may drop the last other reference to the part; this one keeps it
    // alive until the Release at the end.
    part->AddRef();
    LRESULT result = 0;
    try {
        switch (msg) {
            case WM_ERASEBKGND:
                // Claims the background as erased, since WM_PAINT covers the whole client area
                // with the backdrop first. Erasing here would bring back the flicker.
                result = 1;
                break;
            case WM_PAINT:
                PaintBuffered(hwnd, [part](HDC hdc, const RECT& client) {
                    part->PaintBackdrop(hdc);
                    part->Paint(hdc, client);
                });
                break;
            case WM_ENABLE:
                InvalidateRect(hwnd, nullptr, FALSE);
                break;
            default:
                if (!part->HandleMessage(hwnd, msg, wp, lp, &result)) {
                    result = DefWindowProcW(hwnd, msg, wp, lp);
                }
                break;
        }
    } catch (...) {
        // Nothing may unwind through the system's dispatch.
    }
    // Reached with the property still set when the window goes by another way than DestroyControl,
    // for instance together with its parent. Clearing m_hwnd keeps the part from using a dead
    // handle later.
    if (msg == WM_NCDESTROY) {
        RemovePropW(hwnd, kPropPart);
        if (part->m_hwnd == hwnd) {
            part->m_hwnd = nullptr;
        }
    }
    part->Release();
    return result;
}

// Buttons: system controls with the framework's pointer hooks and key
// forwarding in front of them.
LRESULT CALLBACK PartSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Part* part = Part::FromWindow(hwnd);
    if (!part) {
        return CallOriginalProc(hwnd, msg, wp, lp);
    }
    // A focused button acts on Enter as on Space, and Tab moves on round the
    // surface (Alt+Enter still goes to the top-level window).
    bool button = part->m_type == PartType::Button || part->m_type == PartType::Close;
    // GetKeyState is negative while a key is down, so >= 0 means Alt is up. The click is sent as
    // the WM_COMMAND the system control would send, so keyboard and mouse take the same route
    // through the parent.
    if (button && msg == WM_KEYDOWN && wp == VK_RETURN && GetKeyState(VK_MENU) >= 0) {
        SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED),
                     reinterpret_cast<LPARAM>(hwnd));
        return 0;
    }
    if (button && msg == WM_KEYDOWN && wp == VK_TAB) {
        // Moving the focus sends messages that can run foreign code, so the part is held
        // meanwhile.
        part->AddRef();
        if (part->m_root) {
            part->m_root->MoveTabFocus(part, GetKeyState(VK_SHIFT) < 0);
        }
        part->Release();
        return 0;
    }
    // Swallows the character message that follows the Tab key press already dealt with above.
    if (button && msg == WM_CHAR && wp == L'\t') {
        return 0;
    }
    if (ForwardDialogKey(hwnd, msg, wp, lp)) {
        return 0;
    }
    part->AddRef();
    LRESULT result = 0;
    bool handled = false;
    try {
        // The part sees the message before the system control does. If it throws, `handled` stays
        // false and the control still gets the message.
        handled = part->HandleMessage(hwnd, msg, wp, lp, &result);
    } catch (...) {}
    if (!handled) {
        result = CallOriginalProc(hwnd, msg, wp, lp);
    }
    // This cleanup has to follow CallOriginalProc, which needs kPropOldProc to pass WM_NCDESTROY
    // on to the system control.
    if (msg == WM_NCDESTROY) {
        RemovePropW(hwnd, kPropPart);
        RemovePropW(hwnd, kPropOldProc);
        if (part->m_hwnd == hwnd) {
            part->m_hwnd = nullptr;
        }
    }
    part->Release();
    return result;
}

// Unregisters the framework's window classes when the DLL goes, so that a
// later load registers them with its own procedures.
struct ClassRegistry {
    std::vector<const wchar_t*> names;
    ~ClassRegistry() {
        for (const wchar_t* name : names) {
            UnregisterClassW(name, FrameworkModule());
        }
    }
};

ClassRegistry& Classes() {
    static ClassRegistry registry;
    return registry;
}

bool RegisterPartClass() {
    // Turns true only on success, so a failed registration is tried again with the next part.
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc = {};
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = PartWindowProc;
        wc.hInstance = FrameworkModule();
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.lpszClassName = kPartClass;
        registered = RegisterFrameworkClass(wc);
    }
    return registered;
}

// A type name not listed here becomes a label.
PartType TypeOf(const std::string& type) {
    if (type == "title") return PartType::Title;
    if (type == "spot") return PartType::Spot;
    if (type == "button") return PartType::Button;
    if (type == "close") return PartType::Close;
    if (type == "panel") return PartType::Panel;
    if (type == "editor") return PartType::Editor;
    return PartType::Label;
}

}  // namespace

Part* NewEditorPart(const SkinPart& def, Root* root);  // Editor.cpp

// Gives code outside this unnamed namespace the same buffered painting that PartWindowProc uses:
// backdrop first, then the part itself.
void PaintPartBuffered(HWND hwnd, Part* part) {
    PaintBuffered(hwnd, [part](HDC hdc, const RECT& client) {
        part->PaintBackdrop(hdc);
        part->Paint(hdc, client);
    });
}

// The registry keeps the name pointer, not a copy, so wc.lpszClassName must be a string that lasts
// until the module unloads, such as a constant.
bool RegisterFrameworkClass(const WNDCLASSW& wc) {
    if (!RegisterClassW(&wc)) {
        return false;
    }
    try {
        Classes().names.push_back(wc.lpszClassName);
    } catch (...) {}
    return true;
}

HINSTANCE FrameworkModule() {
    static HMODULE module = nullptr;
    if (!module) {
        // Looks the module up by an address inside it, which finds the DLL holding this code
        // rather than the program's executable. The reference count stays unchanged; otherwise the
        // lookup itself would keep the DLL loaded.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&FrameworkModule), &module);
    }
    return module;
}

void SubclassWithProp(HWND hwnd, WNDPROC proc) {
    WNDPROC old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
    // The old procedure is stored before the new one is installed, because the new one relies on
    // CallOriginalProc finding it. Calling this twice for one window would overwrite the stored
    // value with the first subclass.
    SetPropW(hwnd, kPropOldProc, reinterpret_cast<HANDLE>(old));
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
}

LRESULT CallOriginalProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    WNDPROC old = reinterpret_cast<WNDPROC>(GetPropW(hwnd, kPropOldProc));
    // Goes through CallWindowProcW because the stored value may be a special handle for
    // ANSI/Unicode conversion instead of a plain function address.
    return old ? CallWindowProcW(old, hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

void RestoreOriginalProc(HWND hwnd, WNDPROC proc) {
    WNDPROC old = reinterpret_cast<WNDPROC>(GetPropW(hwnd, kPropOldProc));
    // Restores only while `proc` is still the window's current procedure. If someone subclassed on
    // top, writing the old value would cut them out of the chain; the property then stays, so
    // CallOriginalProc keeps working for calls that come down through them.
    if (old && reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)) == proc) {
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        RemovePropW(hwnd, kPropOldProc);
    }
}

// Sends Enter and Escape to the top-level window, where the dialog logic can act on them. True
// means the message is used up and the caller must not pass it on.
bool ForwardDialogKey(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if ((msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) && (wp == VK_RETURN || wp == VK_ESCAPE)) {
        HWND top = GetAncestor(hwnd, GA_ROOT);
        // A window that is its own root would otherwise send the key to itself without end.
        if (top && top != hwnd) {
            SendMessageW(top, msg, wp, lp);
        }
        return true;
    }
    // The characters of those keys would type a line break or beep.
    if ((msg == WM_CHAR || msg == WM_SYSCHAR) && (wp == L'\r' || wp == 0x1B)) {
        return true;
    }
    return false;
}

// Each attribute is settled on its own: the wanted value, then the fallback's, then Tahoma, 12,
// not bold. Size counts as unset at 0 or below, bold when negative, so a wanted bold of 0 does
// override a bold fallback. The cache owns the fonts it creates, so callers must not delete the
// result.
HFONT FontCache::Get(const SkinFont& wanted, const SkinFont& fallback) {
    std::wstring face = !wanted.face.empty() ? wanted.face : !fallback.face.empty() ? fallback.face : L"Tahoma";
    int size = wanted.size > 0 ? wanted.size : fallback.size > 0 ? fallback.size : 12;
    int bold = wanted.bold >= 0 ? wanted.bold : fallback.bold >= 0 ? fallback.bold : 0;
    // The key is built from the settled values, for example "Tahoma|12|r", so different requests
    // that come to the same font share one handle.
    std::wstring key = face + L"|" + std::to_wstring(size) + (bold ? L"|b" : L"|r");
    auto it = m_fonts.find(key);
    if (it != m_fonts.end()) {
        return it->second.Get();
    }
    // A negative height asks for the character height without internal leading; a positive one
    // would mean the cell height and give smaller letters.
    HFONT font = CreateFontW(-size, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS,
                             face.c_str());
    if (!font) {
        // The stock font is not put in the cache, so the next call tries to create the real one
        // again.
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }
    m_fonts[key].Reset(font);
    return font;
}

// Answers the placement request by writing the part's offset into `data`, which must point to a
// POINT. Any other method, or a null `data`, gives 0.
intptr_t OffsetView::Inter(int iface, int method, intptr_t, void* data) {
    if (FwMethodKey(iface, method) != kFwPlacementOffset || !data || !m_part) {
        return 0;
    }
    *static_cast<POINT*>(data) = m_part->OffsetInSurface();
    return 1;
}

Part::Part(const SkinPart& def, Root* root)
    : QelObject(kStandinKindPart),
      m_name(def.name),
      m_type(TypeOf(def.type)),
      m_def(def),
      m_rect(def.rect),
      m_text(def.text),
      m_root(root),
      m_offset(this) {
    // From here until the destructor, IsLive accepts this address; the exported functions test it
    // before they touch a handle.
    LiveParts().insert(this);
}

Part::~Part() {
    DestroyControl();
    ForgetGlobalValue(this);
    LiveParts().erase(this);
}

Part* Part::FromWindow(HWND hwnd) { return hwnd ? static_cast<Part*>(GetPropW(hwnd, kPropPart)) : nullptr; }

bool Part::IsLive(const void* candidate) { return candidate && LiveParts().count(candidate) != 0; }

// Makes only the object; its window comes later from CreateControl. Null when a plain part cannot
// be allocated.
Part* Part::Create(const SkinPart& def, Root* root) {
    if (def.type == "editor") {
        return NewEditorPart(def, root);
    }
    return new (std::nothrow) Part(def, root);
}

bool Part::CreateControl(HWND parent, const RECT& rc) {
    DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    if (!m_def.enabled) {
        style |= WS_DISABLED;
    }
    int id = 0;
    if (m_root) {
        // The id follows the number of parts the root holds at this moment: with 3 in the list it
        // is 1003.
        id = 1000 + static_cast<int>(m_root->m_parts.size());
    }
    if (m_type == PartType::Button || m_type == PartType::Close) {
        m_hwnd = CreateWindowExW(0, L"BUTTON", m_text.c_str(), style | WS_TABSTOP | BS_OWNERDRAW, rc.left, rc.top,
                                 rc.right - rc.left, rc.bottom - rc.top, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), FrameworkModule(), nullptr);
        if (!m_hwnd) {
            return false;
        }
        // The property comes before the subclass, so that PartSubclassProc can find its part from
        // the first message it gets. A system control cannot do this in WM_NCCREATE, as kPartClass
        // windows do.
        SetPropW(m_hwnd, kPropPart, this);
        SubclassWithProp(m_hwnd, PartSubclassProc);
        SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(Font()), FALSE);
        return true;
    }
    if (!RegisterPartClass()) {
        return false;
    }
    m_hwnd =
        CreateWindowExW(0, kPartClass, m_text.c_str(), style, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                        parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), FrameworkModule(), this);
    return m_hwnd != nullptr;
}

// Detaches before destroying. DestroyWindow sends messages, and this also runs from the destructor
// with the reference count at 0: a window procedure that still found the part would raise it to 1,
// drop it to 0 and delete the part a second time.
void Part::DestroyControl() {
    if (!m_hwnd) {
        return;
    }
    HWND hwnd = m_hwnd;
    m_hwnd = nullptr;
    RemovePropW(hwnd, kPropPart);
    // Does nothing for windows of kPartClass, which have no stored procedure.
    RestoreOriginalProc(hwnd, PartSubclassProc);
    DestroyWindow(hwnd);
}

bool Part::TakeTabFocus(bool) {
    if ((m_type != PartType::Button && m_type != PartType::Close) || !m_hwnd || !IsWindowVisible(m_hwnd) ||
        !IsWindowEnabled(m_hwnd)) {
        return false;
    }
    SetFocus(m_hwnd);
    return true;
}

// Tries the other parts in reading order, top to bottom and then left to right, until one takes
// the focus. False when `from` is not in the list or no other part accepts.
bool Root::MoveTabFocus(Part* from, bool backwards) {
    std::vector<Part*> order(m_parts.begin(), m_parts.end());
    std::stable_sort(order.begin(), order.end(), [](const Part* a, const Part* b) {
        return a->m_rect.top != b->m_rect.top ? a->m_rect.top < b->m_rect.top : a->m_rect.left < b->m_rect.left;
    });
    size_t n = order.size();
    size_t at = 0;
    while (at < n && order[at] != from) {
        ++at;
    }
    if (at == n) {
        return false;
    }
    for (size_t step = 1; step < n; ++step) {
        // Adding n before subtracting keeps the unsigned value from wrapping below zero. With n =
        // 4 and at = 1, going backwards visits 0, 3, 2; the loop stops short of step n, which
        // would be `from` itself.
        Part* next = order[backwards ? (at + n - step) % n : (at + step) % n];
        if (next->TakeTabFocus(backwards)) {
            return true;
        }
    }
    return false;
}

HWND Part::SurfaceWindow() const { return m_root ? m_root->m_window : nullptr; }

HFONT Part::Font() const {
    if (!m_root) {
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }
    return m_root->m_fonts.Get(m_def.font, m_root->m_doc.font);
}

// Asks the real window where it is, and uses the laid-out rectangle as long as there is no control
// or no surface window.
POINT Part::OffsetInSurface() const {
    POINT pt = {m_rect.left, m_rect.top};
    HWND surface = SurfaceWindow();
    if (m_hwnd && surface) {
        pt = POINT{0, 0};
        MapWindowPoints(m_hwnd, surface, &pt, 1);
    }
    return pt;
}

// Draws the piece of the surface background that lies under this part, so that rounded corners and
// unfilled areas look transparent although the child window is opaque.
void Part::PaintBackdrop(HDC hdc) {
    if (!m_root) {
        return;
    }
    RECT client = {0, 0, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top};
    if (m_hwnd) {
        GetClientRect(m_hwnd, &client);
    }
    m_root->PaintBackground(hdc, OffsetInSurface(), client);
}

void Part::Paint(HDC hdc, const RECT& client) {
    bool enabled = !m_hwnd || IsWindowEnabled(m_hwnd);
    COLORREF text = ColorOr(m_def.color, kDefaultText);
    if (!enabled) {
        // Disabled text fades 55% toward the face, so it keeps some contrast whatever the skin's
        // colors.
        text = Blend(text, ColorOr(m_def.face, RGB(0xF0, 0xF0, 0xF0)), 55);
    }
    DrawBox(hdc, client, m_def.face, m_def.edge, m_def.radius);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, text);
    HGDIOBJ oldFont = SelectObject(hdc, Font());
    RECT box = Inset(client, m_def.padding);
    switch (m_type) {
        case PartType::Title: {
            std::wstring caption = m_text;
            HWND surface = SurfaceWindow();
            // A title without text of its own shows the surface window's caption, read afresh at
            // each painting.
            if (caption.empty() && surface) {
                int n = GetWindowTextLengthW(surface);
                // GetWindowTextW writes a terminating null, hence the extra place; the second
                // resize cuts the string to what was really copied.
                caption.resize(static_cast<size_t>(n > 0 ? n : 0) + 1);
                int got = GetWindowTextW(surface, &caption[0], n + 1);
                caption.resize(static_cast<size_t>(got > 0 ? got : 0));
            }
            DrawTextW(hdc, caption.c_str(), -1, &box,
                      AlignFlags(m_def.align, DT_LEFT) | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
            break;
        }
        case PartType::Label:
            DrawTextW(hdc, m_text.c_str(), -1, &box, AlignFlags(m_def.align, DT_LEFT) | DT_WORDBREAK | DT_NOPREFIX);
            break;
        case PartType::Spot:
            DrawSpotGlyph(hdc, box, text);
            break;
        case PartType::Panel:
            if (!m_text.empty()) {
                DrawTextW(hdc, m_text.c_str(), -1, &box,
                          AlignFlags(m_def.align, DT_CENTER) | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            }
            break;
        // Buttons do not get their looks here; DrawItem draws them.
        default:
            break;
    }
    SelectObject(hdc, oldFont);
}

void Part::DrawItem(const DRAWITEMSTRUCT* item) {
    if (!item || item->CtlType != ODT_BUTTON) {
        return;
    }
    HDC hdc = item->hDC;
    RECT rc = item->rcItem;
    bool pressed = (item->itemState & ODS_SELECTED) != 0;
    bool disabled = (item->itemState & ODS_DISABLED) != 0;
    bool focused = (item->itemState & ODS_FOCUS) != 0;
    PaintBackdrop(hdc);

    COLORREF text = ColorOr(m_def.color, kDefaultText);
    if (m_type == PartType::Close) {
        const int radius = m_def.radius > 0 ? m_def.radius : 3;
        if (pressed || (focused && !disabled)) {
            SkinColor shade;
            shade.set = true;
            shade.value = ColorOr(m_def.face, RGB(0x80, 0x80, 0x80));
            if (pressed) {
                shade.value = Blend(shade.value, RGB(0, 0, 0), 20);
            }
            DrawBox(hdc, rc, shade, SkinColor(), radius);
        }
        if (focused && !disabled) {
            DrawFocusRing(hdc, rc, 1, radius, text);
        }
        DrawCross(hdc, rc, disabled ? Blend(text, RGB(0x80, 0x80, 0x80), 50) : text);
        return;
    }

    SkinColor face;
    face.set = true;
    face.value = ColorOr(m_def.face, kDefaultFace);
    SkinColor edge;
    edge.set = true;
    edge.value = ColorOr(m_def.edge, kDefaultEdge);
    if (disabled) {
        COLORREF under = RGB(0xF4, 0xF6, 0xF9);
        if (m_root && m_root->m_doc.background.set) {
            under = m_root->m_doc.background.value;
        }
        face.value = Blend(face.value, under, 55);
        edge.value = Blend(edge.value, under, 55);
        text = Blend(text, face.value, 50);
    } else if (pressed) {
        face.value = Blend(face.value, RGB(0, 0, 0), 12);
    }
    const bool ring = focused && !disabled;
    if (ring) {
        edge.value = kFocusEdge;
    }
    DrawBox(hdc, rc, face, edge, m_def.radius);
    if (ring) {
        // The edge twice as wide, and the ring inside it.
        DrawFocusRing(hdc, rc, 1, m_def.radius, kFocusEdge);
        DrawFocusRing(hdc, rc, 3, m_def.radius, text);
    }
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, text);
    HGDIOBJ oldFont = SelectObject(hdc, Font());
    RECT box = Inset(rc, m_def.padding);
    if (pressed) {
        OffsetRect(&box, 0, 1);
    }
    DrawTextW(hdc, m_text.c_str(), -1, &box,
              AlignFlags(m_def.align, DT_CENTER) | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(hdc, oldFont);
}

void Part::OnCommand(WORD code) {
    // A fast second click on an owner-drawn button arrives as BN_DOUBLECLICKED, so it counts as a
    // click too; otherwise quick repeated clicks would lose every other one.
    if ((m_type == PartType::Button || m_type == PartType::Close) && (code == BN_CLICKED || code == BN_DOUBLECLICKED)) {
        SendEvent(kQelEventClick, nullptr);
    }
}

void Part::SendButtonEvents(HWND hwnd, UINT msg) {
    if ((m_type != PartType::Button && m_type != PartType::Close) || m_hwnd != hwnd) {
        return;
    }
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            SendEvent(kStandinEventPress, nullptr);
            break;
        case WM_LBUTTONUP:
            SendEvent(kStandinEventRelease, nullptr);
            break;
        case WM_MOUSEMOVE:
            if (!m_hovered) {
                // Set before the event goes out, so that moves arriving while the handler runs do
                // not report the hover again.
                m_hovered = true;
                TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, hwnd, 0};
                // Windows sends WM_MOUSELEAVE only on request and once per request, so tracking is
                // asked for anew at each entry.
                TrackMouseEvent(&track);
                SendEvent(kStandinEventHover, nullptr);
            }
            break;
        case WM_MOUSELEAVE:
            if (m_hovered) {
                m_hovered = false;
                SendEvent(kStandinEventLeave, nullptr);
            }
            break;
        default:
            break;
    }
}

// True tells the window procedure to skip default handling. The pointer cases return false even
// after reporting, so that a system button still captures the mouse and produces its click.
bool Part::HandleMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT*) {
    SendButtonEvents(hwnd, msg);
    if (!IsWindow(hwnd)) {
        return true;  // a handler closed the window
    }
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            // The second press of a double click arrives as WM_LBUTTONDBLCLK in place of
            // WM_LBUTTONDOWN, so both count as a press.
            ReportPointer(kQelMousePress, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            // A double click on a panel is its dismiss gesture.
            if (msg == WM_LBUTTONDBLCLK && m_type == PartType::Panel && m_hwnd == hwnd) {
                SendEvent(kQelEventPanelClose, nullptr);
            }
            return false;
        case WM_MOUSEMOVE:
            ReportPointer(kQelMouseMove, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            return false;
        case WM_LBUTTONUP:
            ReportPointer(kQelMouseRelease, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            return false;
        case WM_CAPTURECHANGED:
            // lParam names the window that gains the capture; when it is this same window nothing
            // was lost.
            if (DragPartOf(SurfaceWindow()) == this && reinterpret_cast<HWND>(lp) != hwnd) {
                POINT pt;
                // This message carries no coordinates, so the current cursor position stands in
                // for them.
                GetCursorPos(&pt);
                ScreenToClient(hwnd, &pt);
                ReportPointer(kQelMouseCaptureLost, pt);
            }
            return false;
        default:
            (void)wp;
            return false;
    }
}

int Part::SendEvent(int event, void* data) {
    if (!m_proc) {
        return 0;
    }
    // The handler may release the part. After the Release below the object can be gone, so the
    // result waits in a local and no member is read again.
    AddRef();
    int result = m_proc(this, event, data, m_procContext);
    Release();
    return result;
}

void Part::ReportPointer(int code, POINT point) {
    if (!m_hook) {
        return;
    }
    AddRef();
    // The coordinates live on the stack, so the hook can use them only during the call.
    int32_t xy[2] = {point.x, point.y};
    m_hook(this, code, xy, m_hookContext);
    Release();
}

void Part::Layout(SIZE skinSize, SIZE size) {
    // Starts from the skin's original rectangle instead of the current one, so that repeated
    // resizing does not pile up rounding or drift.
    RECT r = AnchoredRect(m_def.rect, m_def.anchor, skinSize, size);
    m_rect = r;
    if (m_hwnd) {
        SetWindowPos(m_hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

intptr_t Part::Inter(int iface, int method, intptr_t value, void* data) {
    try {
        const int key = FwMethodKey(iface, method);
        if (key == kFwControlSetMouseHook) {
            // The drag's pointer messages go to the hook of the part that
            // global value 1 names: without its hook nothing would end that
            // drag. A caller ends the drag before it removes the hook. The
            // hook is removed all the same, since its context may go next.
            if (!value && QelStandinGetGValue(kFwGlobalDragPart) == this) {
                ReportViolation("Qel0Inter", this, "pointer hook removed while global value 1 names the part");
            }
            m_hook = reinterpret_cast<MouseHookProc>(value);
            m_hookContext = value ? data : nullptr;
            return 1;
        }
        if (key == kFwControlEnable) {
            if (m_hwnd) {
                EnableWindow(m_hwnd, value != 0);
                InvalidateRect(m_hwnd, nullptr, FALSE);
            }
            m_def.enabled = value != 0;
            return 1;
        }
        if (key == kFwControlPlacement) {
            return reinterpret_cast<intptr_t>(&m_offset);
        }
        if (key == kFwControlDragMoved || key == kFwControlDragEnded) {
            m_signals[method]++;
            return 1;
        }
        if (key == kFwTextGet) {
            return CopyTextOut(m_text, static_cast<int>(value), static_cast<wchar_t*>(data));
        }
        if (key == kFwTextSet) {
            m_text = data ? static_cast<const wchar_t*>(data) : L"";
            if (m_hwnd) {
                if (m_type == PartType::Button || m_type == PartType::Close) {
                    SetWindowTextW(m_hwnd, m_text.c_str());
                }
                InvalidateRect(m_hwnd, nullptr, FALSE);
            }
            return 1;
        }
    } catch (...) {}
    return 0;
}

extern "C" QEL_API HWND __cdecl QelStandinPartWindow(FwHandle part) {
    return Part::IsLive(part) ? static_cast<Part*>(part)->m_hwnd : nullptr;
}

extern "C" QEL_API long __cdecl QelStandinPartSignals(FwHandle part, int method) {
    // -1 sets a dead handle or unknown method apart from a signal that came 0 times. The method
    // check also bounds the array index below.
    if (!Part::IsLive(part) || (method != 1 && method != 2)) {
        return -1;
    }
    return static_cast<Part*>(part)->m_signals[method];
}

// Returns the installed mouse hook and, if asked, its context. For a handle that is not a live
// part both are null, so the caller is not left with an unset context.
extern "C" QEL_API MouseHookProc __cdecl QelStandinPartHook(FwHandle part, void** context) {
    if (!Part::IsLive(part)) {
        if (context) {
            *context = nullptr;
        }
        return nullptr;
    }
    Part* p = static_cast<Part*>(part);
    if (context) {
        *context = p->m_hookContext;
    }
    return p->m_hook;
}

extern "C" QEL_API ControlEventProc __cdecl QelStandinPartHandler(FwHandle part, void** context) {
    if (!Part::IsLive(part)) {
        if (context) {
            *context = nullptr;
        }
        return nullptr;
    }
    Part* p = static_cast<Part*>(part);
    if (context) {
        *context = p->m_procContext;
    }
    return p->m_proc;
}
