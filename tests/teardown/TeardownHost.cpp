#include "tests/teardown/TeardownHost.h"
#include "hosttools/support/SettingsRecords.h"
#include "platform/fwcalls.h"

#include "tests/support/Input.h"
#include "tests/support/SkinParts.h"
#include "tests/support/StandinChecks.h"
#include "tests/support/TestSupport.h"
#include "standins/qel/standin_api.h"

namespace {

// The record a listener renders when the notification carries none.
TextSettings OwnRecord() {
    // Static, so a pointer to the text held in the returned record stays good after this function
    // ends.
    static wchar_t text[] = L"Teardown";
    TextSettings s = PlainSettings(text, 40, 4);
    s.crTextColor = RGB(200, 30, 30);
    return s;
}

}  // namespace

const char* ReentryName(Reentry r) {
    switch (r) {
        case Reentry::None:
            return "nothing";
        case Reentry::DeInstance:
            return "DeInstance";
        case Reentry::ShowPanelEx:
            return "ShowPanelEx";
        case Reentry::RenderText:
            return "RenderText";
        case Reentry::AddListener:
            return "AddListener";
        case Reentry::DestroyPanelWindow:
            return "DestroyWindow on the panel";
    }
    return "?";
}

std::string CodeList(const std::vector<int>& codes) {
    std::string s = "[";
    for (size_t i = 0; i < codes.size(); ++i) {
        // The separator goes before each entry but the first, so BACKGROUND then OK gives
        // "[BACKGROUND, OK]" and an empty list gives "[]".
        s += i ? ", " : "";
        switch (codes[i]) {
            case TEXT_NOTIFY_OK:
                s += "OK";
                break;
            case TEXT_NOTIFY_CANCEL:
                s += "CANCEL";
                break;
            case TEXT_NOTIFY_PREVIEW:
                s += "PREVIEW";
                break;
            case TEXT_NOTIFY_BACKGROUND:
                s += "BACKGROUND";
                break;
            default:
                s += std::to_string(codes[i]);
        }
    }
    return s + "]";
}

HostAccount TakeAccount() {
    HostAccount a;
    a.objects = QelStandinLiveObjects();
    a.surfaces = QelStandinLiveSurfaces();
    a.events = QelStandinLiveEvents();
    QelStandinHeapStats heap = {};
    QelStandinGetHeapStats(&heap);
    a.heapBlocks = heap.liveBlocks;
    return a;
}

