// The sample host, addtext-host.exe, run as a user runs it: its own process,
// real clicks and keys, its status line read from its window. An empty text
// confirmed removes the placed text and Ctrl+Z brings it back; a text the
// engine refuses is offered again at the next opening; a text that runs off
// the photo is measured in the status line.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "imaging/file/PhotoFile.h"
#include "hosttools/common/FrameworkImage.h"
#include "imaging/photo/PhotoImage.h"
#include "hosttools/support/Clock.h"
#include "platform/VelAddText.h"
#include "platform/fwref.h"
#include "platform/unique.h"
#include "tests/support/Input.h"
#include "tests/support/TestSupport.h"

namespace {

// The editor's child controls by their control ids (a field's number + 1).
const int kTextId = 1;
const int kSizeId = 3;

// The photo the host is given: made here, so its size is known.
const int kPhotoWidth = 800;
const int kPhotoHeight = 500;

// The text of a window of another process (a control's own text comes
// with WM_GETTEXT only).
std::wstring WindowTextOf(HWND hwnd) {
    wchar_t text[1024] = {};
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000, &copied);
    return text;
}


class SampleHost : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_process) {
            if (IsWindow(m_host)) {
                PostMessageW(m_host, WM_CLOSE, 0, 0);
            }
            if (WaitForSingleObject(m_process.Get(), 20000) != WAIT_OBJECT_0) {
                ADD_FAILURE() << "the host did not end";
                TerminateProcess(m_process.Get(), 1);
            }
        }
        if (!m_photo.empty()) {
            DeleteFileW(m_photo.c_str());
        }
    }

    // Starts the host on a photo of its own with `seed` placed already.
    void Start(const std::wstring& seed) {
        RgbPhoto photo = MakeSamplePhoto(kPhotoWidth, kPhotoHeight);
        std::string png;
        ASSERT_TRUE(EncodePng(photo.rgb.data(), photo.width, photo.height, 3, &png).Ok());
        m_photo = TestProgramFolder() + L"sample-host-test-photo.png";
        ASSERT_TRUE(WriteFileReplacing(m_photo, png).Ok());
        std::wstring exe = TestProgramFolder() + L"addtext-host.exe";
        std::wstring command = L"\"" + exe + L"\" \"" + m_photo + L"\" --text \"" + seed + L"\"";
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        ASSERT_TRUE(CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        m_process.Reset(pi.hProcess);
        CloseHandle(pi.hThread);
        m_pid = pi.dwProcessId;
        ASSERT_TRUE(Until([&] {
            m_host = nullptr;
            for (HWND w = FindWindowW(L"VatAddTextHost", nullptr); w; w = FindWindowExW(nullptr, w, L"VatAddTextHost", nullptr)) {
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                if (pid == m_pid && IsWindowVisible(w)) {
                    m_host = w;
                }
            }
            return m_host != nullptr;
        }, 60000)) << "no host window";
        m_status = FindWindowExW(m_host, nullptr, L"VatAddTextHostStatus", nullptr);
        ASSERT_NE(m_status, nullptr);
        ASSERT_TRUE(WaitStatus(L"Click \"Add text\""));
    }

    // Pumps this thread's messages until `done` or `ms` pass.
    template <class Fn>
    bool Until(Fn done, DWORD ms = 15000) {
        double end = NowMs() + ms;
        while (!done()) {
            if (NowMs() > end) {
                return false;
            }
            PumpMessagesFor(20);
        }
        return true;
    }

    std::wstring Status() const { return WindowTextOf(m_status); }
    bool WaitStatus(const std::wstring& start) {
        bool seen = Until([&] { return Status().compare(0, start.size(), start) == 0; });
        if (!seen) {
            ADD_FAILURE() << "the status line says \"" << Narrow(Status().c_str()) << "\", not \"" << Narrow(start.c_str())
                          << "...\"";
        }
        return seen;
    }

    // The host's window with the keyboard: the window of its thread that
    // has the focus.
    HWND HostFocus() const {
        GUITHREADINFO info = {};
        info.cbSize = sizeof(info);
        DWORD thread = GetWindowThreadProcessId(m_host, nullptr);
        return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
    }

    // Clicks "Add text" and waits for the panel with the keyboard in its text.
    void OpenPanel() {
        HWND button = FindWindowExW(m_host, nullptr, L"Button", L"Add text");
        ASSERT_NE(button, nullptr);
        POINT at = ClientCenterOnScreen(button);
        Click(at.x, at.y);
        ASSERT_TRUE(Until([&] {
            m_panel = nullptr;
            for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT)) {
                if (GetWindow(w, GW_OWNER) == m_host && IsWindowVisible(w)) {
                    m_panel = w;
                }
            }
            m_editor = m_panel ? FindWindowExW(m_panel, nullptr, L"QelStandinEditor", nullptr) : nullptr;
            return m_editor && HostFocus() == GetDlgItem(m_editor, kTextId);
        })) << "no panel with the keyboard in its text";
    }

    bool PanelGone() {
        return Until([&] { return !IsWindow(m_panel); });
    }

    // Gives the host's own window the keyboard with a click on the strip
    // beside the photo, where a click does nothing.
    void ActivateHost() {
        RECT client;
        GetClientRect(m_host, &client);
        POINT at = ClientToScreenPoint(m_host, client.right - 20, 20);
        Click(at.x, at.y);
        ASSERT_TRUE(Until([&] { return GetForegroundWindow() == m_host; }));
    }

    // The host's client area between its buttons and its status line.
    RECT PhotoStrip() const {
        RECT client;
        GetClientRect(m_host, &client);
        POINT tl = ClientToScreenPoint(m_host, 0, 44);
        POINT br = ClientToScreenPoint(m_host, client.right, client.bottom - 24);
        return RECT{tl.x, tl.y, br.x, br.y};
    }

    std::wstring m_photo;
    UniqueKernelHandle m_process;
    DWORD m_pid = 0;
    HWND m_host = nullptr;
    HWND m_status = nullptr;
    HWND m_panel = nullptr;
    HWND m_editor = nullptr;
};

}  // namespace

