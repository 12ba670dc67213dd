// The notice's tests: an owner window, the host resource library, and the
// notice run modally while a NoticeDriver works it from a second thread.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "notice/CharacterLimitDialog.h"
#include "tests/notice/NoticeDriver.h"
#include "tests/drag/SkinTestKit.h"

// A copy of Res_Lorvane.dll in a folder of its own, optionally with a
// "UI\CharacterLimit.vui" beside it, loaded as a separate module.
class ResourceLibraryCopy {
public:
    // `skinJson` null: no UI folder at all.
    explicit ResourceLibraryCopy(const char* skinJson);
    ~ResourceLibraryCopy();
    HMODULE module = nullptr;

private:
    std::wstring m_folder;
};

class NoticeTest : public ::testing::Test {
public:
    // From the driver thread: real clicks and keys on the notice.
    static void ClickPart(NoticeDriver& driver, const char* name);
    static void Key(NoticeDriver& driver, WORD vk);
    // The notice's window rectangle, read on the UI thread.
    static RECT DialogRect(NoticeDriver& driver);

protected:
    void SetUp() override;
    void TearDown() override;

    // Runs CCharacterLimitDialog::Show(owner) with `driver` working it; a
    // new notice object each time, as the panel makes one for each showing.
    int Show(NoticeDriver& driver);
    // From the driver thread: whether the notice now shown has a drag under
    // way (read on the UI thread).
    bool Dragging(NoticeDriver& driver);

    HWND owner = nullptr;
    // Whether the last notice shown still had a drag under way once it had
    // ended.
    bool dragLeftOver = false;
    long liveObjects = 0;
    long liveSurfaces = 0;

private:
    VersionClassSource m_savedVersion = nullptr;
    CCharacterLimitDialog* m_shown = nullptr;  // while Show runs
};
