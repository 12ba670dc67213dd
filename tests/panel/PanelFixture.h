// A host for the add-text panel tests: a real top-level host window, the
// plug-in object obtained as a host obtains it, a listener that records
// every notification, and ways to reach the panel's window and parts to
// drive them with real input.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "hosttools/support/Clock.h"
#include "hosttools/support/SettingsRecords.h"
#include "platform/VelAddText.h"
#include "platform/qel.h"
#include "tests/support/SkinParts.h"

// What a listener saw of one notification, copied during the call.
struct Notification {
    int code = 0;
    void* data = nullptr;
    bool hasRecord = false;    // data was a TextSettings (OK, PREVIEW)
    TextSettings fields = {};  // the record's fields, pszText null
    std::wstring text;         // the record's text ("(null)" handled by textNull)
    bool textNull = false;
    bool panelAlive = false;  // the panel window existed during the call
    DWORD tick = 0;           // GetTickCount at the call
    double ms = 0;            // NowMs() at the call
};

const char* NotificationName(int code);

// The codes of `notes` in order, for messages.
std::string CodesOf(const std::vector<Notification>& notes);

// Checks that `notes` holds exactly `expected` codes in order; failures are
// reported at the caller's file and line.
void ExpectCodes(const char* file, int line, const std::vector<Notification>& notes, std::vector<int> expected);
#define EXPECT_NOTIFICATIONS(notes, ...) ExpectCodes(__FILE__, __LINE__, (notes), {__VA_ARGS__})

// A record with a text and a style that differs from the defaults in every
// field, for checking what travels where.
struct StyledSettings {
    StyledSettings(const wchar_t* text, int size, COLORREF colour);
    TextSettings record = {};
    std::wstring storage;
    const TextSettings* get() const { return &record; }
};

// True when two records agree in every style field (face to nOption3; the
// texts are not compared).
::testing::AssertionResult SameStyle(const TextSettings& expected, const TextSettings& actual);

class PanelHost : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // Moves the host window (frame rectangle in screen coordinates).
    void PlaceHost(int x, int y, int width, int height);

    // DeInstance and a fresh Instance with the recorder registered again:
    // a panel object with nothing remembered (position, styles).
    void RestartPlugin();

    // ShowPanelEx on the host window; returns the panel window (null when
    // none opened) and gives it the keyboard focus in its text box.
    HWND Open(const TextSettings* settings = nullptr, const POINT* position = nullptr);

    // The panel window now: the visible window owned by the host.
    HWND FindPanel() const;
    RECT PanelRect() const;

    // Parts of the open panel's skin, as real child windows.
    HWND Part(const char* name) const;
    HWND EditorField(int which) const;
    HWND EditorTextBox() const;
    HWND EditorColourSwatch() const;
    std::wstring EditorText() const;
    bool OkEnabled() const;

    // Real input.
    void ClickWindow(HWND window);
    void ClickAt(POINT screen, int clicks = 1);
    void ClickPart(const char* name);
    // The gesture on "Panel1" that makes the skin ask for the panel to go.
    void FirePanelEvent();
    void TypeKey(WORD vk, bool alt = false);
    void TypeChar(wchar_t c);
    void DeleteAllText();

    // Notifications received since the last Clear.
    std::vector<Notification> notes;
    std::vector<Notification> Of(int code) const;
    void Clear() { notes.clear(); }

    // Pumps messages until a notification with `code` arrived (or timeout).
    bool WaitFor(int code, DWORD timeoutMs = 3000);

    HWND host = nullptr;
    CVelAddText* plugin = nullptr;
    HWND lastPanel = nullptr;

private:
    static int __cdecl Record(void* data, int code, void* context);
};

// What a PickerUser does at the picker.
enum class PickerAction {
    AddCurrentThenOk,  // store the current colour as custom colour 1
    PickFirstCustomThenOk,
    Cancel,
};

// Plays the user at the colour picker that `owner` opens, from a second
// thread while the owner's thread sits in the picker's modal loop: waits for
// the picker, notes that it was there and where (`seen`, `picker`), then
// does `action`.
struct PickerUser {
    HWND owner = nullptr;
    PickerAction action = PickerAction::Cancel;
    std::atomic<bool> seen{false};
    RECT picker = {};
    HANDLE thread = nullptr;

    void Start(HWND panel, PickerAction what) {
        owner = panel;
        action = what;
        thread = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
    }
    void Join() {
        if (thread) {
            WaitForSingleObject(thread, 10000);
            CloseHandle(thread);
            thread = nullptr;
        }
    }

    static DWORD WINAPI Run(void* param);
};
