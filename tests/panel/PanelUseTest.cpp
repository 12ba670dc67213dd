// The panel as a user meets it in a host: every key does what the focused
// control shows, and the text field starts with its text selected. Real
// windows and real input on the two-monitor test display.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "tests/panel/PanelFixture.h"
#include "tests/support/Input.h"
#include "tests/support/TestSupport.h"

namespace {

// Fields of the editor control, by the numbers QelStandinEditorControl takes.
enum : int { kFace = 1, kColour = 3, kShadowY = 6, kAlign = 11 };

// Pixels of the selection highlight that the screen shows over `hwnd`.
long HighlightPixels(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    const std::vector<COLORREF> pixels = ScreenPixels(r);
    return static_cast<long>(std::count(pixels.begin(), pixels.end(), GetSysColor(COLOR_HIGHLIGHT)));
}

}  // namespace

using PanelUse = PanelHost;

// The text shown on opening is selected: the first key replaces it, whether
// it is the default text or the text placed last. Ctrl+A selects it again.
TEST_F(PanelUse, TheTextIsSelectedOnOpeningSoTypingReplacesItAndCtrlASelectsAll) {
    StyledSettings placed(L"Placed before", 52, RGB(200, 10, 10));
    const TextSettings* openings[] = {nullptr, placed.get()};
    for (const TextSettings* settings : openings) {
        SCOPED_TRACE(settings ? "the text placed last" : "the default text");
        ASSERT_NE(Open(settings), nullptr);
        TypeText(L"Hello");
        EXPECT_EQ(EditorText(), L"Hello");
        PressKey(VK_END);
        TypeText(L" there");
        EXPECT_EQ(EditorText(), L"Hello there");
        PressKey('A', kModCtrl);
        TypeText(L"Bye");
        EXPECT_EQ(EditorText(), L"Bye");
        PressKey(VK_ESCAPE);
        ASSERT_FALSE(IsWindow(lastPanel));
    }
}

// Enter in an open list picks the item under the cursor and closes the
// list; the panel stays open and nothing is confirmed.
TEST_F(PanelUse, EnterInAnOpenListPicksTheItemAndClosesTheList) {
    struct ListCase {
        const char* name;
        int field;
    };
    const ListCase cases[] = {{"the Align list", kAlign}, {"the Font list", kFace}};
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Open(), nullptr);
        HWND list = EditorField(c.field);
        ASSERT_NE(list, nullptr);
        SetFocus(list);
        PumpMessagesFor(20);
        LRESULT before = SendMessageW(list, CB_GETCURSEL, 0, 0);
        PressKey(VK_F4);
        ASSERT_TRUE(SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0));
        PressKey(before > 0 ? VK_UP : VK_DOWN);
        Clear();
        PressKey(VK_RETURN);
        PumpMessagesFor(50);
        EXPECT_FALSE(SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0));
        ASSERT_TRUE(IsWindow(lastPanel)) << "Enter confirmed the panel";
        EXPECT_TRUE(Of(TEXT_NOTIFY_OK).empty());
        EXPECT_NE(SendMessageW(list, CB_GETCURSEL, 0, 0), before);
        EXPECT_TRUE(GetFocus() == list || IsChild(list, GetFocus()));
        PressKey(VK_ESCAPE);
        ASSERT_FALSE(IsWindow(lastPanel));
    }
}

// Enter or Space on the focused colour swatch opens the picker, as a click
// does; when the picker goes the swatch has the keyboard again.
TEST_F(PanelUse, EnterOrSpaceOnTheSwatchOpensThePickerAndTheSwatchKeepsTheFocus) {
    for (WORD key : {WORD(VK_RETURN), WORD(VK_SPACE)}) {
        SCOPED_TRACE(key == VK_RETURN ? "Enter" : "Space");
        ASSERT_NE(Open(), nullptr);
        HWND swatch = EditorColourSwatch();
        ASSERT_NE(swatch, nullptr);
        SetFocus(swatch);
        PumpMessagesFor(20);
        PickerUser closer;
        closer.Start(lastPanel, PickerAction::Cancel);
        Clear();
        PressKey(key);
        PumpMessagesFor(100);
        closer.Join();
        EXPECT_TRUE(closer.seen);
        ASSERT_TRUE(IsWindow(lastPanel)) << "the key confirmed the panel";
        EXPECT_TRUE(Of(TEXT_NOTIFY_OK).empty());
        EXPECT_EQ(GetFocus(), swatch);
        PressKey(VK_ESCAPE);
        ASSERT_FALSE(IsWindow(lastPanel));
    }
}

