// The text editor control "cata_111": settings in and out, typing, keys, the
// character limit and the colour request, with real keyboard and mouse input.
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <vector>

#include "tests/standins_ui/UiFixture.h"

#include <commctrl.h>

namespace {

std::wstring TextOf(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(hwnd, &s[0], n + 1);
    s.resize(static_cast<size_t>(n));
    return s;
}

class EditorTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        m_panel.reset(new SkinnedWindow(Host::kPanel, m_owner, L"text.vui"));
        ASSERT_TRUE(m_panel->ok());
        m_editor = m_panel->Part("cata_111");
        ASSERT_NE(m_editor, nullptr);
        Bind(m_panel->root(), {"cata_111"}, &m_log);
    }
    void TearDown() override {
        m_panel.reset();
        UiTest::TearDown();
    }
    HWND Field(int which) const { return QelStandinEditorControl(m_editor, which); }

    // Shows a record with `text` and puts the caret at the end of the text.
    void ShowText(const wchar_t* text, int limit = 0) {
        FwInvoke(m_editor, kFwEditorSetLimit, limit);
        TextSettings s = {};
        s.cbSize = sizeof(s);
        wcscpy(s.szFaceName, L"Arial");
        s.nFontSize = 72;
        s.pszText = const_cast<wchar_t*>(text);
        FwInvoke(m_editor, kFwEditorShow, 0, &s);
        HWND edit = Field(kQelEditorText);
        FocusForInput(edit);
        int end = GetWindowTextLengthW(edit);
        SendMessageW(edit, EM_SETSEL, end, end);
        m_log.Clear();
    }

    std::unique_ptr<SkinnedWindow> m_panel;
    FwHandle m_editor = nullptr;
    EventLog m_log;
};

TextSettings Unusual(wchar_t* text) {
    TextSettings s;
    memset(&s, 0, sizeof(s));
    s.cbSize = sizeof(s);
    s.pszText = text;
    // A face of 32 characters with no terminator in the field, followed by
    // a size whose bytes read as two more characters ("AA").
    for (int i = 0; i < 32; ++i) {
        s.szFaceName[i] = L'Q';
    }
    s.nFontSize = 0x00410041;
    s.nFontStyle = 0x1234;
    s.crTextColor = 0x7F123456;
    s.nOption1 = -5;
    s.nOption2 = 77;
    s.nShadowPercent = 37;
    s.nShadowX = -12;
    s.nShadowY = 21;
    s.nOption3 = 0x55AA;
    return s;
}

}  // namespace

