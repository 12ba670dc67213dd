// Drives a modal notice from a second thread. The UI thread sits in the
// notice's modal loop (DialogBoxParamW inside the code under test); the
// driver waits for the dialog window to show, then runs a script that uses
// real input and reads what it needs. Framework objects and the windows'
// own state are read on the UI thread through OnUi, which the modal loop
// serves. A notice that the script leaves open is ended after a bound so
// that a failing test cannot hang.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

class NoticeDriver {
public:
    using Script = std::function<void(NoticeDriver&)>;

    // `script` runs once the dialog is visible; it should end the notice.
    explicit NoticeDriver(Script script, DWORD waitForDialogMs = 5000);
    ~NoticeDriver();

    NoticeDriver(const NoticeDriver&) = delete;
    NoticeDriver& operator=(const NoticeDriver&) = delete;

    // Starts the driver thread; call on the UI thread before the modal call.
    void Start();
    // Waits for the driver thread, serving OnUi requests meanwhile. Call on
    // the UI thread after the modal call returned.
    void Finish();

    // Runs `fn` on the UI thread and waits for it.
    void OnUi(const std::function<void()>& fn);

    // Waits (bounded) until the dialog window is gone.
    bool WaitDialogGone(DWORD timeoutMs = 3000);

    // Visible dialog windows (class #32770) of the UI thread now.
    int VisibleDialogs() const;

    HWND dialog = nullptr;      // the notice found, null if none showed
    bool forcedEnd = false;     // the script left it open: ended by the driver
    std::string scriptFailure;  // set by Fail()

    // Records a failure seen on the driver thread; reported by the test.
    void Fail(const std::string& what);

private:
    static DWORD WINAPI ThreadMain(void* self);
    static LRESULT CALLBACK AgentProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    HWND FindDialog() const;

    Script m_script;
    DWORD m_waitMs;
    DWORD m_uiThread;
    HWND m_agent = nullptr;
    HANDLE m_thread = nullptr;
};

// Runs the usual checks after Finish(): a dialog showed, the script did not
// leave it open, and no failure was recorded on the driver thread.
#define EXPECT_DRIVER_OK(driver)                                      \
    do {                                                              \
        EXPECT_NE((driver).dialog, nullptr) << "no notice showed";    \
        EXPECT_FALSE((driver).forcedEnd) << "the notice stayed open"; \
        EXPECT_EQ((driver).scriptFailure, "");                        \
    } while (0)
