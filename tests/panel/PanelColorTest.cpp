// The editor's colour request: the system colour picker, centred on the
// panel, with custom colours kept from one picker to the next.
#include <gtest/gtest.h>

#include "tests/panel/PanelFixture.h"
#include "tests/support/TestSupport.h"

using PanelColour = PanelHost;

TEST_F(PanelColour, PickerOpensCentredOnThePanelAndKeepsCustomColours) {
    const COLORREF first = RGB(0x33, 0x66, 0x99);
    const COLORREF second = RGB(200, 10, 10);

    struct Step {
        const char* name;
        COLORREF opening;  // the text's colour when the panel opens
        PickerAction action;
        bool expectChange;      // a preview follows
        COLORREF expectColour;  // the colour the host is told about
    };
    const Step steps[] = {
        {"keep the current colour as a custom colour", first, PickerAction::AddCurrentThenOk, true, first},
        {"cancelled: the colour stays", second, PickerAction::Cancel, false, second},
        {"a later picker still has the custom colour", second, PickerAction::PickFirstCustomThenOk, true, first},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        StyledSettings settings(L"Colours", 30, step.opening);
        HWND panel = Open(settings.get());
        ASSERT_NE(panel, nullptr);
        HWND swatch = EditorColourSwatch();
        ASSERT_NE(swatch, nullptr);
        Clear();

        PickerUser user;
        user.Start(panel, step.action);
        ClickWindow(swatch);  // returns once the picker's modal loop ended
        user.Join();
        ASSERT_TRUE(user.seen) << "the picker did not open";
        PumpMessagesFor(400);

        // Centred on the panel's client area, not on the screen.
        RECT client;
        GetClientRect(panel, &client);
        POINT origin = {0, 0};
        ClientToScreen(panel, &origin);
        const int w = user.picker.right - user.picker.left;
        const int h = user.picker.bottom - user.picker.top;
        EXPECT_EQ(user.picker.left, origin.x + (client.right - w) / 2);
        EXPECT_EQ(user.picker.top, origin.y + (client.bottom - h) / 2);

        std::vector<Notification> previews = Of(TEXT_NOTIFY_PREVIEW);
        if (step.expectChange) {
            ASSERT_EQ(previews.size(), 1u) << CodesOf(notes);
            EXPECT_EQ(previews[0].fields.crTextColor & 0xFFFFFF, step.expectColour);
        } else {
            EXPECT_TRUE(previews.empty()) << CodesOf(notes);
        }
        // The swatch has the keyboard again, where Enter would open the
        // picker once more: OK confirms.
        Clear();
        ClickPart("Button_OK");
        ASSERT_EQ(Of(TEXT_NOTIFY_OK).size(), 1u);
        EXPECT_EQ(Of(TEXT_NOTIFY_OK)[0].fields.crTextColor & 0xFFFFFF, step.expectColour);
    }
}
