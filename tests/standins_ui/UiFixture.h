// Fixtures of the stand-in framework's UI tests: surfaces made the way the
// panel and the notice make them, on real windows, and recorders for the
// events and pointer hooks the framework delivers.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/Input.h"
#include "tests/support/TestSupport.h"
#include "platform/VelAddText.h"
#include "platform/fwref.h"
#include "platform/unique.h"
#include "standins/qel/standin_api.h"

// build/bin/UI, where the shipped skins are.
std::wstring ShippedSkinFolder();

// Creates a surface of `skin` from `folder` on `window` through a loader, as
// the panel and the notice do; the loader is released before returning.
FwHandle CreateSurfaceFrom(HWND window, const std::wstring& folder, const wchar_t* skin, int newWindow,
                           tagSurParamW* record);

FwHandle FindPart(FwHandle root, const char* name);
HWND PartWindow(FwHandle root, const char* name);
// Screen point of the centre of a part.
POINT PartCenter(FwHandle root, const char* name);

// The two kinds of window the framework puts parts on:
//   kPanel  a popup of the surface's own (bNewWindow 1), which the test then
//           treats as the plug-in does: GWL_USERDATA set to a value of its
//           own and GWL_WNDPROC subclassed with a procedure that notes the
//           keys reaching the window and passes every message on;
//   kDialog a dialog made from the host resource library's template 5916,
//           skinned with bNewWindow 0, whose dialog procedure hands every
//           message to Qel0EventKind as the notice does.
enum class Host { kPanel, kDialog };
const char* HostName(Host host);

class SkinnedWindow {
public:
    SkinnedWindow(Host host, HWND owner, const wchar_t* skin);
    ~SkinnedWindow();
    SkinnedWindow(const SkinnedWindow&) = delete;
    SkinnedWindow& operator=(const SkinnedWindow&) = delete;

    // Ends it in the order its user does: the panel destroys its window and
    // releases the surface; the notice releases its root and detaches.
    void Close();

    bool ok() const { return m_root != nullptr && m_window != nullptr; }
    FwHandle root() const { return m_root; }
    HWND window() const { return m_window; }
    Host host() const { return m_host; }
    FwHandle Part(const char* name) const { return FindPart(m_root, name); }

    // Key messages (message, virtual key) that reached the window itself;
    // WM_HELP is noted as (WM_HELP, VK_F1).
    std::vector<std::pair<UINT, WPARAM>> keys;
    static const LONG_PTR kUserData = 0x5EED1234;

private:
    static LRESULT CALLBACK PanelSubclass(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    Host m_host;
    HWND m_window = nullptr;
    FwRef m_surface;            // panel: held until Close
    FwHandle m_root = nullptr;  // panel: borrowed; dialog: retained until Close
    WNDPROC m_oldProc = nullptr;
    UniqueModule m_resources;  // dialog: the template's library
};

// A bound control event handler that records what it is given.
struct EventLog {
    struct Entry {
        FwHandle control;
        int event;
        void* data;
        // 2005: the change record as it was during the call.
        const TextSettings* settingsPointer = nullptr;
        int32_t reason = 0;
        TextSettings settings = {};
        std::wstring text;
        bool textNull = false;
        // 2006: the colour handed in.
        COLORREF colorIn = 0;
    };
    std::vector<Entry> entries;
    int colorAnswer = 0;       // what the handler returns for 2006
    COLORREF colorToGive = 0;  // what it writes for 2006

    static int __cdecl Proc(FwHandle control, int event, void* data, void* context);
    std::vector<int32_t> ReasonsOf2005(bool withIgnored = false) const;
    const Entry* Last(int event) const;
    void Clear() { entries.clear(); }
};

// Binds `names` of `root` to `log` with (4, 9).
void Bind(FwHandle root, const std::vector<const char*>& names, EventLog* log);

// Every test ends with nothing of the framework left alive.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    HWND m_owner = nullptr;
};

class UiHostTest : public UiTest, public ::testing::WithParamInterface<Host> {};
