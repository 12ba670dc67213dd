/*
 * Puts skinned windows on real HWNDs, records the events their controls deliver, and checks after
 * each test that no framework object, surface or event is left. SkinnedWindow makes its surface
 * through CreateSurfaceFrom, which hands a loader and a filled record to the surface manager and
 * leaves the root in that same record. Tests look parts up by name under the root and attach an
 * EventLog with Bind, whose pointer comes back as the callback's context. A SkinnedWindow has to
 * be closed before TearDown runs, since the counts are compared with zero there.
 */
#include "tests/standins_ui/UiFixture.h"
#include "tests/support/StandinChecks.h"

#include <string.h>

std::wstring ShippedSkinFolder() { return TestProgramFolder() + L"UI"; }

// The record is both input and output: it is cleared and filled here, and the caller then reads
// pRoot and rcSurface from it. Its pLoader must not be used afterwards, because this function
// gives up its loader reference on return.
FwHandle CreateSurfaceFrom(HWND window, const std::wstring& folder, const wchar_t* skin, int newWindow,
                           tagSurParamW* record) {
    FwRef loader(Qel0CreateObj(kQelKindLoader));
    FwInvoke(loader.Get(), kFwLoaderSetFolder, 0, const_cast<wchar_t*>(folder.c_str()));
    memset(record, 0, sizeof(*record));
    record->cbSize = sizeof(tagSurParamW);
    record->bNewWindow = newWindow;
    record->pszSkinFile = skin;
    record->pLoader = loader.Get();
    record->nFlags40 = 1;
    FwHandle surface = CSurfaceManage::GetSurfaceManage()->CreateSurfaceW(window, record);
    FwInvoke(loader.Get(), kFwLoaderFinish);
    return surface;
}

FwHandle FindPart(FwHandle root, const char* name) {
    return FwInvokeObject(root, kFwRootFindControl, 1, const_cast<char*>(name));
}

HWND PartWindow(FwHandle root, const char* name) { return QelStandinPartWindow(FindPart(root, name)); }

POINT PartCenter(FwHandle root, const char* name) { return ClientCenterOnScreen(PartWindow(root, name)); }

const char* HostName(Host host) { return host == Host::kPanel ? "panel" : "dialog"; }

// The panel path lets the surface make its own window, while the dialog path makes the window
// first and then skins it. Either can stop half way, so check ok() before using the object; a
// dialog whose skin failed still has a window but no root.
SkinnedWindow::SkinnedWindow(Host host, HWND owner, const wchar_t* skin) : m_host(host) {
    tagSurParamW record;
    if (host == Host::kPanel) {
        m_surface.Reset(CreateSurfaceFrom(owner, ShippedSkinFolder(), skin, 1, &record));
        m_window = reinterpret_cast<HWND>(FwInvoke(m_surface.Get(), kFwSurfaceWindow));
        m_root = record.pRoot;
        if (!m_window) {
            return;
        }
        // Taking right and bottom as width and height relies on a rectangle that starts at (0, 0).
        SIZE size = {record.rcSurface.right, record.rcSurface.bottom};
        FwInvoke(m_root, kFwRootResize, 0, &size);
        FwInvoke(m_root, kFwRootLayout);
        SetWindowLongPtrW(m_window, GWLP_USERDATA, kUserData);
        // PanelSubclass finds its object through this property, so it is set before the procedure
        // is swapped. GWLP_USERDATA cannot carry the pointer because it already holds kUserData.
        SetPropW(m_window, L"SkinnedWindowTest", this);
        m_oldProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PanelSubclass)));
        SetWindowPos(m_window, nullptr, 700, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        SetWindowTextW(m_window, L"Add Text");
    } else {
        std::wstring path = TestProgramFolder() + L"Res_Lorvane.dll";
        m_resources.Reset(LoadLibraryW(path.c_str()));
        m_window = CreateDialogParamW(m_resources.Get(), MAKEINTRESOURCEW(5916), owner, DialogProc,
                                      reinterpret_cast<LPARAM>(this));
        if (!m_window) {
            return;
        }
        FwHandle surface = CreateSurfaceFrom(m_window, ShippedSkinFolder(), skin, 0, &record);
        if (record.pRoot) {
            // The surface reference is released below, so the root needs a reference of its own to
            // last until Close.
            m_root = Qel0Retain(record.pRoot);
            SIZE size = {};
            FwInvoke(m_root, kFwRootSkinSize, 0, &size);
            SetWindowPos(m_window, nullptr, 700, 200, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
            // A root keeps the size its creator gives it.
            RECT client;
            // The skin's size went to the window as its outer size. The root is fitted to the
            // client area instead, which is smaller if the dialog has a frame.
            GetClientRect(m_window, &client);
            SIZE rootSize = {client.right, client.bottom};
            FwInvoke(m_root, kFwRootResize, 0, &rootSize);
            SetWindowTextW(m_window, L"Add Text");
        }
        Qel0Release(surface);
        ShowWindow(m_window, SW_SHOW);
    }
    SetForegroundWindow(m_window);
    SettleMessages();
}