// (188, 1) shows every field and tells of it with reason 256 only; (188, 2)
// then writes every field back, leaving the caller's text pointer alone.
TEST_F(EditorTest, ShowThenReadKeepsEveryField) {
    wchar_t text[] = L"Line one\r\nLine two";
    TextSettings unusual = Unusual(text);
    TextSettings plain;
    memset(&plain, 0, sizeof(plain));
    plain.cbSize = sizeof(plain);
    wcscpy(plain.szFaceName, L"Tahoma");
    plain.nFontSize = 48;
    plain.nShadowPercent = 100;
    struct Case {
        const char* what;
        TextSettings* in;
        const wchar_t* shownText;
        const wchar_t* shownFace;
        const wchar_t* shownSize;
    };
    const Case cases[] = {
        {"unusual values, unterminated face", &unusual, L"Line one\r\nLine two", L"QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ",
         L"4259905"},
        {"null text, a listed face", &plain, L"", L"Tahoma", L"48"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_log.Clear();
        EXPECT_EQ(FwInvoke(m_editor, kFwEditorShow, 0, c.in), 1);
        EXPECT_EQ(TextOf(Field(kQelEditorText)), c.shownText);
        EXPECT_EQ(TextOf(Field(kQelEditorFace)), c.shownFace);
        EXPECT_EQ(TextOf(Field(kQelEditorSize)), c.shownSize);
        EXPECT_EQ(TextOf(Field(kQelEditorShadow)), std::to_wstring(c.in->nShadowPercent));
        EXPECT_EQ(TextOf(Field(kQelEditorShadowX)), std::to_wstring(c.in->nShadowX));
        EXPECT_EQ(TextOf(Field(kQelEditorShadowY)), std::to_wstring(c.in->nShadowY));

        // Filling is no edit: one change, with reason 256, of the control's
        // own record holding its own copy of the text.
        ASSERT_EQ(m_log.ReasonsOf2005(true), std::vector<int32_t>{kEditorReasonIgnored});
        const EventLog::Entry* change = m_log.Last(kQelEventEditorChange);
        EXPECT_NE(change->settingsPointer, c.in);
        EXPECT_FALSE(change->textNull);
        EXPECT_EQ(change->text, c.shownText);
        EXPECT_EQ(memcmp(change->settings.szFaceName, c.in->szFaceName, 64), 0);

        TextSettings out;
        memset(&out, 0xCD, sizeof(out));
        wchar_t* mine = reinterpret_cast<wchar_t*>(0x12345678);
        out.pszText = mine;
        EXPECT_EQ(FwInvoke(m_editor, kFwEditorFill, 0, &out), 1);
        EXPECT_EQ(out.pszText, mine) << "the caller's text pointer is left as it was";
        EXPECT_EQ(out.cbSize, 108u);
        EXPECT_EQ(memcmp(reinterpret_cast<const char*>(&out) + 8, reinterpret_cast<const char*>(c.in) + 8, 100), 0)
            << "every field from the face to nOption3 as given";
    }
    EXPECT_EQ(FwInvoke(m_editor, kFwEditorShow, 0, nullptr), 0);
    EXPECT_EQ(FwInvoke(m_editor, kFwEditorFill, 0, nullptr), 0);
}

// Typed characters arrive one change each, with reason 1 and the text so
// far; the other fields follow their controls.
TEST_F(EditorTest, TypingSendsChangesWithTheText) {
    ShowText(L"Hi");
    TypeText(L" there");
    std::vector<int32_t> reasons = m_log.ReasonsOf2005();
    EXPECT_EQ(reasons, std::vector<int32_t>(6, 1));
    const EventLog::Entry* last = m_log.Last(kQelEventEditorChange);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->text, L"Hi there");

    struct NumberCase {
        int field;
        const wchar_t* typed;
        int32_t TextSettings::*member;
        int32_t expected;
    };
    const NumberCase numbers[] = {
        {kQelEditorSize, L"48", &TextSettings::nFontSize, 48},
        {kQelEditorShadow, L"75", &TextSettings::nShadowPercent, 75},
        {kQelEditorShadowX, L"-3", &TextSettings::nShadowX, -3},
        {kQelEditorShadowY, L"14", &TextSettings::nShadowY, 14},
    };
    for (const NumberCase& n : numbers) {
        SCOPED_TRACE(Narrow(n.typed));
        HWND edit = Field(n.field);
        FocusForInput(edit);
        SendMessageW(edit, EM_SETSEL, 0, -1);
        m_log.Clear();
        TypeText(n.typed);
        last = m_log.Last(kQelEventEditorChange);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->reason, 1);
        EXPECT_EQ(last->settings.*n.member, n.expected);
        EXPECT_EQ(last->text, L"Hi there");
    }

    // The face: the next family of the list.
    HWND combo = Field(kQelEditorFace);
    COMBOBOXINFO info = {};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetComboBoxInfo(combo, &info));
    FocusForInput(info.hwndItem);
    m_log.Clear();
    PressKey(VK_DOWN);
    last = m_log.Last(kQelEventEditorChange);
    ASSERT_NE(last, nullptr);
    wchar_t selected[64] = {};
    SendMessageW(combo, CB_GETLBTEXT, SendMessageW(combo, CB_GETCURSEL, 0, 0), reinterpret_cast<LPARAM>(selected));
    EXPECT_STRNE(selected, L"Arial");
    EXPECT_STREQ(last->settings.szFaceName, selected);

    TextSettings out = {};
    FwInvoke(m_editor, kFwEditorFill, 0, &out);
    EXPECT_EQ(out.nFontSize, 48);
    EXPECT_EQ(out.nShadowPercent, 75);
    EXPECT_EQ(out.nShadowX, -3);
    EXPECT_EQ(out.nShadowY, 14);
    EXPECT_STREQ(out.szFaceName, selected);
}

