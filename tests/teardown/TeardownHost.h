// A host for the teardown tests: a real host window, the plug-in loaded as a
// host loads it (through VelAddText.dll), a listener that records every
// notification and, once, does what a host may do from inside one, and the
// accounts that must come back when the plug-in is gone.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/VelAddText.h"

// What a host listener does from inside a notification.
enum class Reentry {
    None,
    DeInstance,   // CVelAddText::DeInstance()
    ShowPanelEx,  // opens the panel again on the host window
    RenderText,   // renders the record (or a record of its own) and releases the image
    AddListener,  // registers a second listener
    DestroyPanelWindow,  // DestroyWindow of the panel's window
};
const char* ReentryName(Reentry r);

// What the host sees of the framework, the cursor and its window.
struct HostAccount {
    long objects = 0;
    long surfaces = 0;
    long events = 0;
    long heapBlocks = 0;
};
HostAccount TakeAccount();

class TeardownHost : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // The next notification with `code` makes the listener do `what` (once).
    void ActOn(int code, Reentry what);
    // Registers the second listener now (it records into addedCodes).
    void AddSecondListener();

    // ShowPanelEx(host, a record with a text, position): OK is enabled from
    // the start. Returns the panel window (null when none is open
    // afterwards) and gives its text box the keyboard focus.
    HWND Open(const POINT* position = nullptr);
    // Windows owned by the host window (the panel), visible or not.
    std::vector<HWND> OwnedWindows() const;

    // Parts of the panel window, as the real child windows they are.
    FwHandle PartObject(HWND panel, const char* name) const;
    HWND Part(HWND panel, const char* name) const;
    HWND EditorTextBox(HWND panel) const;
    POINT PartCentre(HWND panel, const char* name) const;

    // DeInstance if the plug-in still lives, then waits for what went to go.
    void EndPlugin();
    // EndPlugin, then a fresh object with the listener, `before` taken
    // without one.
    void Restart();

    // Codes received since the last Clear, in order, by the first listener
    // and by the one a listener added.
    std::vector<int> codes;
    std::vector<int> addedCodes;
    void Clear() {
        codes.clear();
        addedCodes.clear();
    }

    HWND host = nullptr;
    CVelAddText* plugin = nullptr;
    HostAccount before;           // no plug-in object alive
    FwHandle rendered = nullptr;  // non-null once a listener's render worked
    bool acted = false;
    HWND windowWhenActing = nullptr;  // the panel window during that notification

private:
    static int __cdecl Listen(void* data, int code, void* context);
    static int __cdecl ListenAdded(void* data, int code, void* context);

    int m_actOn = 0;
    Reentry m_what = Reentry::None;
};

std::string CodeList(const std::vector<int>& codes);

// True when no drag holds anything: no capture, the cursor free on the whole
// virtual screen, framework global value 1 cleared.
::testing::AssertionResult NothingHeld();

// True when every heap of the process validates. Under Wine's heap checking
// (the heapcheck_ run) freed blocks are filled and held back, so a write
// into an object after a listener destroyed it (a flag reset on the way
// out) shows here as a freed block overwritten; reads show as crashes.
::testing::AssertionResult HeapsIntact();