SkinnedWindow::~SkinnedWindow() { Close(); }

// Can be called again, as the destructor does after an explicit Close: the handles are null by
// then and the steps that need them are skipped.
void SkinnedWindow::Close() {
    if (m_host == Host::kPanel) {
        // The panel may already be gone, for instance destroyed along with its owner.
        if (m_window && IsWindow(m_window)) {
            DestroyWindow(m_window);
        }
        m_surface.Reset();
        m_root = nullptr;
    } else {
        if (m_root) {
            Qel0Release(m_root);
            m_root = nullptr;
        }
        if (m_window) {
            // Detaching takes the window handle, so it comes before the handle dies.
            CSurfaceManage::GetSurfaceManage()->DetachSurface(m_window);
            DestroyWindow(m_window);
        }
        // The template's library goes last, after the dialog made from it.
        m_resources.Reset();
    }
    m_window = nullptr;
    SettleMessages(10);
}

LRESULT CALLBACK SkinnedWindow::PanelSubclass(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    SkinnedWindow* self = static_cast<SkinnedWindow*>(GetPropW(hwnd, L"SkinnedWindowTest"));
    if (!self) {
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) {
        self->keys.emplace_back(msg, wp);
    } else if (msg == WM_HELP) {
        // WM_HELP has no virtual key in wParam, so the key is filled in by hand.
        self->keys.emplace_back(msg, VK_F1);
    }
    // WM_NCDESTROY is the last message a window gets, so the property is removed here, yet the
    // message is still forwarded. The old procedure is read first and does not depend on the
    // property.
    WNDPROC old = self->m_oldProc;
    if (msg == WM_NCDESTROY) {
        RemovePropW(hwnd, L"SkinnedWindowTest");
    }
    return CallWindowProcW(old, hwnd, msg, wp, lp);
}

// WM_INITDIALOG and WM_SIZE are answered here and do not reach Qel0EventKind; the remaining
// messages do.
INT_PTR CALLBACK SkinnedWindow::DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    SkinnedWindow* self = reinterpret_cast<SkinnedWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_INITDIALOG) {
        self = reinterpret_cast<SkinnedWindow*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        // Zero tells the dialog manager not to set the default keyboard focus.
        return 0;
    }
    if (msg == WM_SIZE) {
        FwHandle root = FwInvokeObject(CSurfaceManage::GetSurfaceManage()->GetEnvironment(hwnd), kFwViewRoot);
        if (root) {
            // For WM_SIZE, lp packs the client size: 0x01E00280 is 640 wide and 480 high.
            SIZE size = {LOWORD(lp), HIWORD(lp)};
            FwInvoke(root, kFwRootResize, 0, &size);
        }
        return 0;
    }
    // The pointer is still null for messages sent before WM_INITDIALOG, such as WM_SETFONT.
    if (self && (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN)) {
        self->keys.emplace_back(msg, wp);
    }
    MessageRecord record = {hwnd, msg, wp, lp};
    void* event = nullptr;
    if (Qel0EventKind(&record, &event)) {
        Qel0DispatchEvent(&event);
    }
    // Runs whether or not the message became an event, and TearDown counts events not ended. The
    // zero returned next leaves default handling to the dialog manager even after a dispatch.
    Qel0EndUseEvent(&event);
    return 0;
}