// Enter and Escape (also with Alt) go on to the panel's window, where the
// panel confirms or cancels, and leave the text alone; Ctrl+Enter is a line
// break; F1 reaches the panel as WM_HELP.
TEST_F(EditorTest, EnterAndEscapeReachThePanel) {
    struct Case {
        const char* what;
        WORD vk;
        unsigned modifiers;
        UINT forwardedAs;  // 0: not forwarded
        const wchar_t* text;
    };
    const Case cases[] = {
        {"Enter", VK_RETURN, 0, WM_KEYDOWN, L"Hello"},
        {"Escape", VK_ESCAPE, 0, WM_KEYDOWN, L"Hello"},
        {"Alt+Enter", VK_RETURN, kModAlt, WM_SYSKEYDOWN, L"Hello"},
        {"Ctrl+Enter", VK_RETURN, kModCtrl, 0, L"Hello\r\n"},
        {"F1 asks the panel for help", VK_F1, 0, WM_HELP, L"Hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShowText(L"Hello");
        m_panel->keys.clear();
        PressKey(c.vk, c.modifiers);
        bool forwarded = false;
        for (const auto& key : m_panel->keys) {
            forwarded = forwarded || (key.first == c.forwardedAs && key.second == c.vk);
        }
        EXPECT_EQ(forwarded, c.forwardedAs != 0);
        EXPECT_EQ(TextOf(Field(kQelEditorText)), c.text);
    }
}

namespace {

struct LimitCase {
    const char* what;
    const wchar_t* initial;
    int limit;
    const wchar_t* typed;   // typed with the keyboard, or
    const wchar_t* pasted;  // pasted with Ctrl+V
    std::vector<int32_t> reasons;
    const wchar_t* text;
};

void PutOnClipboard(HWND owner, const wchar_t* text) {
    ASSERT_TRUE(OpenClipboard(owner));
    EmptyClipboard();
    size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    memcpy(GlobalLock(block), text, bytes);
    GlobalUnlock(block);
    SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
}

}  // namespace

// The character limit: an edit that fills the text up to the limit, one cut
// to fit, and input refused at the limit send reason 16; edits below it 1.
TEST_F(EditorTest, LimitSendsReason16) {
    const LimitCase cases[] = {
        {"below the limit", L"12345678", 10, L"9", nullptr, {1}, L"123456789"},
        {"reaching the limit", L"123456789", 10, L"0", nullptr, {16}, L"1234567890"},
        {"typing at the limit", L"1234567890", 10, L"X", nullptr, {16}, L"1234567890"},
        {"paste cut to fit", L"abc", 10, nullptr, L"0123456789", {16}, L"abc0123456"},
        {"paste with no limit", L"abc", 0, nullptr, L"0123456789", {1}, L"abc0123456789"},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        ShowText(c.initial, c.limit);
        if (c.typed) {
            TypeText(c.typed);
        } else {
            PutOnClipboard(m_owner, c.pasted);
            PressKey('V', kModCtrl);
        }
        SettleMessages();
        EXPECT_EQ(m_log.ReasonsOf2005(), c.reasons);
        const EventLog::Entry* last = m_log.Last(kQelEventEditorChange);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->text, c.text);
        EXPECT_EQ(TextOf(Field(kQelEditorText)), c.text);
    }
}

