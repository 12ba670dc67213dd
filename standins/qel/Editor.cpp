// The text editor control (part type "editor", "cata_111" in the panel's
// skin): a child window holding real controls for every field of a
// TextSettings record: the text (a multi-line edit), the face (a combo box
// of the installed font families), the size, a colour swatch, the line
// alignment, toggle buttons for bold, italic, underline and strikeout, the
// outline's colour swatch and width, the shadow percentage and softness and
// the shadow offset X and Y. The style fields hold the text engine's record
// format (docs/text-engine-record.md); bits and values the controls do not
// show are kept as given.
//
// Framework calls:
//   kFwEditorSetLimit (188, 0) value: character limit of the text (0 or less: none);
//   kFwEditorShow (188, 1) data TextSettings*: shows every field; the record stays the
//            caller's; the control keeps its own copy of the text;
//   kFwEditorFill (188, 2) data TextSettings*: writes every field into the record except
//            pszText, which is left exactly as found. The caller's text block
//            belongs to the caller's C runtime heap (each module has its own
//            on a real host) and the caller frees or replaces it afterwards;
//            a block of ours there would be freed on the wrong heap.
// Events to the handler bound with (4, 9):
//   2005 data EditorChange {the control's own record, reason}: after every
//        change. Reason 1: the user changed a field; 16: the text reached the
//        character limit (an edit made it exactly as long as the limit or had
//        to be cut to fit, or a key or paste was refused because the text is
//        full); 256: nothing to act on (the record was filled by (188, 1), or
//        the focus moved to one of the fields).
//   2006 data COLORREF* (current colour in, chosen colour out): a swatch
//        (the text's or the outline's) was clicked. When the handler returns
//        1 the control takes the colour and sends 2005.
// Keys: Enter and Escape (also with Alt) are sent on to the top-level window,
// where the panel confirms or cancels, except that Enter (and Escape) in an
// open list close the list, and Enter on a focused colour swatch opens the
// picker as Space and a click do; Ctrl+Enter types a line break in the text;
// Ctrl+A selects the whole of a field; Tab and Shift+Tab move between the
// fields in reading order and, past the first or last, to the surface's other
// parts that take the keyboard (its buttons). The text is selected whenever
// the control is given a record to show, so typing replaces it.
// Number fields keep to their ranges (size 1 to 999, shadow, outline width
// and softness 0 to 100, shadow offsets -99 to 99): a typed value goes into
// the record brought into the range, the field shows that value once it is
// left, and an arrow (the field's spin buttons, Up and Down) steps from the
// value shown, brought into the range first. Values that a record given with
// (188, 1) holds are shown and kept as they are.
#include "standins/qel/Ui.h"

#include <commctrl.h>
#include <string.h>
#include <wchar.h>

#include <new>
#include <set>

#include "platform/VelAddText.h"
#include "platform/fwcalls.h"
#include "platform/unique.h"
#include "standins/qel/standin_api.h"

