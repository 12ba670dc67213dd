// The keyboard's place on the skinned panel: every stop of Tab shows that it
// has the focus as plainly as the text field does, read from the screen.
#include <stdlib.h>

#include <vector>

#include "tests/standins_ui/UiFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// Pixels that differ between two pictures of one area by at least the
// contrast of the text field's focus frame against its plain frame (the
// sum of the three channels' differences, 227 there).
long StronglyChanged(const std::vector<COLORREF>& a, const std::vector<COLORREF>& b) {
    long n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        int d = abs(GetRValue(a[i]) - GetRValue(b[i])) + abs(GetGValue(a[i]) - GetGValue(b[i])) +
                abs(GetBValue(a[i]) - GetBValue(b[i]));
        n += d >= 200;
    }
    return n;
}

}  // namespace

class FocusCue : public UiTest {};

// Tab from the last field of the editor reaches Cancel, OK and the close
// part, then the text again. Each, when it has the keyboard, differs from its
// look without it by a ring of strongly changed pixels at least as long as
// the way round its rectangle three pixels in, as the text field's frame
// does round the field.
TEST_F(FocusCue, EveryTabStopShowsTheFocusAsPlainlyAsTheTextField) {
    SkinnedWindow panel(Host::kPanel, m_owner, L"text.vui");
    ASSERT_TRUE(panel.ok());
    FwHandle editor = panel.Part("cata_111");
    HWND text = QelStandinEditorControl(editor, kQelEditorText);
    HWND away = QelStandinEditorControl(editor, kQelEditorSize);
    HWND last = QelStandinEditorControl(editor, kQelEditorShadowY);
    ASSERT_TRUE(text && away && last);
    struct Stop {
        const char* what;
        HWND window;
        RECT area;  // where its cue is drawn, on the screen
    };
    std::vector<Stop> stops;
    for (const char* name : {"Button_Cancel", "Button_OK", "Button_Close"}) {
        Stop stop = {name, panel.Part(name) ? PartWindow(panel.root(), name) : nullptr, {}};
        ASSERT_NE(stop.window, nullptr) << name;
        GetWindowRect(stop.window, &stop.area);
        stops.push_back(stop);
    }
    // The text field's frame lies round the edit window, in the editor's.
    Stop field = {"the text field", text, {}};
    GetWindowRect(text, &field.area);
    field.area = RECT{field.area.left - 6, field.area.top - 4, field.area.right + 4, field.area.bottom + 3};
    stops.push_back(field);

    FocusForInput(away);
    SettleMessages();
    std::vector<std::vector<COLORREF>> plain;
    for (const Stop& stop : stops) {
        plain.push_back(ScreenPixels(stop.area));
    }
    FocusForInput(last);
    for (size_t i = 0; i < stops.size(); ++i) {
        const Stop& stop = stops[i];
        SCOPED_TRACE(stop.what);
        PressKey(VK_TAB);
        SettleMessages();
        ASSERT_EQ(GetFocus(), stop.window);
        const int w = stop.area.right - stop.area.left;
        const int h = stop.area.bottom - stop.area.top;
        const long ring = 2L * ((w - 6) + (h - 6)) - 16;
        EXPECT_GE(StronglyChanged(plain[i], ScreenPixels(stop.area)), ring);
    }
}