// Tab from the last field goes on to the buttons in reading order (Cancel,
// OK, then the close part at the top) and back round to the text; Shift+Tab
// goes the other way. A focused button acts on Enter and on Space.
TEST_F(PanelUse, TabReachesTheButtonsWhichActOnEnterAndSpace) {
    ASSERT_NE(Open(), nullptr);
    TypeText(L"x");  // OK follows the text
    SetFocus(EditorField(kShadowY));
    PumpMessagesFor(20);
    const char* const forward[] = {"Button_Cancel", "Button_OK", "Button_Close"};
    for (const char* name : forward) {
        PressKey(VK_TAB);
        EXPECT_EQ(GetFocus(), Part(name)) << name;
    }
    PressKey(VK_TAB);
    EXPECT_EQ(GetFocus(), EditorTextBox());
    PressKey(VK_TAB, kModShift);
    EXPECT_EQ(GetFocus(), Part("Button_Close"));
    PressKey(VK_TAB, kModShift);
    PressKey(VK_TAB, kModShift);
    PressKey(VK_TAB, kModShift);
    EXPECT_EQ(GetFocus(), EditorField(kShadowY));
    PressKey(VK_ESCAPE);

    struct KeyCase {
        const char* part;
        WORD key;
        int expected;
    };
    const KeyCase cases[] = {
        {"Button_Cancel", VK_RETURN, TEXT_NOTIFY_CANCEL}, {"Button_Cancel", VK_SPACE, TEXT_NOTIFY_CANCEL},
        {"Button_OK", VK_RETURN, TEXT_NOTIFY_OK},         {"Button_OK", VK_SPACE, TEXT_NOTIFY_OK},
        {"Button_Close", VK_RETURN, TEXT_NOTIFY_CANCEL},  {"Button_Close", VK_SPACE, TEXT_NOTIFY_CANCEL},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(std::string(c.part) + (c.key == VK_RETURN ? " Enter" : " Space"));
        ASSERT_NE(Open(), nullptr);
        TypeText(L"x");  // OK follows the text
        SetFocus(EditorField(kShadowY));
        PumpMessagesFor(20);
        HWND button = Part(c.part);
        for (int tabs = 0; tabs < 4 && GetFocus() != button; ++tabs) {
            PressKey(VK_TAB);
        }
        ASSERT_EQ(GetFocus(), button);
        Clear();
        PressKey(c.key);
        ASSERT_TRUE(WaitFor(c.expected, 1000)) << CodesOf(notes);
        EXPECT_EQ(notes.size(), 1u) << CodesOf(notes);
        EXPECT_FALSE(IsWindow(lastPanel));
    }
}

// Only the field with the keyboard shows a selection: the text field's
// highlight goes when Tab takes the keyboard to the Font box, and the Font
// box shows none while the text field has it, nor once Tab has left it; all
// the way round, no field but the focused one shows a highlight.
TEST_F(PanelUse, OnlyTheFocusedFieldShowsItsSelection) {
    ASSERT_NE(Open(), nullptr);
    HWND text = EditorTextBox();
    HWND face = EditorField(kFace);
    SettleMessages();
    EXPECT_GT(HighlightPixels(text), 100);
    EXPECT_EQ(HighlightPixels(face), 0);
    PressKey(VK_TAB);
    SettleMessages();
    ASSERT_TRUE(GetFocus() == face || IsChild(face, GetFocus()));
    EXPECT_EQ(HighlightPixels(text), 0);
    EXPECT_GT(HighlightPixels(face), 20);

    // Every field that can show a highlight, by QelStandinEditorControl's
    // numbers: text, face, size, shadow, shadow X and Y, align, outline
    // width, softness.
    const int fields[] = {0, kFace, 2, 4, 5, kShadowY, kAlign, 13, 14};
    for (int step = 0; step < 20; ++step) {
        PressKey(VK_TAB);
        SettleMessages();
        HWND focus = GetFocus();
        for (int which : fields) {
            HWND field = which == 0 ? text : EditorField(which);
            if (field != focus && !IsChild(field, focus)) {
                EXPECT_EQ(HighlightPixels(field), 0) << "field " << which << " at Tab " << step + 2;
            }
        }
    }
    PressKey(VK_ESCAPE);
}