// The swatch asks for a colour with 2006 and the current colour; it takes
// the colour written only when the handler returns 1, and then tells of the change.
TEST_F(EditorTest, SwatchAsksForAColour) {
    struct Case {
        const char* what;
        int answer;
        COLORREF given;
        COLORREF after;
    };
    const Case cases[] = {
        {"colour chosen", 1, 0x00336699, 0x00336699},
        {"picker cancelled", 0, 0x00FFFFFF, 0x00336699},
    };
    TextSettings s = {};
    s.cbSize = sizeof(s);
    wcscpy(s.szFaceName, L"Arial");
    s.crTextColor = 0x00102030;
    FwInvoke(m_editor, kFwEditorShow, 0, &s);
    COLORREF current = s.crTextColor;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_log.Clear();
        m_log.colorAnswer = c.answer;
        m_log.colorToGive = c.given;
        POINT at = ClientCenterOnScreen(Field(kQelEditorColor));
        Click(at.x, at.y);
        const EventLog::Entry* ask = m_log.Last(kQelEventEditorColor);
        ASSERT_NE(ask, nullptr);
        EXPECT_EQ(ask->colorIn, current);
        const EventLog::Entry* change = m_log.Last(kQelEventEditorChange);
        std::vector<int32_t> reasons = m_log.ReasonsOf2005();
        if (c.answer == 1) {
            ASSERT_NE(change, nullptr);
            EXPECT_EQ(reasons, std::vector<int32_t>{1});
            EXPECT_EQ(change->settings.crTextColor, c.after);
        } else {
            EXPECT_TRUE(reasons.empty());
        }
        TextSettings out = {};
        FwInvoke(m_editor, kFwEditorFill, 0, &out);
        EXPECT_EQ(out.crTextColor, c.after);
        current = out.crTextColor;
    }
}

// The style controls: each toggle, the alignment list, the outline's width
// and colour and the shadow's softness change their own bits of the record
// (with reason 1, through real clicks and keys) and leave every other bit as
// it was given; (188, 1) shows a record's style on them.
TEST_F(EditorTest, StyleControlsSetTheirOwnBitsOnly) {
    TextSettings s = {};
    s.cbSize = sizeof(s);
    wcscpy(s.szFaceName, L"Arial");
    s.nFontSize = 72;
    s.nFontStyle = 0x1232;  // italic and bits the controls do not show
    s.nOption1 = 2;         // right
    s.nOption2 = int32_t(0x05112233u);
    s.nOption3 = 7;
    FwEditorShow(m_editor, &s);
    const int toggles[] = {kQelEditorBold, kQelEditorItalic, kQelEditorUnderline, kQelEditorStrikeout};
    const LRESULT shownChecks[] = {BST_UNCHECKED, BST_CHECKED, BST_UNCHECKED, BST_UNCHECKED};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(SendMessageW(Field(toggles[i]), BM_GETCHECK, 0, 0), shownChecks[i]) << i;
    }
    EXPECT_EQ(TextOf(Field(kQelEditorAlign)), L"Right");
    EXPECT_EQ(TextOf(Field(kQelEditorOutline)), L"5");
    EXPECT_EQ(TextOf(Field(kQelEditorSoftness)), L"7");

    struct Step {
        const char* what;
        int field;
        const wchar_t* typed;  // typed over the field's text; null: clicked
        int32_t style, align, outline, softness;
    };
    const Step steps[] = {
        {"bold on", kQelEditorBold, nullptr, 0x1233, 2, int32_t(0x05112233u), 7},
        {"italic off", kQelEditorItalic, nullptr, 0x1231, 2, int32_t(0x05112233u), 7},
        {"underline on", kQelEditorUnderline, nullptr, 0x1235, 2, int32_t(0x05112233u), 7},
        {"strikeout on", kQelEditorStrikeout, nullptr, 0x123D, 2, int32_t(0x05112233u), 7},
        {"bold off", kQelEditorBold, nullptr, 0x123C, 2, int32_t(0x05112233u), 7},
        {"outline width", kQelEditorOutline, L"12", 0x123C, 2, int32_t(0x0C112233u), 7},
        {"softness", kQelEditorSoftness, L"30", 0x123C, 2, int32_t(0x0C112233u), 30},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        m_log.Clear();
        HWND field = Field(step.field);
        ASSERT_TRUE(IsWindowVisible(field));
        if (step.typed) {
            FocusForInput(field);
            SendMessageW(field, EM_SETSEL, 0, -1);
            TypeText(step.typed);
        } else {
            POINT at = ClientCenterOnScreen(field);
            Click(at.x, at.y);
        }
        const EventLog::Entry* last = m_log.Last(kQelEventEditorChange);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->reason, 1);
        EXPECT_EQ(last->settings.nFontStyle, step.style);
        EXPECT_EQ(last->settings.nOption1, step.align);
        EXPECT_EQ(last->settings.nOption2, step.outline);
        EXPECT_EQ(last->settings.nOption3, step.softness);
    }

    // The alignment list, from the keyboard: Right, then up to Left, then
    // up to Centre.
    FocusForInput(Field(kQelEditorAlign));
    for (int32_t expected : {1, 0}) {
        m_log.Clear();
        PressKey(VK_UP);
        const EventLog::Entry* last = m_log.Last(kQelEventEditorChange);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->reason, 1);
        EXPECT_EQ(last->settings.nOption1, expected);
    }

    // The outline's swatch asks for its colour and keeps the width.
    m_log.Clear();
    m_log.colorAnswer = 1;
    m_log.colorToGive = 0x00336699;
    POINT at = ClientCenterOnScreen(Field(kQelEditorOutlineColor));
    Click(at.x, at.y);
    const EventLog::Entry* ask = m_log.Last(kQelEventEditorColor);
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->colorIn, 0x00112233u);
    const EventLog::Entry* change = m_log.Last(kQelEventEditorChange);
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->settings.nOption2, int32_t(0x0C336699u));
    EXPECT_EQ(change->settings.crTextColor, 0u) << "the text's colour is not the outline's";

    TextSettings out = {};
    FwEditorFill(m_editor, &out);
    EXPECT_EQ(out.nFontStyle, 0x123C);
    EXPECT_EQ(out.nOption1, 0);
    EXPECT_EQ(out.nOption2, int32_t(0x0C336699u));
    EXPECT_EQ(out.nOption3, 30);
}