namespace {

const wchar_t kEditorClass[] = L"QelStandinEditor";
const wchar_t kPropEditorChild[] = L"QelStandin.EditorChild";
// Posted by the editor to its own window when input met the limit. Being posted, it is handled
// after the edit control's current message, by which time a change that did go in has been
// reported and has cleared m_limitHit.
const UINT kMsgLimitCheck = WM_APP + 0x51;
const int32_t kReasonEdit = 1;

// The reason sent after (188, 1); see QelStandinSetEditorShowReason.
int32_t g_showReason = kEditorReasonIgnored;

const COLORREF kFieldFace = RGB(0xFF, 0xFF, 0xFF);
const COLORREF kFieldEdge = RGB(0xC6, 0xCE, 0xDA);
const COLORREF kFieldFocus = RGB(0x3B, 0x78, 0xD8);
const COLORREF kLabelText = RGB(0x5B, 0x6B, 0x80);
const COLORREF kFieldText = RGB(0x1E, 0x26, 0x30);

// The first seven keep the numbers of QelStandinEditorControl.
enum Field {
    kText,
    kFace,
    kSize,
    kColor,
    kShadow,
    kShadowX,
    kShadowY,
    kBold,
    kItalic,
    kUnderline,
    kStrikeout,
    kAlign,
    kOutlineColor,
    kOutline,
    kSoftness,
    kFieldCount
};

// Indexed by Field. The three empty entries belong to italic, underline and strikeout:
// LayoutChildren gives a label rectangle to kBold alone, and "Style" stands there for the whole
// row of toggles.
const wchar_t* const kLabels[kFieldCount] = {L"Text",     L"Font",     L"Size",    L"Colour",     L"Shadow %",
                                             L"Shadow X", L"Shadow Y", L"Style",   L"",           L"",
                                             L"",         L"Align",    L"Outline", L"Outline px", L"Softness"};

// Tab and Shift+Tab follow the fields as they are laid out.
const int kTabOrder[kFieldCount] = {kText,    kFace,   kSize,      kColor,     kAlign,
                                    kBold,    kItalic, kUnderline, kStrikeout, kOutlineColor,
                                    kOutline, kShadow, kSoftness,  kShadowX,   kShadowY};

// The engine's record format: style flags, alignment values, the outline
// packed as width << 24 | COLORREF.
const int32_t kStyleFlags[kFieldCount] = {0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8};
// The position is the value kept in nOption1: 0 centre, 1 left, 2 right. MakeChildren stores the
// same number as the item data of the list entry.
const wchar_t* const kAlignNames[] = {L"Centre", L"Left", L"Right"};
const int kMaxOutlineWidth = 100;
const int kMaxSoftness = 100;

struct Range {
    int field, low, high;
};
const Range kRanges[] = {{kSize, 1, 999},
                         {kShadow, 0, 100},
                         {kShadowX, -99, 99},
                         {kShadowY, -99, 99},
                         {kOutline, 0, kMaxOutlineWidth},
                         {kSoftness, 0, kMaxSoftness}};

const Range* RangeOf(int field) {
    for (const Range& r : kRanges) {
        if (r.field == field) {
            return &r;
        }
    }
    return nullptr;
}

int32_t Clamp(const Range& r, int32_t value) { return value < r.low ? r.low : value > r.high ? r.high : value; }

// The shift is done unsigned so that a width of 128 or more does not come out negative: 0xFF000000
// gives 255, where a signed shift would give -1.
int32_t OutlineWidth(int32_t packed) { return static_cast<int32_t>(static_cast<uint32_t>(packed) >> 24); }
COLORREF OutlineColour(int32_t packed) { return static_cast<uint32_t>(packed) & 0xFFFFFFu; }
// The width must fit the top byte; OnNumberChanged lets through 0 to 100. Width 3 with RGB(0x10,
// 0x20, 0x30), which is 0x00302010 as a COLORREF, packs to 0x03302010. The mask keeps a stray top
// byte of the colour out of the width.
int32_t PackOutline(int32_t width, COLORREF colour) {
    return static_cast<int32_t>((static_cast<uint32_t>(width) << 24) | (colour & 0xFFFFFFu));
}

bool IsEditField(int field) {
    return field == kText || field == kSize || field == kShadow || field == kShadowX || field == kShadowY ||
           field == kOutline || field == kSoftness;
}
// Relies on the four toggles standing next to each other in Field, as do the loops from kBold to
// kStrikeout.
bool IsToggle(int field) { return field >= kBold && field <= kStrikeout; }

// Reads a whole number with optional spaces around it: " -8 " gives -8. Empty text, a lone "-",
// "12a" and numbers beyond one million either way give false and leave *out untouched, so a
// half-typed number does not disturb the caller's value. A number too long for wcstol comes back
// as the largest or smallest long and fails the range test.
bool ParseInt(const wchar_t* s, int32_t* out) {
    while (*s == L' ') {
        ++s;
    }
    if (!*s) {
        return false;
    }
    wchar_t* end = nullptr;
    long v = wcstol(s, &end, 10);
    if (end == s) {
        return false;
    }
    while (*end == L' ') {
        ++end;
    }
    if (*end || v < -1000000 || v > 1000000) {
        return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

std::wstring WindowText(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    // One unit more than the text for the terminator that GetWindowTextW writes. The string is
    // then cut to the count really copied, which also leaves it empty when the call fails.
    std::wstring s(static_cast<size_t>(n > 0 ? n : 0) + 1, L'\0');
    int got = GetWindowTextW(hwnd, &s[0], n + 1);
    s.resize(static_cast<size_t>(got > 0 ? got : 0));
    return s;
}

int CALLBACK CollectFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM param) {
    // Names beginning with @ are the vertical-writing variants of a family and are left out. The
    // set drops repeats, since a family is enumerated once for each character set it supports.
    if (font->lfFaceName[0] && font->lfFaceName[0] != L'@') {
        reinterpret_cast<std::set<std::wstring>*>(param)->insert(font->lfFaceName);
    }
    return 1;
}

void FrameBox(HDC hdc, const RECT& rc, COLORREF face, COLORREF edge) {
    UniqueGdiObject<HBRUSH> fill(CreateSolidBrush(face));
    FillRect(hdc, &rc, fill.Get());
    UniqueGdiObject<HBRUSH> line(CreateSolidBrush(edge));
    FrameRect(hdc, &rc, line.Get());
}

LRESULT CALLBACK EditorWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK EditorChildProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace

void PaintPartBuffered(HWND hwnd, Part* part);  // Part.cpp

struct EditorPart : Part {
    EditorPart(const SkinPart& def, Root* root) : Part(def, root) {
        memset(&m_settings, 0, sizeof(m_settings));
        m_settings.cbSize = sizeof(TextSettings);
        wcscpy(m_settings.szFaceName, L"Arial");
        m_settings.nFontSize = 72;
        m_settings.nShadowPercent = 50;
        m_settings.nShadowX = 8;
        m_settings.nShadowY = -8;
        // May stay null when memory runs out. Fill shows a null text as empty, and SetOwnText can
        // replace it later, as deleting null does nothing.
        m_settings.pszText = new (std::nothrow) wchar_t[1];
        if (m_settings.pszText) {
            m_settings.pszText[0] = L'\0';
        }
    }

    ~EditorPart() override {
        // The child windows hold a raw pointer to this part in a window property, so they are
        // taken down before the text and the part's members. A virtual call made in a destructor
        // runs this class's version; the base destructor could no longer reach it.
        DestroyControl();
        delete[] m_settings.pszText;
    }

    bool CreateControl(HWND parent, const RECT& rc) override;
    void DestroyControl() override;
    void Paint(HDC hdc, const RECT& client) override;
    HWND FocusTarget() override { return m_fields[kText]; }
    bool TakeTabFocus(bool backwards) override;
    intptr_t Inter(int iface, int method, intptr_t value, void* data) override;

    bool MakeChildren();
    // The child controls went with the editor's window.
    void ForgetChildren();
    void LayoutChildren();
    void Fill();
    void SetOwnText(const wchar_t* text);
    void SendChange(int32_t reason);
    void OnChildCommand(HWND child, WORD code);
    void OnTextChanged();
    void OnFaceChanged(bool fromList);
    void OnNumberChanged(int field);
    // The number field `field` lost the keyboard: it shows the record's value.
    void OnNumberLeft(int field);
    // An arrow of `updown` asks for a step of `delta`; true when it was taken.
    bool OnSpin(HWND updown, int delta);
    // The value of a number field in the record (the outline's width unpacked).
    int32_t NumberValue(int field) const;
    void OnSwatch(int field);
    void OnToggle(int field);
    void OnAlignChanged();
    void OnFocus(int field);
    void OnLimitCheck();
    void OnPaste();
    void OnSurrogate(wchar_t unit);
    void ReplaceWithinLimit(std::wstring input);
    void DrawSwatch(const DRAWITEMSTRUCT* item);
    void MoveFocus(HWND from, bool backwards);
    void FocusField(int field);
    int FieldOf(HWND child) const;
    int32_t* NumberField(int field);

    TextSettings m_settings;  // the control's own record; pszText ours
    HWND m_fields[kFieldCount] = {};
    // Null for the fields without arrows. An up-down control is not a field: FieldOf gives -1 for
    // it, so its own commands are ignored.
    HWND m_updowns[kFieldCount] = {};
    HWND m_faceEdit = nullptr;  // the edit inside the face combo box
    RECT m_frames[kFieldCount] = {};
    RECT m_labelRects[kFieldCount] = {};
    UniqueGdiObject<HBRUSH> m_fieldBrush;
    UniqueGdiObject<HFONT> m_toggleFonts[4];  // the toggles' captions in their own style
    int m_lineHeight = 15;
    int m_limit = 0;
    // Length of the text in UTF-16 units after the last fill or change. OnTextChanged compares it
    // with the new length to see the moment the limit is reached.
    int m_prevLength = 0;
    int m_focusField = -1;
    // Set while Fill writes into the controls. They send their change notifications during those
    // calls, and without the flag the editor would take its own writing for edits by the user.
    bool m_filling = false;
    // Input was refused or cut. Whichever comes first, OnTextChanged or the posted OnLimitCheck,
    // reports it and clears it, so one event goes out and not two.
    bool m_limitHit = false;
    wchar_t m_pendingHigh = 0;  // the first half of a typed surrogate pair
};

Part* NewEditorPart(const SkinPart& def, Root* root) { return new (std::nothrow) EditorPart(def, root); }

namespace {

bool RegisterEditorClass() {
    // The flag stays false after a failed registration, so the next editor tries again.
    static bool registered = false;
    if (!registered) {
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&icc);
        WNDCLASSW wc = {};
        wc.lpfnWndProc = EditorWindowProc;
        wc.hInstance = FrameworkModule();
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.lpszClassName = kEditorClass;
        registered = RegisterFrameworkClass(wc);
    }
    return registered;
}

EditorPart* EditorOf(HWND hwnd) {
    Part* part = Part::FromWindow(hwnd);
    // The type is checked before the cast, because the property can be that of another kind of
    // part. Null also before WM_NCCREATE has set the property, and those early messages go to
    // DefWindowProcW.
    return part && part->m_type == PartType::Editor ? static_cast<EditorPart*>(part) : nullptr;
}

LRESULT CALLBACK EditorWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        SetPropW(hwnd, kPropPart, static_cast<HANDLE>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    }
    EditorPart* editor = EditorOf(hwnd);
    if (!editor) {
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    if (ForwardDialogKey(hwnd, msg, wp, lp)) {
        return 0;
    }
    editor->AddRef();
    LRESULT result = 0;
    try {
        switch (msg) {
            case WM_ERASEBKGND:
                result = 1;
                break;
            case WM_PAINT:
                PaintPartBuffered(hwnd, editor);
                break;
            case WM_COMMAND:
                editor->OnChildCommand(reinterpret_cast<HWND>(lp), HIWORD(wp));
                break;
            case WM_DRAWITEM:
                editor->DrawSwatch(reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
                result = TRUE;
                break;
            case WM_NOTIFY: {
                // Nonzero keeps the spin control from stepping by itself.
                const NMHDR* header = reinterpret_cast<const NMHDR*>(lp);
                if (header && header->code == UDN_DELTAPOS) {
                    result = editor->OnSpin(header->hwndFrom, reinterpret_cast<const NMUPDOWN*>(lp)->iDelta) ? 1 : 0;
                } else {
                    result = DefWindowProcW(hwnd, msg, wp, lp);
                }
                break;
            }
            case WM_CTLCOLOREDIT:
            case WM_CTLCOLORSTATIC:
            case WM_CTLCOLORLISTBOX: {
                HDC hdc = reinterpret_cast<HDC>(wp);
                SetBkColor(hdc, kFieldFace);
                SetTextColor(hdc, IsWindowEnabled(reinterpret_cast<HWND>(lp)) ? kFieldText : kLabelText);
                result = reinterpret_cast<LRESULT>(editor->m_fieldBrush ? editor->m_fieldBrush.Get()
                                                                        : GetStockObject(WHITE_BRUSH));
                break;
            }
            case WM_SIZE:
                editor->LayoutChildren();
                InvalidateRect(hwnd, nullptr, FALSE);
                break;
            case WM_SETFOCUS:
                if (editor->m_fields[kText]) {
                    SetFocus(editor->m_fields[kText]);
                }
                break;
            case WM_ENABLE:
                InvalidateRect(hwnd, nullptr, FALSE);
                break;
            default:
                if (msg == kMsgLimitCheck) {
                    editor->OnLimitCheck();
                } else if (!editor->HandleMessage(hwnd, msg, wp, lp, &result)) {
                    result = DefWindowProcW(hwnd, msg, wp, lp);
                }
                break;
        }
    } catch (...) {
        // Nothing may unwind through the system's dispatch.
    }
    if (msg == WM_NCDESTROY) {
        RemovePropW(hwnd, kPropPart);
        if (editor->m_hwnd == hwnd) {
            editor->m_hwnd = nullptr;
            editor->ForgetChildren();
        }
    }
    editor->Release();
    return result;
}

// Serves the fields and the edit inside the face box. A key it uses up returns 0 and the rest
// reaches the original procedure. The order of the tests matters: swatches, Ctrl+Enter and open
// lists have to get their Enter or Escape before ForwardDialogKey sends it to the top-level
// window.
LRESULT CALLBACK EditorChildProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    EditorPart* editor = static_cast<EditorPart*>(GetPropW(hwnd, kPropEditorChild));
    if (!editor || msg == WM_NCDESTROY) {
        // The original procedure gets WM_NCDESTROY first, while CallOriginalProc can still find
        // it; the property and the subclass are taken off after that.
        LRESULT result = CallOriginalProc(hwnd, msg, wp, lp);
        if (msg == WM_NCDESTROY) {
            RemovePropW(hwnd, kPropEditorChild);
            RestoreOriginalProc(hwnd, EditorChildProc);
        }
        return result;
    }
    HWND text = editor->m_fields[kText];
    HWND combo = editor->m_fields[kFace];
    HWND alignList = editor->m_fields[kAlign];
    // AltGr arrives as Ctrl and Alt together, so asking for Ctrl without Alt keeps characters
    // typed with AltGr from being taken for shortcuts.
    const bool ctrlOnly = GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0;
    if (msg == WM_KEYDOWN && wp == VK_TAB) {
        editor->MoveFocus(hwnd, GetKeyState(VK_SHIFT) < 0);
        return 0;
    }
    // A Tab key also produces a WM_CHAR, after the WM_KEYDOWN that moved the focus. Swallowing it
    // keeps a tab character out of the multi-line text.
    if (msg == WM_CHAR && wp == L'\t') {
        return 0;
    }
    const int field = editor->FieldOf(hwnd);
    if (field >= 0 && (IsEditField(field) || field == kFace) && msg == WM_KEYDOWN && wp == 'A' && ctrlOnly) {
        SendMessageW(hwnd, EM_SETSEL, 0, -1);
        return 0;
    }
    if (msg == WM_CHAR && wp == 0x01 && field >= 0 && (IsEditField(field) || field == kFace)) {
        return 0;  // the character of Ctrl+A
    }
    if ((field == kColor || field == kOutlineColor) && msg == WM_KEYDOWN && wp == VK_RETURN &&
        GetKeyState(VK_MENU) >= 0) {
        // As a click: the notification reaches the editor's window, which
        // holds the control while the picker runs.
        SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED),
                     reinterpret_cast<LPARAM>(hwnd));
        return 0;
    }
    if (hwnd == text) {
        if (msg == WM_KEYDOWN && wp == VK_RETURN && GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0) {
            // Ctrl+Enter: a line break (the limit applies as for typing).
            SendMessageW(hwnd, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"\r\n"));
            return 0;
        }
        // Ctrl+Enter also arrives as the character 0x0A. The break went in with the WM_KEYDOWN
        // above, and letting this through would add a second one.
        if (msg == WM_CHAR && wp == L'\n') {
            return 0;
        }
        if (msg == WM_PASTE) {
            editor->OnPaste();
            return 0;
        }
        if (msg == WM_CHAR && wp >= 0xD800 && wp <= 0xDFFF) {
            editor->OnSurrogate(static_cast<wchar_t>(wp));
            return 0;
        }
        if (msg == WM_CHAR) {
            // An ordinary character ends a pair that was begun, so a waiting high half cannot join
            // a low half typed later.
            editor->m_pendingHigh = 0;
        }
    }
    // The keyboard focus of the face box is in its inner edit, but CB_GETDROPPEDSTATE has to be
    // asked of the combo box itself. For fields without a list this stays null and the test below
    // is skipped.
    HWND list = hwnd == combo || hwnd == editor->m_faceEdit ? combo : hwnd == alignList ? alignList : nullptr;
    if (list && (wp == VK_RETURN || wp == VK_ESCAPE || wp == L'\r' || wp == 0x1B) &&
        (msg == WM_KEYDOWN || msg == WM_CHAR) && SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0)) {
        // An open list closes first (Enter picks the item under the cursor).
        return CallOriginalProc(hwnd, msg, wp, lp);
    }
    if (ForwardDialogKey(hwnd, msg, wp, lp)) {
        return 0;
    }
    return CallOriginalProc(hwnd, msg, wp, lp);
}

}  // namespace