// OK with the text deleted removes the placed text from the photo; Ctrl+Z in
// the host's window puts it back as it was, and the next opening edits it.
TEST_F(SampleHost, AnEmptyTextRemovesThePlacedTextAndCtrlZBringsItBack) {
    Start(L"Hello");
    std::vector<COLORREF> placed = ScreenPixels(PhotoStrip());
    OpenPanel();
    PressKey(VK_DELETE);
    ASSERT_TRUE(Until([&] { return WindowTextOf(GetDlgItem(m_editor, kTextId)).empty(); }));
    PressKey(VK_RETURN);
    ASSERT_TRUE(WaitStatus(L"Text removed. Ctrl+Z brings it back."));
    ASSERT_TRUE(PanelGone());
    SettleMessages();
    PumpMessagesFor(100);
    EXPECT_NE(ScreenPixels(PhotoStrip()), placed) << "the text is still on the photo";

    ActivateHost();
    PressKey('Z', kModCtrl);
    ASSERT_TRUE(WaitStatus(L"Undone: \"Hello\" is back on the photo."));
    PumpMessagesFor(100);
    EXPECT_EQ(ScreenPixels(PhotoStrip()), placed) << "the photo does not show the text as it was placed";

    OpenPanel();
    EXPECT_EQ(WindowTextOf(GetDlgItem(m_editor, kTextId)), L"Hello");
    PressKey(VK_ESCAPE);
    ASSERT_TRUE(WaitStatus(L"Edit dropped: the text placed before stays."));
}