namespace {

// The text field's client area as the screen shows it: 1 where a pixel is
// darker than the field's white (text), 0 elsewhere.
struct FieldShot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> ink;

    bool operator==(const FieldShot& o) const { return width == o.width && height == o.height && ink == o.ink; }
    long Count() const {
        long n = 0;
        for (uint8_t v : ink) {
            n += v;
        }
        return n;
    }
    // The ink of the first text line cropped to its box.
    FieldShot Cropped() const {
        int l = width, t = height, r = 0, b = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (ink[size_t(y) * width + x]) {
                    l = std::min(l, x), t = std::min(t, y), r = std::max(r, x + 1), b = std::max(b, y + 1);
                }
            }
        }
        FieldShot c;
        if (r == 0) {
            return c;
        }
        c.width = r - l;
        c.height = b - t;
        for (int y = t; y < b; ++y) {
            for (int x = l; x < r; ++x) {
                c.ink.push_back(ink[size_t(y) * width + x]);
            }
        }
        return c;
    }
    // Left edge of the first place where `part` is found; -1 when nowhere.
    int Find(const FieldShot& part) const {
        for (int y = 0; y + part.height <= height; ++y) {
            for (int x = 0; x + part.width <= width; ++x) {
                bool same = true;
                for (int py = 0; same && py < part.height; ++py) {
                    for (int px = 0; same && px < part.width; ++px) {
                        same = ink[size_t(y + py) * width + x + px] == part.ink[size_t(py) * part.width + px];
                    }
                }
                if (same) {
                    return x;
                }
            }
        }
        return -1;
    }
};