bool EditorPart::CreateControl(HWND parent, const RECT& rc) {
    if (!RegisterEditorClass()) {
        return false;
    }
    DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP;
    if (!m_def.enabled) {
        style |= WS_DISABLED;
    }
    int id = m_root ? 1000 + static_cast<int>(m_root->m_parts.size()) : 0;
    // Passing this as the last argument is what WM_NCCREATE stores in the window property.
    // Messages sent before the call returns find the part, but m_hwnd is not yet assigned.
    m_hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, kEditorClass, L"", style, rc.left, rc.top, rc.right - rc.left,
                             rc.bottom - rc.top, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             FrameworkModule(), this);
    if (!m_hwnd) {
        return false;
    }
    // Made before the children, which ask for it through the WM_CTLCOLOR messages when they paint.
    m_fieldBrush.Reset(CreateSolidBrush(kFieldFace));
    if (!MakeChildren()) {
        return false;
    }
    // The WM_SIZE of the creation came before there were children to place, so the layout is done
    // here explicitly. The fill follows under m_filling so that it is not reported as edits.
    LayoutChildren();
    m_filling = true;
    Fill();
    m_filling = false;
    return true;
}

bool EditorPart::MakeChildren() {
    HINSTANCE module = FrameworkModule();
    HFONT font = Font();
    HDC dc = GetDC(m_hwnd);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm;
    if (GetTextMetricsW(dc, &tm)) {
        m_lineHeight = tm.tmHeight;
    }
    std::set<std::wstring> families;
    LOGFONTW query = {};
    query.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(dc, &query, CollectFamily, reinterpret_cast<LPARAM>(&families), 0);
    SelectObject(dc, old);
    ReleaseDC(m_hwnd, dc);

    const DWORD child = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    auto make = [&](int field, const wchar_t* cls, DWORD style, DWORD ex) {
        HWND hwnd = CreateWindowExW(ex, cls, L"", child | style, 0, 0, 10, 10, m_hwnd,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(field + 1)), module, nullptr);
        if (hwnd) {
            SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            SetPropW(hwnd, kPropEditorChild, this);
            SubclassWithProp(hwnd, EditorChildProc);
        }
        m_fields[field] = hwnd;
        return hwnd != nullptr;
    };
    bool ok = make(kText, L"EDIT", ES_MULTILINE | ES_AUTOVSCROLL, 0) &&
              make(kFace, L"COMBOBOX", CBS_DROPDOWN | CBS_SORT | CBS_AUTOHSCROLL | WS_VSCROLL, 0) &&
              make(kSize, L"EDIT", ES_NUMBER | ES_AUTOHSCROLL, 0) && make(kColor, L"BUTTON", BS_OWNERDRAW, 0) &&
              make(kShadow, L"EDIT", ES_NUMBER | ES_AUTOHSCROLL, 0) && make(kShadowX, L"EDIT", ES_AUTOHSCROLL, 0) &&
              make(kShadowY, L"EDIT", ES_AUTOHSCROLL, 0) && make(kBold, L"BUTTON", BS_AUTOCHECKBOX | BS_PUSHLIKE, 0) &&
              make(kItalic, L"BUTTON", BS_AUTOCHECKBOX | BS_PUSHLIKE, 0) &&
              make(kUnderline, L"BUTTON", BS_AUTOCHECKBOX | BS_PUSHLIKE, 0) &&
              make(kStrikeout, L"BUTTON", BS_AUTOCHECKBOX | BS_PUSHLIKE, 0) &&
              make(kAlign, L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL, 0) &&
              make(kOutlineColor, L"BUTTON", BS_OWNERDRAW, 0) &&
              make(kOutline, L"EDIT", ES_NUMBER | ES_AUTOHSCROLL, 0) &&
              make(kSoftness, L"EDIT", ES_NUMBER | ES_AUTOHSCROLL, 0);
    if (!ok) {
        return false;
    }
    const wchar_t* const captions[] = {L"B", L"I", L"U", L"S"};
    LOGFONTW base = {};
    GetObjectW(font, sizeof(base), &base);
    for (int field = kBold; field <= kStrikeout; ++field) {
        SetWindowTextW(m_fields[field], captions[field - kBold]);
        LOGFONTW styled = base;
        styled.lfWeight = field == kBold ? FW_BOLD : styled.lfWeight;
        styled.lfItalic = field == kItalic ? TRUE : styled.lfItalic;
        styled.lfUnderline = field == kUnderline ? TRUE : styled.lfUnderline;
        styled.lfStrikeOut = field == kStrikeout ? TRUE : styled.lfStrikeOut;
        m_toggleFonts[field - kBold].Reset(CreateFontIndirectW(&styled));
        if (m_toggleFonts[field - kBold]) {
            SendMessageW(m_fields[field], WM_SETFONT, reinterpret_cast<WPARAM>(m_toggleFonts[field - kBold].Get()),
                         FALSE);
        }
    }
    for (int value = 0; value < 3; ++value) {
        LRESULT index = SendMessageW(m_fields[kAlign], CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kAlignNames[value]));
        SendMessageW(m_fields[kAlign], CB_SETITEMDATA, static_cast<WPARAM>(index), value);
    }
    for (int field : {kText, kSize, kShadow, kShadowX, kShadowY, kOutline, kSoftness}) {
        SendMessageW(m_fields[field], EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(0, 0));
    }

    SendMessageW(m_fields[kFace], CB_LIMITTEXT, 31, 0);
    for (const std::wstring& family : families) {
        SendMessageW(m_fields[kFace], CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(family.c_str()));
    }
    COMBOBOXINFO info = {};
    info.cbSize = sizeof(info);
    if (GetComboBoxInfo(m_fields[kFace], &info) && info.hwndItem) {
        m_faceEdit = info.hwndItem;
        SetPropW(m_faceEdit, kPropEditorChild, this);
        SubclassWithProp(m_faceEdit, EditorChildProc);
    }

    for (const Range& r : kRanges) {
        HWND updown = CreateWindowExW(0, UPDOWN_CLASSW, L"",
                                      WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS, 0, 0,
                                      16, 20, m_hwnd, nullptr, module, nullptr);
        if (!updown) {
            return false;
        }
        SendMessageW(updown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(m_fields[r.field]), 0);
        SendMessageW(updown, UDM_SETRANGE32, static_cast<WPARAM>(r.low), r.high);
        m_updowns[r.field] = updown;
    }
    return true;
}

