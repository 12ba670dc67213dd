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
#include "standins/qel/standin_api.h"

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

namespace {

// A panel of its own whose two window-procedure hooks, and whose owner's
// notifications, write into one log: the order of hooks, the panel's own
// handling and the saved procedure's result can be read from it.
class HookedPanel : public CAddTextDialog, public PanelOwner {
public:
    explicit HookedPanel(HWND parent) : m_parent(parent) { SetOwner(this); }
    ~HookedPanel() { Close(); }

    LRESULT PreWindowProc(HWND, UINT message, WPARAM, LPARAM) override {
        if (message == watched) {
            log.push_back("pre");
        }
        return 55;  // not used
    }
    LRESULT PostWindowProc(HWND, UINT message, WPARAM, LPARAM, LRESULT result) override {
        if (message != watched) {
            return result;
        }
        log.push_back("post " + std::to_string(result));
        return result + 1000;
    }

    HWND GetParentWindow() const override { return m_parent; }
    int NotifyOk(TextSettings*) override { return Note("ok"); }
    int NotifyCancel() override { return Note("cancel"); }
    int NotifyPreview(TextSettings*) override { return Note("preview"); }
    int NotifyBackground(FwHandle) override { return 0; }

    UINT watched = 0;
    std::vector<std::string> log;

private:
    int Note(const char* what) {
        log.push_back(what);
        return 0;
    }
    HWND m_parent;
};

std::string Joined(const std::vector<std::string>& log) {
    std::string s;
    for (const std::string& entry : log) {
        s += (s.empty() ? "" : ", ") + entry;
    }
    return s;
}

}  // namespace

// The panel's window procedure calls PreWindowProc first, before its own
// handling, and PostWindowProc last with the saved procedure's result, and
// returns what PostWindowProc returns; a message the panel answers itself
// (Escape with an owner) returns without the saved procedure and the last
// hook. IsOpened is set by the first opening and stays set.
TEST_F(PanelInside, TheWindowProcedureCallsItsHooksFirstAndLast) {
    const UINT kOwnMessage = WM_APP + 7;
    const struct {
        const char* name;
        UINT message;
        WPARAM wParam;
        const char* log;
        LRESULT result;
    } cases[] = {
        {"a message the panel leaves alone", kOwnMessage, 0, "pre, post 0", 1000},
        {"WM_CLOSE: cancelled and closed, then the saved procedure", WM_CLOSE, 0, "pre, cancel, post 0", 1000},
        {"Escape with an owner", WM_KEYDOWN, VK_ESCAPE, "pre, cancel", 0},
    };
    HookedPanel panel(host);
    EXPECT_EQ(panel.IsOpened(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(panel.Open(L"text.vui", "titlebar", L"hooked", "title_spot", 1, nullptr), 1);
        HWND window = panel.GetPanelWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(panel.IsOpened(), 1);
        panel.log.clear();
        panel.watched = c.message;
        EXPECT_EQ(SendMessageW(window, c.message, c.wParam, 0), c.result);
        panel.watched = 0;
        EXPECT_EQ(Joined(panel.log), c.log);
        panel.Close();
        EXPECT_EQ(panel.IsOpened(), 1) << "closing does not clear it";
    }
}

// A skin file name longer than its 259 characters is refused, not cut to
// another file's name: the opening fails with 0 before the framework is
// asked for a loader or a surface. One that just fits is asked for.
TEST_F(PanelInside, ASkinNameThatDoesNotFitAsksTheFrameworkForNothing) {
    const struct {
        size_t length;
        long asked;  // Qel0CreateObj and CreateSurfaceW calls
    } cases[] = {{259, 2}, {260, 0}, {600, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " characters");
        const std::wstring name = std::wstring(c.length - 4, L's') + L".vui";
        QelStandinFailCall(kQelFaultCreateObj, 0);
        EXPECT_EQ(plugin->Panel().Open(name.c_str(), "titlebar", L"long", "title_spot", 1, nullptr), 0);
        EXPECT_EQ(QelStandinCallCount(kQelFaultCreateObj) + QelStandinCallCount(kQelFaultCreateSurface), c.asked);
        EXPECT_EQ(plugin->Panel().GetPanelWindow(), nullptr);
    }
}

TEST(PanelColours, TheSixteenCustomColoursAreWhiteAtLoad) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(g_customColors[i], RGB(255, 255, 255)) << "custom colour " << i;
    }
}