FieldShot Shoot(HWND field) {
    RedrawWindow(field, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    RECT rc;
    GetClientRect(field, &rc);
    FieldShot shot;
    shot.width = rc.right;
    shot.height = rc.bottom;
    HDC src = GetDC(field);
    HDC mem = CreateCompatibleDC(src);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = shot.width;
    bi.bmiHeader.biHeight = -shot.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bitmap);
    BitBlt(mem, 0, 0, shot.width, shot.height, src, 0, 0, SRCCOPY);
    GdiFlush();
    const uint8_t* p = static_cast<const uint8_t*>(bits);
    for (int i = 0; i < shot.width * shot.height; ++i) {
        shot.ink.push_back(p[i * 4] + p[i * 4 + 1] + p[i * 4 + 2] < 3 * 230 ? 1 : 0);
    }
    SelectObject(mem, old);
    DeleteObject(bitmap);
    DeleteDC(mem);
    ReleaseDC(field, src);
    return shot;
}

}  // namespace

// The text field shows every script: each character draws with ink of its
// own, unlike a face's missing-glyph boxes, which all look alike; a Hebrew
// word reads from the right.
TEST_F(EditorTest, TextFieldShowsEveryScript) {
    HWND field = Field(kQelEditorText);
    auto shotOf = [&](const wchar_t* text) {
        ShowText(text);
        SendMessageW(field, EM_SETSEL, 0, 0);  // no caret over the text
        HideCaret(field);
        FieldShot s = Shoot(field);
        ShowCaret(field);
        return s;
    };
    const struct {
        const char* what;
        const wchar_t* first;
        const wchar_t* second;
    } cases[] = {
        {"Han", L"日", L"本"},  {"Kana", L"ひ", L"カ"}, {"Hangul", L"한", L"국"}, {"Hebrew", L"ש", L"ל"},
        {"Arabic", L"م", L"ر"}, {"emoji", L"😀", L"😎"},  {"symbols", L"★", L"✓"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FieldShot a = shotOf(c.first);
        FieldShot b = shotOf(c.second);
        EXPECT_GT(a.Count(), 4) << "no ink";
        EXPECT_GT(b.Count(), 4) << "no ink: " << b.Count();
        EXPECT_FALSE(a == b) << "two characters look alike: missing-glyph boxes";
    }

    FieldShot shin = shotOf(L"ש").Cropped();
    FieldShot mem = shotOf(L"ם").Cropped();
    FieldShot word = shotOf(L"abc שלום");
    int xs = word.Find(shin);
    int xm = word.Find(mem);
    ASSERT_GE(xs, 0);
    ASSERT_GE(xm, 0);
    EXPECT_GT(xs, xm) << "the first Hebrew letter is not on the right";
}

// Tab and Shift+Tab walk the fields in the order they are laid out, row by
// row; past the last (or the first) they go round the skin's buttons and
// come back to the other end of the fields.
TEST_F(EditorTest, TabWalksTheFieldsAsTheyAreLaidOut) {
    ShowText(L"Tab");
    const int order[] = {kQelEditorText,      kQelEditorFace,         kQelEditorSize,    kQelEditorColor,
                         kQelEditorAlign,     kQelEditorBold,         kQelEditorItalic,  kQelEditorUnderline,
                         kQelEditorStrikeout, kQelEditorOutlineColor, kQelEditorOutline, kQelEditorShadow,
                         kQelEditorSoftness,  kQelEditorShadowX,      kQelEditorShadowY};
    const int count = int(sizeof(order) / sizeof(order[0]));
    // Each field lies below, or right of, the one before it.
    for (int i = 1; i < count; ++i) {
        RECT a, b;
        GetWindowRect(Field(order[i - 1]), &a);
        GetWindowRect(Field(order[i]), &b);
        EXPECT_TRUE(b.top >= a.bottom || (b.left >= a.right && b.top < a.bottom)) << i;
    }
    auto focused = [&](int field) {
        HWND focus = GetFocus();
        return focus == Field(field) || (focus && GetParent(focus) == Field(field));
    };
    for (bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "Shift+Tab" : "Tab");
        FocusForInput(Field(kQelEditorText));
        for (int step = 1; step <= count; ++step) {
            PressKey(VK_TAB, backwards ? unsigned(kModShift) : 0u);
            if (step == (backwards ? 1 : count)) {
                // The buttons of "text.vui": Cancel, OK and the close part.
                int outside = 0;
                while (outside < 3 &&
                       !IsChild(Field(kQelEditorText) ? GetParent(Field(kQelEditorText)) : nullptr, GetFocus())) {
                    ++outside;
                    PressKey(VK_TAB, backwards ? unsigned(kModShift) : 0u);
                }
                EXPECT_EQ(outside, 3) << "buttons passed on the way round";
            }
            int expected = order[backwards ? (count - step) % count : step % count];
            EXPECT_TRUE(focused(expected)) << "step " << step << ": field " << expected;
        }
    }
    EXPECT_EQ(TextOf(Field(kQelEditorText)), L"Tab") << "Tab typed into the text";
}