// Works out label and frame rectangles from the client size first and then puts the child windows
// inside the frames. Paint uses the same rectangles, so drawing and controls stay together.
// Returns early while m_hwnd is null, as it can be for a WM_SIZE during creation.
void EditorPart::LayoutChildren() {
    if (!m_hwnd) {
        return;
    }
    RECT client;
    GetClientRect(m_hwnd, &client);
    const int w = client.right;
    const int lh = m_lineHeight;      // label height
    const int fh = m_lineHeight + 8;  // field height
    const int gap = 8;
    const int col = 8;
    // Three columns with two gaps; the last column runs to w and takes the remainder of the
    // division. At a width of 300 a third is 94, the columns start at 0, 102 and 204, and the last
    // one is 96 wide.
    const int third = (w - 2 * col) / 3;

    // Height of the five rows under the text, with the gap above them and four between them. With
    // a line height of 15 a field is 23 high, a row 40, and this is 8 + 200 + 32 = 240; a client
    // 400 high leaves the text down to 160.
    const int below = gap + (lh + 2 + fh) * 5 + gap * 4;
    int textBottom = client.bottom - below;
    // The text keeps room for two lines however low the window is. With a line height of 15 the
    // bottom is at least 47, and in a window lower than 287 the last rows run past the lower edge.
    if (textBottom < lh + 2 + 2 * lh) {
        textBottom = lh + 2 + 2 * lh;
    }
    auto label = [&](int field, int x, int y, int width) { m_labelRects[field] = RECT{x, y, x + width, y + lh}; };

    int y = 0;
    label(kText, 0, y, w);
    y += lh + 2;
    m_frames[kText] = RECT{0, y, w, textBottom};
    y = textBottom + gap;
    label(kFace, 0, y, w);
    y += lh + 2;
    m_frames[kFace] = RECT{0, y, w, y + fh};
    y += fh + gap;
    label(kSize, 0, y, third);
    label(kColor, third + col, y, third);
    y += lh + 2;
    m_frames[kSize] = RECT{0, y, third, y + fh};
    m_frames[kColor] = RECT{third + col, y, 2 * third + col, y + fh};
    y += fh + gap;
    // y has already moved on to the next row, so the alignment takes its top and bottom from the
    // size field beside it.
    m_labelRects[kAlign] = RECT{2 * (third + col), m_labelRects[kSize].top, w, m_labelRects[kSize].bottom};
    m_frames[kAlign] = RECT{2 * (third + col), m_frames[kSize].top, w, m_frames[kSize].bottom};

    // The style toggles share the first two thirds of their row.
    label(kBold, 0, y, 2 * third + col);
    label(kOutlineColor, 2 * (third + col), y, w - 2 * (third + col));
    y += lh + 2;
    // Four buttons and three gaps of 4 fill two columns and the gap between them. At a width of
    // 300 that is (188 + 8 - 12) / 4 = 46, with buttons at 0, 50, 100 and 150; the last ends at
    // 196, where the second column ends.
    const int toggle = (2 * third + col - 3 * 4) / 4;
    for (int field = kBold; field <= kStrikeout; ++field) {
        int x = (field - kBold) * (toggle + 4);
        m_frames[field] = RECT{x, y, x + toggle, y + fh};
    }
    m_frames[kOutlineColor] = RECT{2 * (third + col), y, w, y + fh};
    y += fh + gap;

    label(kOutline, 0, y, third);
    label(kShadow, third + col, y, third);
    label(kSoftness, 2 * (third + col), y, w - 2 * (third + col));
    y += lh + 2;
    m_frames[kOutline] = RECT{0, y, third, y + fh};
    m_frames[kShadow] = RECT{third + col, y, 2 * third + col, y + fh};
    m_frames[kSoftness] = RECT{2 * (third + col), y, w, y + fh};
    y += fh + gap;

    label(kShadowX, 0, y, third);
    label(kShadowY, third + col, y, third);
    y += lh + 2;
    m_frames[kShadowX] = RECT{0, y, third, y + fh};
    m_frames[kShadowY] = RECT{third + col, y, 2 * third + col, y + fh};

    auto place = [](HWND hwnd, const RECT& r) {
        if (hwnd) {
            SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        }
    };
    const RECT& t = m_frames[kText];
    place(m_fields[kText], RECT{t.left + 6, t.top + 4, t.right - 4, t.bottom - 3});

    // The combo box decides its own height; centre it on its row.
    const RECT& f = m_frames[kFace];
    SetWindowPos(m_fields[kFace], nullptr, f.left, f.top, f.right - f.left, 220, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT actual;
    // The 220 passed as height includes the open list. The window rectangle of a closed box gives
    // the height it chose for itself, which the second call needs for centring.
    GetWindowRect(m_fields[kFace], &actual);
    int comboHeight = actual.bottom - actual.top;
    SetWindowPos(m_fields[kFace], nullptr, f.left, f.top + (fh - comboHeight) / 2, f.right - f.left, 220,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT& a = m_frames[kAlign];
    // Uses the height measured on the face box, since both boxes have the same font. The 120 again
    // covers the open list.
    SetWindowPos(m_fields[kAlign], nullptr, a.left, a.top + (fh - comboHeight) / 2, a.right - a.left, 120,
                 SWP_NOZORDER | SWP_NOACTIVATE);

    place(m_fields[kColor], m_frames[kColor]);
    place(m_fields[kOutlineColor], m_frames[kOutlineColor]);
    for (int field = kBold; field <= kStrikeout; ++field) {
        place(m_fields[field], m_frames[field]);
    }
    for (int field : {kSize, kShadow, kShadowX, kShadowY, kOutline, kSoftness}) {
        const RECT& r = m_frames[field];
        // A single-line edit does not centre its text vertically, so the window itself is made one
        // line high and centred in the frame: (23 - 15) / 2 = 4 pixels down. The 18 pixels kept
        // free on the right hold the 16 pixel wide arrows.
        int top = r.top + (fh - lh) / 2;
        place(m_fields[field], RECT{r.left + 6, top, r.right - 18, top + lh});
        place(m_updowns[field], RECT{r.right - 17, r.top + 1, r.right - 1, r.bottom - 1});
    }
}

void EditorPart::ForgetChildren() {
    for (HWND& hwnd : m_fields) {
        hwnd = nullptr;
    }
    for (HWND& hwnd : m_updowns) {
        hwnd = nullptr;
    }
    m_faceEdit = nullptr;
}

void EditorPart::DestroyControl() {
    // The windows go first. The edits and buttons use the brush and the fonts until they are
    // destroyed, and neither belongs to them.
    Part::DestroyControl();
    ForgetChildren();
    m_fieldBrush.Reset();
    for (UniqueGdiObject<HFONT>& font : m_toggleFonts) {
        font.Reset();
    }
}

void EditorPart::Paint(HDC hdc, const RECT& client) {
    if (m_def.face.set || m_def.edge.set) {
        Part::Paint(hdc, client);
    }
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, m_def.color.set ? m_def.color.value : kLabelText);
    HGDIOBJ old = SelectObject(hdc, Font());
    for (int field = 0; field < kFieldCount; ++field) {
        RECT r = m_labelRects[field];
        DrawTextW(hdc, kLabels[field], -1, &r, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    SelectObject(hdc, old);
    // The edits are made without a border, so their frames are painted here on the editor's own
    // surface. That is why a change of m_focusField has to invalidate the editor's window and not
    // the field. Swatches, toggles and combo boxes draw their own edges.
    for (int field : {kText, kSize, kShadow, kShadowX, kShadowY, kOutline, kSoftness}) {
        FrameBox(hdc, m_frames[field], kFieldFace, m_focusField == field ? kFieldFocus : kFieldEdge);
    }
}

void EditorPart::DrawSwatch(const DRAWITEMSTRUCT* item) {
    if (!item || (item->hwndItem != m_fields[kColor] && item->hwndItem != m_fields[kOutlineColor])) {
        return;
    }
    bool ofOutline = item->hwndItem == m_fields[kOutlineColor];
    HDC hdc = item->hDC;
    RECT rc = item->rcItem;
    bool focused = (item->itemState & ODS_FOCUS) != 0;
    FrameBox(hdc, rc, kFieldFace, focused ? kFieldFocus : kFieldEdge);
    RECT chip = rc;
    InflateRect(&chip, -4, -4);
    if (item->itemState & ODS_SELECTED) {
        OffsetRect(&chip, 0, 1);
    }
    UniqueGdiObject<HBRUSH> brush(
        CreateSolidBrush(ofOutline ? OutlineColour(m_settings.nOption2) : m_settings.crTextColor & 0xFFFFFF));
    FillRect(hdc, &chip, brush.Get());
    UniqueGdiObject<HBRUSH> outline(CreateSolidBrush(RGB(0x8A, 0x96, 0xA8)));
    FrameRect(hdc, &chip, outline.Get());
}

int EditorPart::FieldOf(HWND child) const {
    // The inner edit counts as the face field, so keys typed there and commands from the box lead
    // to the same index. The tests for a null child matter as well: entries of m_fields are null
    // before creation, and a null handle would match the first of them.
    if (child && child == m_faceEdit) {
        return kFace;
    }
    for (int field = 0; field < kFieldCount; ++field) {
        if (child && m_fields[field] == child) {
            return field;
        }
    }
    return -1;
}

int32_t* EditorPart::NumberField(int field) {
    switch (field) {
        case kSize:
            return &m_settings.nFontSize;
        case kShadow:
            return &m_settings.nShadowPercent;
        case kShadowX:
            return &m_settings.nShadowX;
        case kShadowY:
            return &m_settings.nShadowY;
        case kSoftness:
            return &m_settings.nOption3;
        // The outline width is left out, because it shares nOption2 with the colour and has no
        // integer of its own to point to. Callers handle kOutline themselves.
        default:
            return nullptr;
    }
}

void EditorPart::MoveFocus(HWND from, bool backwards) {
    int field = FieldOf(from);
    if (field < 0) {
        return;
    }
    int position = 0;
    // Ends because kTabOrder holds each field exactly once.
    while (kTabOrder[position] != field) {
        ++position;
    }
    // Past the first or the last field the surface's next part takes it.
    bool leaving = backwards ? position == 0 : position == kFieldCount - 1;
    if (leaving && m_root && m_root->MoveTabFocus(this, backwards)) {
        return;
    }
    // Reached at the ends too, when no other part takes the focus, and then wraps round. Going
    // back from position 0 gives (0 + 14) % 15 = 14, the vertical shadow offset; going on from 14
    // gives 15 % 15 = 0, the text.
    FocusField(kTabOrder[(position + (backwards ? kFieldCount - 1 : 1)) % kFieldCount]);
}

// Focus comes with the field's whole content selected, as Tab gives it in a
// dialog.
void EditorPart::FocusField(int field) {
    HWND target = m_fields[field];
    if (!target) {
        return;
    }
    SetFocus(target);
    if (field == kFace) {
        SendMessageW(m_fields[kFace], CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
    } else if (IsEditField(field)) {
        SendMessageW(target, EM_SETSEL, 0, -1);
    }
}

// Lets the surface hand the focus in from another part: at the first field going forward, at the
// last going backward. False means that a hidden, disabled or uncreated editor has taken nothing.
bool EditorPart::TakeTabFocus(bool backwards) {
    if (!m_hwnd || !IsWindowVisible(m_hwnd) || !IsWindowEnabled(m_hwnd) || !m_fields[kText]) {
        return false;
    }
    FocusField(kTabOrder[backwards ? kFieldCount - 1 : 0]);
    return true;
}

void EditorPart::SetOwnText(const wchar_t* text) {
    size_t n = text ? wcslen(text) : 0;
    // The copy is finished before the old block is deleted, so the source may be the old text
    // itself, and when memory runs out the old text stays. A null source becomes an empty string.
    wchar_t* copy = new (std::nothrow) wchar_t[n + 1];
    if (!copy) {
        return;
    }
    if (n) {
        memcpy(copy, text, n * sizeof(wchar_t));
    }
    copy[n] = L'\0';
    delete[] m_settings.pszText;
    m_settings.pszText = copy;
}

// Writes the record into the controls. The caller sets m_filling around it, since most of these
// calls make the controls send notifications that would otherwise be stored and reported.
void EditorPart::Fill() {
    if (!m_hwnd) {
        return;
    }
    SetWindowTextW(m_fields[kText], m_settings.pszText ? m_settings.pszText : L"");
    SendMessageW(m_fields[kText], EM_SETSEL, 0, -1);
    // Taken from the control after the text went in. A text that already fills the limit when
    // shown therefore does not count as having just reached it at the next edit.
    m_prevLength = GetWindowTextLengthW(m_fields[kText]);

    // The face need not be terminated within its 32 characters.
    size_t n = 0;
    while (n < 32 && m_settings.szFaceName[n]) {
        ++n;
    }
    std::wstring face(m_settings.szFaceName, n);
    LRESULT index = SendMessageW(m_fields[kFace], CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                 reinterpret_cast<LPARAM>(face.c_str()));
    // A face that is not installed has no entry. Selecting -1 clears the box, and the name is then
    // written into its edit, so the record's face is shown even though it is not in the list.
    SendMessageW(m_fields[kFace], CB_SETCURSEL, index == CB_ERR ? static_cast<WPARAM>(-1) : static_cast<WPARAM>(index),
                 0);
    if (index == CB_ERR) {
        SetWindowTextW(m_fields[kFace], face.c_str());
    }
    // Setting the face selects the box's text; only the field with the
    // keyboard shows a selection.
    if (m_faceEdit && GetFocus() != m_faceEdit) {
        SendMessageW(m_fields[kFace], CB_SETEDITSEL, 0, MAKELPARAM(-1, 0));
    }

    for (int field : {kSize, kShadow, kShadowX, kShadowY, kSoftness}) {
        SetWindowTextW(m_fields[field], std::to_wstring(*NumberField(field)).c_str());
    }
    SetWindowTextW(m_fields[kOutline], std::to_wstring(OutlineWidth(m_settings.nOption2)).c_str());
    for (int field = kBold; field <= kStrikeout; ++field) {
        // Looks at four bits of the style; any others stay in the record unseen, and OnToggle
        // leaves them alone.
        bool on = (m_settings.nFontStyle & kStyleFlags[field]) != 0;
        SendMessageW(m_fields[field], BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    // Values the engine reads as centred show as centred.
    int32_t align = m_settings.nOption1 >= 0 && m_settings.nOption1 <= 2 ? m_settings.nOption1 : 0;
    for (int index = 0; index < 3; ++index) {
        if (SendMessageW(m_fields[kAlign], CB_GETITEMDATA, static_cast<WPARAM>(index), 0) == align) {
            SendMessageW(m_fields[kAlign], CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        }
    }
    InvalidateRect(m_fields[kColor], nullptr, FALSE);
    InvalidateRect(m_fields[kOutlineColor], nullptr, FALSE);
}

void EditorPart::SendChange(int32_t reason) {
    // The handler gets a pointer to m_settings itself and not a copy. What it sees, the text
    // pointer included, is valid during the event and changes with the next edit.
    EditorChange change = {&m_settings, reason};
    SendEvent(kQelEventEditorChange, &change);
}

void EditorPart::OnChildCommand(HWND child, WORD code) {
    int field = FieldOf(child);
    if (field < 0) {
        return;
    }
    bool button = IsToggle(field) || field == kColor || field == kOutlineColor;
    if (!button && (code == EN_SETFOCUS || code == CBN_SETFOCUS || code == EN_KILLFOCUS || code == CBN_KILLFOCUS)) {
        bool combo = field == kFace || field == kAlign;
        bool gained = combo ? code == CBN_SETFOCUS : code == EN_SETFOCUS;
        if (gained) {
            OnFocus(field);
            return;
        }
        if (field == kFace && m_faceEdit) {
            // The edit inside the box keeps its selection drawn when it loses
            // the keyboard; only the field that has it shows one.
            SendMessageW(m_fields[kFace], CB_SETEDITSEL, 0, MAKELPARAM(-1, 0));
        } else if (RangeOf(field)) {
            OnNumberLeft(field);
        }
        if (m_focusField == field) {
            m_focusField = -1;
            InvalidateRect(m_hwnd, nullptr, FALSE);
        }
        return;
    }
    switch (field) {
        case kText:
            if (code == EN_CHANGE) {
                OnTextChanged();
            } else if (code == EN_MAXTEXT) {
                // A change may follow (a paste cut to fit); if none does,
                // the posted check reports the refused input.
                m_limitHit = true;
                PostMessageW(m_hwnd, kMsgLimitCheck, 0, 0);
            }
            break;
        case kFace:
            if (code == CBN_SELCHANGE) {
                OnFaceChanged(true);
            } else if (code == CBN_EDITCHANGE) {
                OnFaceChanged(false);
            }
            break;
        case kColor:
        case kOutlineColor:
            if (code == BN_CLICKED || code == BN_DOUBLECLICKED) {
                OnSwatch(field);
            }
            break;
        case kBold:
        case kItalic:
        case kUnderline:
        case kStrikeout:
            if (code == BN_CLICKED) {
                OnToggle(field);
            }
            break;
        case kAlign:
            if (code == CBN_SELCHANGE) {
                OnAlignChanged();
            }
            break;
        default:
            if (code == EN_CHANGE) {
                OnNumberChanged(field);
            }
            break;
    }
}

void EditorPart::OnFocus(int field) {
    m_focusField = field;
    InvalidateRect(m_hwnd, nullptr, FALSE);
    if (!m_filling) {
        SendChange(kEditorReasonIgnored);
    }
}

// Stores the text first, then picks the reason. With a limit of 10, going from 9 to 10 units
// reports the limit; replacing one character at 10 is a plain edit, unless m_limitHit says that
// input was cut. Clearing the flag here keeps the posted check quiet.
void EditorPart::OnTextChanged() {
    if (m_filling) {
        return;
    }
    std::wstring text = WindowText(m_fields[kText]);
    SetOwnText(text.c_str());
    int length = static_cast<int>(text.size());
    int32_t reason = kReasonEdit;
    if (m_limit > 0 && (m_limitHit || (length >= m_limit && m_prevLength < m_limit))) {
        reason = kEditorReasonLimit;
    }
    m_limitHit = false;
    m_prevLength = length;
    SendChange(reason);
}

// Finds the flag still set when no change followed the refused input, for instance a key typed
// into a full text. The record has not changed then, and the event carries the limit reason alone.
void EditorPart::OnLimitCheck() {
    if (m_limitHit) {
        m_limitHit = false;
        SendChange(kEditorReasonLimit);
    }
}

// Puts `input` in place of the text's selection, cut to what the limit
// leaves room for. A cut never falls between the two halves of a surrogate
// pair: it falls before the pair, so the text holds no lone half. (The edit
// control's own cut counts UTF-16 units only.)
void EditorPart::ReplaceWithinLimit(std::wstring input) {
    HWND text = m_fields[kText];
    if (!text) {
        return;
    }
    if (m_limit > 0) {
        DWORD from = 0;
        DWORD to = 0;
        SendMessageW(text, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
        // The selection is about to be replaced, so its units count as free. With a limit of 10, 8
        // units of text and 3 of them selected, 5 are kept and there is room for 5.
        int kept = GetWindowTextLengthW(text) - static_cast<int>(to > from ? to - from : 0);
        size_t room = kept < m_limit ? static_cast<size_t>(m_limit - kept) : 0;
        if (input.size() > room) {
            size_t cut = room;
            // input[cut] exists because the input is longer than the room. With room for 5, a pair
            // at positions 4 and 5 moves the cut from 5 to 4. Room for a single unit before a pair
            // leaves nothing to insert.
            if (cut > 0 && IS_HIGH_SURROGATE(input[cut - 1]) && IS_LOW_SURROGATE(input[cut])) {
                --cut;
            }
            input.resize(cut);
            // Reported with the change, or by the posted check when nothing
            // could be put in.
            m_limitHit = true;
            PostMessageW(m_hwnd, kMsgLimitCheck, 0, 0);
        }
    }
    if (!input.empty()) {
        // The change notification arrives during this call, so OnTextChanged runs before it
        // returns and takes up m_limitHit. TRUE lets the user undo the insertion.
        SendMessageW(text, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(input.c_str()));
    }
}

void EditorPart::OnPaste() {
    std::wstring input;
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(m_fields[kText])) {
        return;
    }
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const wchar_t* chars = data ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
    if (chars) {
        size_t n = 0;
        // The scan stops at the end of the memory block as well as at a terminator, since the
        // block comes from another program and may lack one.
        size_t most = GlobalSize(data) / sizeof(wchar_t);
        while (n < most && chars[n]) {
            ++n;
        }
        input.assign(chars, n);
        GlobalUnlock(data);
    }
    // The block belongs to the clipboard, so the text was copied out before this. Closing comes
    // before the insertion, because that sends events to the host, whose handler may want the
    // clipboard itself.
    CloseClipboard();
    ReplaceWithinLimit(input);
}

// A typed character outside the basic plane comes as two WM_CHAR: the pair
// goes in whole or not at all.
void EditorPart::OnSurrogate(wchar_t unit) {
    // The high half is held back until the low half arrives and both go through ReplaceWithinLimit
    // together. With one unit of room left the pair is refused whole. A low half with no high half
    // waiting is dropped.
    if (IS_HIGH_SURROGATE(unit)) {
        m_pendingHigh = unit;
        return;
    }
    wchar_t high = m_pendingHigh;
    m_pendingHigh = 0;
    if (high) {
        ReplaceWithinLimit(std::wstring{high, unit});
    }
}

void EditorPart::OnFaceChanged(bool fromList) {
    if (m_filling) {
        return;
    }
    wchar_t face[64] = {};
    HWND combo = m_fields[kFace];
    if (fromList) {
        // At CBN_SELCHANGE the box's edit still shows the previous name, so the new one is read
        // from the list. CB_GETLBTEXT takes no buffer size, which is why the length is asked for
        // first. While typing, the edit is already up to date and is read directly.
        LRESULT index = SendMessageW(combo, CB_GETCURSEL, 0, 0);
        if (index == CB_ERR || SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0) > 31) {
            return;
        }
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(face));
    } else {
        GetWindowTextW(combo, face, 32);
    }
    face[31] = L'\0';
    memset(m_settings.szFaceName, 0, sizeof(m_settings.szFaceName));
    wcsncpy(m_settings.szFaceName, face, 31);
    SendChange(kReasonEdit);
}

void EditorPart::OnNumberChanged(int field) {
    const Range* range = RangeOf(field);
    int32_t value = 0;
    if (m_filling || !range || !ParseInt(WindowText(m_fields[field]).c_str(), &value)) {
        return;
    }
    value = Clamp(*range, value);
    if (value == NumberValue(field)) {
        return;
    }
    if (field == kOutline) {
        m_settings.nOption2 = PackOutline(value, OutlineColour(m_settings.nOption2));
    } else {
        *NumberField(field) = value;
    }
    SendChange(kReasonEdit);
}

int32_t EditorPart::NumberValue(int field) const {
    switch (field) {
        case kSize:
            return m_settings.nFontSize;
        case kShadow:
            return m_settings.nShadowPercent;
        case kShadowX:
            return m_settings.nShadowX;
        case kShadowY:
            return m_settings.nShadowY;
        case kSoftness:
            return m_settings.nOption3;
        case kOutline:
            return OutlineWidth(m_settings.nOption2);
        default:
            return 0;
    }
}

void EditorPart::OnNumberLeft(int field) {
    HWND edit = m_fields[field];
    int32_t shown = 0;
    if (!edit || (ParseInt(WindowText(edit).c_str(), &shown) && shown == NumberValue(field))) {
        return;
    }
    m_filling = true;
    SetWindowTextW(edit, std::to_wstring(NumberValue(field)).c_str());
    m_filling = false;
}

bool EditorPart::OnSpin(HWND updown, int delta) {
    int field = -1;
    for (int f = 0; f < kFieldCount; ++f) {
        if (updown && m_updowns[f] == updown) {
            field = f;
        }
    }
    const Range* range = RangeOf(field);
    if (!range || !m_fields[field]) {
        return false;
    }
    int32_t shown = 0;
    if (!ParseInt(WindowText(m_fields[field]).c_str(), &shown)) {
        shown = NumberValue(field);
    }
    int32_t stepped = Clamp(*range, Clamp(*range, shown) + delta);
    // The new text reaches the record as typing does.
    SetWindowTextW(m_fields[field], std::to_wstring(stepped).c_str());
    SendMessageW(updown, UDM_SETPOS32, 0, stepped);
    return true;
}

void EditorPart::OnSwatch(int field) {
    bool outline = field == kOutlineColor;
    COLORREF color = outline ? OutlineColour(m_settings.nOption2) : m_settings.crTextColor;
    // The handler may run a modal picker, during which the editor's window can be destroyed;
    // m_hwnd is null then and the colour is dropped. A result other than 1 keeps the old colour.
    if (SendEvent(kQelEventEditorColor, &color) == 1 && m_hwnd) {
        if (outline) {
            m_settings.nOption2 = PackOutline(OutlineWidth(m_settings.nOption2), color);
        } else {
            m_settings.crTextColor = color;
        }
        InvalidateRect(m_fields[field], nullptr, FALSE);
        SendChange(kReasonEdit);
    }
}

void EditorPart::OnToggle(int field) {
    if (m_filling) {
        return;
    }
    // An automatic check box changes its state before it sends BN_CLICKED, so this reads the new
    // state. Just the one bit is changed: a style of 5, bold and underline, becomes 4 when bold is
    // switched off.
    bool on = SendMessageW(m_fields[field], BM_GETCHECK, 0, 0) == BST_CHECKED;
    int32_t style = on ? (m_settings.nFontStyle | kStyleFlags[field]) : (m_settings.nFontStyle & ~kStyleFlags[field]);
    if (style == m_settings.nFontStyle) {
        return;
    }
    m_settings.nFontStyle = style;
    SendChange(kReasonEdit);
}

void EditorPart::OnAlignChanged() {
    if (m_filling) {
        return;
    }
    LRESULT index = SendMessageW(m_fields[kAlign], CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) {
        return;
    }
    int32_t value = static_cast<int32_t>(SendMessageW(m_fields[kAlign], CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
    // A value outside 0 to 2 is shown as centred but stays in the record until the user picks an
    // entry. Picking the centre then stores 0 and reports it, because the comparison is with the
    // record and not with what was shown.
    if (value == m_settings.nOption1) {
        return;
    }
    m_settings.nOption1 = value;
    SendChange(kReasonEdit);
}

intptr_t EditorPart::Inter(int iface, int method, intptr_t value, void* data) {
    const int m = FwMethodKey(iface, method);
    if (m != kFwEditorSetLimit && m != kFwEditorShow && m != kFwEditorFill) {
        return Part::Inter(iface, method, value, data);
    }
    try {
        switch (m) {
            case kFwEditorSetLimit:
                m_limit = value > 0 ? static_cast<int>(value) : 0;
                if (m_fields[kText]) {
                    SendMessageW(m_fields[kText], EM_SETLIMITTEXT, static_cast<WPARAM>(m_limit), 0);
                }
                return 1;
            case kFwEditorShow: {
                if (!data) {
                    return 0;
                }
                const TextSettings* in = static_cast<const TextSettings*>(data);
                wchar_t* own = m_settings.pszText;
                memcpy(&m_settings, in, sizeof(TextSettings));
                m_settings.cbSize = sizeof(TextSettings);
                m_settings.pszText = own;
                SetOwnText(in->pszText);
                m_filling = true;
                Fill();
                m_filling = false;
                AddRef();
                SendChange(g_showReason);
                Release();
                return 1;
            }
            case kFwEditorFill: {
                if (!data) {
                    return 0;
                }
                TextSettings* out = static_cast<TextSettings*>(data);
                wchar_t* theirs = out->pszText;
                memcpy(out, &m_settings, sizeof(TextSettings));
                out->cbSize = sizeof(TextSettings);
                out->pszText = theirs;
                return 1;
            }
            default:
                return 0;
        }
    } catch (...) {
        m_filling = false;
        return 0;
    }
}

extern "C" QEL_API void __cdecl QelStandinSetEditorShowReason(int32_t reason) {
    g_showReason = reason ? reason : kEditorReasonIgnored;
}

extern "C" QEL_API HWND __cdecl QelStandinEditorControl(FwHandle editor, int which) {
    // IsLive comes first, so that the type is read from a part that still exists. The result is
    // null too while the control has not been created or after its window has gone.
    if (!Part::IsLive(editor) || static_cast<Part*>(editor)->m_type != PartType::Editor || which < 0 ||
        which >= kFieldCount) {
        return nullptr;
    }
    return static_cast<EditorPart*>(static_cast<Part*>(editor))->m_fields[which];
}