// A text too large for the engine is not placed; the next opening offers
// it again, size and all. Cancelling that drops it: the opening after edits
// the text placed before.
TEST_F(SampleHost, ATextTheEngineRefusesIsOfferedAgain) {
    const std::wstring longText(120, L'W');
    Start(L"Placed");
    OpenPanel();
    PressKey('A', kModCtrl);
    TypeText(longText.c_str());
    PressKey(VK_TAB);  // the Font box
    PressKey(VK_TAB);  // the size
    ASSERT_EQ(HostFocus(), GetDlgItem(m_editor, kSizeId));
    TypeText(L"999");
    PressKey(VK_RETURN);
    ASSERT_TRUE(WaitStatus(L"Not placed: "));
    EXPECT_NE(Status().find(L"The text placed before stays; \"Add text\" offers this text again."), std::wstring::npos)
        << Narrow(Status().c_str());
    ASSERT_TRUE(PanelGone());

    OpenPanel();
    EXPECT_EQ(WindowTextOf(GetDlgItem(m_editor, kTextId)), longText);
    EXPECT_EQ(WindowTextOf(GetDlgItem(m_editor, kSizeId)), L"999");
    PressKey(VK_ESCAPE);
    ASSERT_TRUE(WaitStatus(L"Edit dropped: the text placed before stays."));
    ASSERT_TRUE(PanelGone());

    OpenPanel();
    EXPECT_EQ(WindowTextOf(GetDlgItem(m_editor, kTextId)), L"Placed");
    EXPECT_EQ(WindowTextOf(GetDlgItem(m_editor, kSizeId)), L"52");
    PressKey(VK_ESCAPE);
}

// A text wider than the photo, placed at its centre: the status line says
// by how many pixels its visible pixels run past each edge, the figures of
// the same text rendered here.
TEST_F(SampleHost, ATextRunningOffThePhotoIsMeasuredInTheStatusLine) {
    const std::wstring text = L"Evening light over the quiet lake in the hills";
    // The host's seed: Arial 52 bold, white, shadow 60 % at (4, -4).
    TextSettings seed = {};
    seed.cbSize = sizeof(seed);
    wcscpy(seed.szFaceName, L"Arial");
    seed.nFontSize = 52;
    seed.nFontStyle = 1;
    seed.crTextColor = RGB(255, 255, 255);
    seed.nShadowPercent = 60;
    seed.nShadowX = 4;
    seed.nShadowY = -4;
    std::wstring copy = text;
    seed.pszText = &copy[0];
    CVelAddText* plugin = CVelAddText::Instance();
    ASSERT_NE(plugin, nullptr);
    FwRef image(plugin->RenderText(&seed, kPhotoWidth / 2, kPhotoHeight / 2, 0, 24));
    ASSERT_TRUE(image);
    TextOverlay overlay;
    ASSERT_TRUE(CaptureOverlay(image.Get(), &overlay));
    image.Reset();
    CVelAddText::DeInstance();
    int x0 = overlay.width, x1 = 0;
    for (int y = 0; y < overlay.height; ++y) {
        for (int x = 0; x < overlay.width; ++x) {
            if (overlay.alpha[size_t(y) * size_t(overlay.width) + size_t(x)]) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x + 1);
            }
        }
    }
    const int pastLeft = -(kPhotoWidth / 2 + overlay.rect.left + x0);
    const int pastRight = kPhotoWidth / 2 + overlay.rect.left + x1 - kPhotoWidth;
    ASSERT_GT(pastLeft, 0);
    ASSERT_GT(pastRight, 0);

    Start(text);
    OpenPanel();
    PressKey(VK_RETURN);
    ASSERT_TRUE(WaitStatus(L"Placed \""));
    const std::wstring said = L"\"; the text runs " + std::to_wstring(pastLeft) + L" px past the left edge and " +
                              std::to_wstring(pastRight) + L" px past the right edge. ";
    EXPECT_NE(Status().find(said), std::wstring::npos) << Narrow(Status().c_str());
}