::testing::AssertionResult HeapsIntact() {
    HANDLE heaps[256];
    // The return value is the number of heaps, even when the array is too small; above 256 the
    // array can't be relied on, so that counts as a failure too.
    const DWORD n = GetProcessHeaps(256, heaps);
    if (n == 0 || n > 256) {
        return ::testing::AssertionFailure() << n << " process heaps could not be listed";
    }
    for (DWORD i = 0; i < n; ++i) {
        if (!HeapValidate(heaps[i], 0, nullptr)) {
            return ::testing::AssertionFailure() << "heap " << heaps[i] << " does not validate";
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult NothingHeld() {
    std::string held;
    if (GetCapture()) {
        held += " the capture;";
    }
    RECT clip;
    GetClipCursor(&clip);
    // The virtual screen's origin can be negative: with a left of -1920 and a width of 3840, the
    // right edge is 1920. An unconfined cursor reports exactly this rectangle.
    RECT screen = {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                   GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                   GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    if (!EqualRect(&clip, &screen)) {
        held += " the cursor confinement;";
    }
    if (QelStandinGetGValue(kFwGlobalDragPart)) {
        held += " framework global value 1;";
    }
    if (held.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "still held:" << held;
}

void TeardownHost::SetUp() {
    // The high bit means the button is down now. A failed ASSERT in a drag case returns before its
    // MouseUp, and the held button would spoil the next test.
    if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) {
        MouseUp();
    }
    ClipCursor(nullptr);
    host = CreateHostWindow(200, 100, 900, 600, L"teardown host");
    ASSERT_NE(host, nullptr);
    SetForegroundWindow(host);
    SettleMessages();
    // No plug-in object is alive between tests: this is the account that
    // must come back once the object is gone.
    before = TakeAccount();
    plugin = CVelAddText::Instance();
    ASSERT_NE(plugin, nullptr);
    plugin->AddListener(&Listen, this);
}

void TeardownHost::TearDown() {
    if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) {
        MouseUp();
    }
    // The plug-in goes while the host window still exists, since destroying an owner also destroys
    // the windows it owns.
    EndPlugin();
    if (rendered) {
        Qel0Release(rendered);
        rendered = nullptr;
    }
    if (host) {
        DestroyWindow(host);
        host = nullptr;
    }
    SettleMessages();
    EXPECT_TRUE(HeapsIntact());
    ExpectNoStandinViolations();
}

void TeardownHost::EndPlugin() {
    // Runs even if a listener has already called DeInstance, so the call has to tolerate there
    // being no object.
    CVelAddText::DeInstance();
    plugin = nullptr;
    SettleMessages();
}

void TeardownHost::Restart() {
    EndPlugin();
    before = TakeAccount();
    plugin = CVelAddText::Instance();
    ASSERT_NE(plugin, nullptr);
    plugin->AddListener(&Listen, this);
    // Drops the codes of an earlier opening, such as the one that measures the plain WM_CLOSE
    // answer. What ActOn armed is not reset here.
    Clear();
}

void TeardownHost::ActOn(int code, Reentry what) {
    m_actOn = code;
    m_what = what;
    acted = false;
    windowWhenActing = nullptr;
}

int __cdecl TeardownHost::Listen(void* data, int code, void* context) {
    TeardownHost* self = static_cast<TeardownHost*>(context);
    self->codes.push_back(code);
    if (self->acted || code != self->m_actOn || self->m_what == Reentry::None) {
        return 0;
    }
    self->acted = true;
    const std::vector<HWND> owned = self->OwnedWindows();
    self->windowWhenActing = owned.empty() ? nullptr : owned[0];
    switch (self->m_what) {
        case Reentry::None:
            break;
        case Reentry::DeInstance:
            CVelAddText::DeInstance();
            self->plugin = nullptr;
            break;
        case Reentry::ShowPanelEx:
            self->plugin->ShowPanelEx(self->host, nullptr, nullptr);
            break;
        case Reentry::RenderText: {
            const TextSettings own = OwnRecord();
            const bool hasRecord = data && (code == TEXT_NOTIFY_OK || code == TEXT_NOTIFY_PREVIEW);
            const TextSettings* record = hasRecord ? static_cast<const TextSettings*>(data) : &own;
            FwHandle image = self->plugin->RenderText(record, 10, 10, 0, 24);
            if (image && !self->rendered) {
                self->rendered = image;
            } else if (image) {
                Qel0Release(image);
            }
            break;
        }
        case Reentry::AddListener:
            self->plugin->AddListener(&ListenAdded, self);
            break;
        case Reentry::DestroyPanelWindow:
            DestroyWindow(self->windowWhenActing);
            break;
    }
    return 0;
}

void TeardownHost::AddSecondListener() { plugin->AddListener(&ListenAdded, this); }

int __cdecl TeardownHost::ListenAdded(void*, int code, void* context) {
    static_cast<TeardownHost*>(context)->addedCodes.push_back(code);
    return 0;
}

HWND TeardownHost::Open(const POINT* position) {
    static wchar_t text[] = L"Hello";
    TextSettings settings = OwnRecord();
    settings.pszText = text;
    EXPECT_EQ(plugin->ShowPanelEx(host, &settings, position), 1);
    SettleMessages();
    std::vector<HWND> owned = OwnedWindows();
    // No window is a normal outcome when the listener destroyed the plug-in during the opening, so
    // the caller decides whether null is a failure.
    if (owned.size() != 1) {
        return nullptr;
    }
    HWND box = EditorTextBox(owned[0]);
    if (box) {
        FocusForInput(box);
        // Puts the caret after the five characters of "Hello", with nothing selected, so a typed
        // "!" is added at the end instead of replacing text.
        SendMessageW(box, EM_SETSEL, 5, 5);
    }
    return owned[0];
}

// The leading :: selects the free function; the bare name would find this member, which takes no
// argument.
std::vector<HWND> TeardownHost::OwnedWindows() const { return ::OwnedWindows(host); }

FwHandle TeardownHost::PartObject(HWND panel, const char* name) const { return PanelPart(panel, name); }

HWND TeardownHost::Part(HWND panel, const char* name) const { return QelStandinPartWindow(PanelPart(panel, name)); }

HWND TeardownHost::EditorTextBox(HWND panel) const {
    return QelStandinEditorControl(PanelPart(panel, "cata_111"), kQelEditorText);
}

POINT TeardownHost::PartCentre(HWND panel, const char* name) const {
    HWND part = Part(panel, name);
    // Zeroed so that a failed GetWindowRect yields the point 0,0 and not stray values.
    RECT r = {0, 0, 0, 0};
    GetWindowRect(part, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}