// Number fields keep to their ranges: a typed value reaches the record
// brought into the range and the field shows it once it is left; an arrow
// (Up, Down or a click on the spin buttons) steps from the value shown,
// brought into the range first.
TEST_F(EditorTest, NumberFieldsKeepToTheirRanges) {
    ShowText(L"Range");
    enum Act { kLeave, kUp, kDown, kSpinUp };
    struct Case {
        const char* what;
        int field;
        const wchar_t* typed;
        Act act;
        const wchar_t* shown;  // the field's text afterwards
        int32_t value;         // the record's value
    };
    const Case cases[] = {
        {"size above the range, left", kQelEditorSize, L"9999", kLeave, L"999", 999},
        {"size below the range, left", kQelEditorSize, L"0", kLeave, L"1", 1},
        {"shadow above the range, left", kQelEditorShadow, L"150", kLeave, L"100", 100},
        {"shadow X below the range, left", kQelEditorShadowX, L"-500", kLeave, L"-99", -99},
        {"outline width above the range, left", kQelEditorOutline, L"250", kLeave, L"100", 100},
        {"softness above the range, left", kQelEditorSoftness, L"300", kLeave, L"100", 100},
        {"a size in the range, left", kQelEditorSize, L"48", kLeave, L"48", 48},
        {"size 1000, Up", kQelEditorSize, L"1000", kUp, L"999", 999},
        {"size 99999, Up", kQelEditorSize, L"99999", kUp, L"999", 999},
        {"size 1000, Down", kQelEditorSize, L"1000", kDown, L"998", 998},
        {"size 52, Up", kQelEditorSize, L"52", kUp, L"53", 53},
        {"shadow 150, Down", kQelEditorShadow, L"150", kDown, L"99", 99},
        {"shadow Y -99, Down", kQelEditorShadowY, L"-99", kDown, L"-99", -99},
        {"size 1000, the spin's upper arrow", kQelEditorSize, L"1000", kSpinUp, L"999", 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND edit = Field(c.field);
        FocusForInput(edit);
        SendMessageW(edit, EM_SETSEL, 0, -1);
        TypeText(c.typed);
        switch (c.act) {
            case kLeave:
                PressKey(VK_TAB);
                EXPECT_NE(GetFocus(), edit);
                break;
            case kUp:
                PressKey(VK_UP);
                break;
            case kDown:
                PressKey(VK_DOWN);
                break;
            case kSpinUp: {
                // The spin control beside the field, a quarter of its height down.
                HWND spin = nullptr;
                RECT er;
                GetWindowRect(edit, &er);
                for (HWND child = GetWindow(GetParent(edit), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
                    wchar_t cls[32] = {};
                    GetClassNameW(child, cls, 32);
                    RECT r;
                    GetWindowRect(child, &r);
                    if (_wcsicmp(cls, UPDOWN_CLASSW) == 0 && r.left >= er.right && r.left - er.right < 8 &&
                        r.top <= er.top && r.bottom >= er.bottom) {
                        spin = child;
                    }
                }
                ASSERT_NE(spin, nullptr);
                RECT sr;
                GetWindowRect(spin, &sr);
                Click((sr.left + sr.right) / 2, sr.top + (sr.bottom - sr.top) / 4);
                break;
            }
        }
        SettleMessages();
        EXPECT_EQ(TextOf(edit), c.shown);
        TextSettings out = {};
        FwEditorFill(m_editor, &out);
        const int32_t values[] = {0, 0, out.nFontSize, 0, out.nShadowPercent, out.nShadowX, out.nShadowY, 0, 0, 0,
                                  0, 0, 0, int32_t(uint32_t(out.nOption2) >> 24), out.nOption3};
        EXPECT_EQ(values[c.field], c.value);
        const EventLog::Entry* last = m_log.Last(kQelEventEditorChange);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->settings.nFontSize, out.nFontSize) << "the last change told of the record as it is";
        EXPECT_EQ(last->settings.nShadowPercent, out.nShadowPercent);
    }
}

// Enter and Space on either focused swatch, the text's or the outline's, ask
// for its colour as a click does, and Enter goes no further than the swatch.
TEST_F(EditorTest, EnterOrSpaceOnEitherSwatchAsksForItsColour) {
    TextSettings s = {};
    s.cbSize = sizeof(s);
    wcscpy(s.szFaceName, L"Arial");
    s.nFontSize = 40;
    s.crTextColor = 0x00102030;
    s.nOption2 = int32_t(0x03445566u);
    FwEditorShow(m_editor, &s);
    struct Case {
        const char* what;
        int field;
        WORD key;
        COLORREF asked;
    };
    const Case cases[] = {
        {"Enter on the text's swatch", kQelEditorColor, VK_RETURN, 0x00102030},
        {"Space on the text's swatch", kQelEditorColor, VK_SPACE, 0x00102030},
        {"Enter on the outline's swatch", kQelEditorOutlineColor, VK_RETURN, 0x00445566},
        {"Space on the outline's swatch", kQelEditorOutlineColor, VK_SPACE, 0x00445566},
    };
    m_log.colorAnswer = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FocusForInput(Field(c.field));
        m_log.Clear();
        m_panel->keys.clear();
        PressKey(c.key);
        SettleMessages();
        const EventLog::Entry* ask = m_log.Last(kQelEventEditorColor);
        ASSERT_NE(ask, nullptr);
        EXPECT_EQ(ask->colorIn, c.asked);
        EXPECT_TRUE(m_panel->keys.empty()) << "the key reached the panel";
        EXPECT_EQ(GetFocus(), Field(c.field));
    }
}