int __cdecl EventLog::Proc(FwHandle control, int event, void* data, void* context) {
    EventLog* log = static_cast<EventLog*>(context);
    Entry entry;
    entry.control = control;
    entry.event = event;
    entry.data = data;
    if (event == kQelEventEditorChange && data) {
        const EditorChange* change = static_cast<const EditorChange*>(data);
        entry.settingsPointer = change->pSettings;
        entry.reason = change->nReason;
        if (change->pSettings) {
            // The text is copied into the entry's own string and the copied pointer is then
            // cleared, so the entry never points at the sender's buffer. textNull keeps the null
            // case distinguishable.
            entry.settings = *change->pSettings;
            entry.textNull = change->pSettings->pszText == nullptr;
            entry.text = change->pSettings->pszText ? change->pSettings->pszText : L"";
            entry.settings.pszText = nullptr;
        }
    }
    int result = 0;
    if (event == kQelEventEditorColor && data) {
        // Saved first, because the next statement overwrites the colour in place for the sender to
        // read. Other events are answered with 0.
        entry.colorIn = *static_cast<COLORREF*>(data);
        *static_cast<COLORREF*>(data) = log->colorToGive;
        result = log->colorAnswer;
    }
    log->entries.push_back(entry);
    return result;
}

// Keeps arrival order and repeats, so tests can compare whole sequences.
std::vector<int32_t> EventLog::ReasonsOf2005(bool withIgnored) const {
    std::vector<int32_t> reasons;
    for (const Entry& e : entries) {
        if (e.event == kQelEventEditorChange && (withIgnored || e.reason != kEditorReasonIgnored)) {
            reasons.push_back(e.reason);
        }
    }
    return reasons;
}

// Searches backwards from the newest entry. The result points into the vector, so another recorded
// event or Clear can invalidate it.
const EventLog::Entry* EventLog::Last(int event) const {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->event == event) {
            return &*it;
        }
    }
    return nullptr;
}

// The log becomes the context of each entry and Proc writes through it, so it must outlive event
// delivery.
void Bind(FwHandle root, const std::vector<const char*>& names, EventLog* log) {
    std::vector<ButtonCallbackEntry> table;
    for (const char* name : names) {
        table.push_back(ButtonCallbackEntry{name, &EventLog::Proc, log});
    }
    FwInvoke(root, kFwRootBindEvents, static_cast<intptr_t>(table.size()), table.data());
}

void UiTest::SetUp() {
    // Checked first so that an earlier test's leftovers are not blamed on this one. A failed
    // assertion skips the test body, but TearDown still runs.
    ASSERT_EQ(QelStandinLiveObjects(), 0);
    m_owner = CreateHostWindow(200, 150, 900, 640, L"host");
    ASSERT_NE(m_owner, nullptr);
    SettleMessages();
}

void UiTest::TearDown() {
    Qel0SetGValue(1, nullptr);
    // A test that ends with the button down would otherwise leave the mouse captured for the next
    // one.
    if (GetCapture()) {
        ReleaseCapture();
    }
    DestroyWindow(m_owner);
    // Queued messages are handled before the counts are read.
    SettleMessages(10);
    EXPECT_EQ(QelStandinLiveObjects(), 0) << "framework objects left alive";
    EXPECT_EQ(QelStandinLiveSurfaces(), 0);
    EXPECT_EQ(QelStandinLiveEvents(), 0) << "events not ended";
    ExpectNoStandinViolations();
}
