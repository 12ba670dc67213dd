// The panel driven from inside the plug-in: skins that the plug-in's own
// opening never names (an odd height, no editor), a caption from another
// resource module, and the process-wide colour table at load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog/AddTextDialog.h"
#include "plugin/AddTextPlugin.h"
#include "platform/Module.h"
#include "hosttools/support/SettingsRecords.h"
#include "tests/drag/SkinTestKit.h"
#include "tests/support/TestSupport.h"
#include "settings/TextSettingsOps.h"
#include "tests/support/StandinChecks.h"

namespace {

// The test program's own string 2001 (LongCaption.rc).
const size_t kLongCaptionLength = 200;

struct Seen {
    int code = 0;
    bool hasRecord = false;
    TextSettings fields = {};
    std::wstring text;
};

class PanelInside : public ::testing::Test {
protected:
    void SetUp() override {
        UseHostResources();
        host = CreateHostWindow(200, 100, 900, 600, L"panel inside host");
        ASSERT_NE(host, nullptr);
        plugin = static_cast<CAddTextPlugin*>(CVelAddText::Instance());
        ASSERT_NE(plugin, nullptr);
        plugin->AddListener(&Record, this);
    }

    void TearDown() override {
        CVelAddText::DeInstance();
        plugin = nullptr;
        UseHostResources();
        DestroyWindow(host);
        PumpMessagesFor(20);
        ExpectNoStandinViolations();
    }

    // Opens the panel on the host window from `skin` as the plug-in's own
    // opening does, with `settings` (or none) for it.
    HWND OpenSkin(const wchar_t* skin, const TextSettings* settings = nullptr) {
        // The plug-in's opening makes the host window the panel's parent.
        plugin->ShowPanelEx(host, settings, nullptr);
        plugin->Panel().SetInitialSettings(settings);
        plugin->Panel().Open(skin, "titlebar", L"inside", "title_spot", 1, nullptr);
        HWND panel = plugin->Panel().GetPanelWindow();
        if (panel) {
            SetForegroundWindow(panel);
            PumpMessagesFor(30);
        }
        return panel;
    }

    static int __cdecl Record(void* data, int code, void* context) {
        Seen seen;
        seen.code = code;
        if (data && (code == TEXT_NOTIFY_OK || code == TEXT_NOTIFY_PREVIEW)) {
            const TextSettings* s = static_cast<const TextSettings*>(data);
            seen.hasRecord = true;
            seen.fields = *s;
            seen.fields.pszText = nullptr;
            seen.text = s->pszText ? s->pszText : L"(null)";
        }
        static_cast<PanelInside*>(context)->notes.push_back(seen);
        return 0;
    }

    HWND host = nullptr;
    CAddTextPlugin* plugin = nullptr;
    std::vector<Seen> notes;
};

TextSettings Styled(wchar_t* text) { return DistinctSettings(text, 52, RGB(12, 34, 56)); }

}  // namespace

// Centred on the parent with the skin's height taken off before halving:
// a skin of odd height on a parent of even height shows the difference.
TEST_F(PanelInside, AnOddHeightSkinIsCentredOnTheParentAsAWhole) {
    for (int hostHeight : {600, 601, 602}) {
        SCOPED_TRACE("host height " + std::to_string(hostHeight));
        SetWindowPos(host, nullptr, 200, 100, 900, hostHeight, SWP_NOZORDER | SWP_NOACTIVATE);
        PumpMessagesFor(20);
        HWND panel = OpenSkin(L"text_oddheight.vui");
        ASSERT_NE(panel, nullptr);
        RECT p;
        RECT r;
        GetWindowRect(host, &p);
        GetWindowRect(panel, &r);
        ASSERT_EQ(r.bottom - r.top, 331) << "the test skin's height";
        EXPECT_EQ(r.top, p.top + (p.bottom - p.top - 331) / 2);
        EXPECT_EQ(r.left, p.right - 250);
        plugin->Panel().Close();
    }
}

// Without an editor control nothing of the record changes on the way: OK
// reports the opening's record as it was.
TEST_F(PanelInside, WithoutAnEditorConfirmingSendsTheOpeningRecord) {
    wchar_t text[] = L"Host text";
    const TextSettings given = Styled(text);
    HWND panel = OpenSkin(L"text_noeditor.vui", &given);
    ASSERT_NE(panel, nullptr);
    notes.clear();
    TapKey(VK_RETURN);
    PumpMessagesUntil([&] { return !notes.empty(); }, 1000);
    ASSERT_EQ(notes.size(), 1u);
    ASSERT_EQ(notes[0].code, TEXT_NOTIFY_OK);
    ASSERT_TRUE(notes[0].hasRecord);
    EXPECT_EQ(notes[0].text, L"Host text");
    EXPECT_STREQ(notes[0].fields.szFaceName, L"Courier New");
    EXPECT_EQ(notes[0].fields.nFontSize, 52);
    EXPECT_EQ(notes[0].fields.crTextColor, RGB(12, 34, 56));
    EXPECT_EQ(notes[0].fields.nShadowX, -5);
    EXPECT_EQ(notes[0].fields.nOption3, 7);
    EXPECT_FALSE(IsWindow(panel));
}

// The caption is the host's string 2001 cut to 127 characters.
TEST_F(PanelInside, CaptionIsCutTo127Characters) {
    wchar_t full[512] = {};
    ASSERT_EQ(LoadStringW(GetModuleHandleW(nullptr), 2001, full, 512), static_cast<int>(kLongCaptionLength));
    g_hResModule = GetModuleHandleW(nullptr);
    ASSERT_EQ(plugin->ShowPanelEx(host, nullptr, nullptr), 1);
    HWND panel = plugin->Panel().GetPanelWindow();
    ASSERT_NE(panel, nullptr);
    wchar_t caption[512] = {};
    GetWindowTextW(panel, caption, 512);
    EXPECT_EQ(std::wstring(caption), std::wstring(full, 127));
}

TEST(PanelColours, TheSixteenCustomColoursAreWhiteAtLoad) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(g_customColors[i], RGB(255, 255, 255)) << "custom colour " << i;
    }
}