// Ctrl+A selects the whole of every field that holds text, the face box's
// too, so that the next key replaces it.
TEST_F(EditorTest, CtrlASelectsTheWholeField) {
    ShowText(L"Select me");
    HWND combo = Field(kQelEditorFace);
    COMBOBOXINFO info = {};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetComboBoxInfo(combo, &info));
    struct Case {
        const char* what;
        HWND edit;
        HWND shows;  // the window whose text is checked
        const wchar_t* typed;
    };
    const Case cases[] = {
        {"text", Field(kQelEditorText), Field(kQelEditorText), L"New"},
        {"face", info.hwndItem, combo, L"Courier"},
        {"size", Field(kQelEditorSize), Field(kQelEditorSize), L"33"},
        {"shadow X", Field(kQelEditorShadowX), Field(kQelEditorShadowX), L"5"},
        {"softness", Field(kQelEditorSoftness), Field(kQelEditorSoftness), L"9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FocusForInput(c.edit);
        int end = GetWindowTextLengthW(c.edit);
        SendMessageW(c.edit, EM_SETSEL, end, end);
        ASSERT_GT(end, 0);
        PressKey('A', kModCtrl);
        TypeText(c.typed);
        SettleMessages();
        EXPECT_EQ(TextOf(c.shows), c.typed);
    }
}
