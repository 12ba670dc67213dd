#include "tests/notice/NoticeFixture.h"

#include <stdio.h>

#include "platform/Module.h"
#include "tests/support/TestSupport.h"
#include "standins/qel/standin_api.h"
#include "tests/support/StandinChecks.h"

ResourceLibraryCopy::ResourceLibraryCopy(const char* skinJson) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    static int serial = 0;
    wchar_t name[64];
    // The process id and the serial keep folders apart, both between test programs and within one.
    // The distinct full path is also what makes LoadLibraryW map a second module instead of
    // returning the one already loaded.
    swprintf(name, 64, L"vat_notice_%lu_%d", GetCurrentProcessId(), ++serial);
    m_folder = std::wstring(temp) + name;
    CreateDirectoryW(m_folder.c_str(), nullptr);
    const std::wstring library = m_folder + L"\\Res_Lorvane.dll";
    CopyFileW((TestProgramFolder() + L"Res_Lorvane.dll").c_str(), library.c_str(), FALSE);
    if (skinJson) {
        CreateDirectoryW((m_folder + L"\\UI").c_str(), nullptr);
        FILE* f = _wfopen((m_folder + L"\\UI\\CharacterLimit.vui").c_str(), L"wb");
        if (f) {
            fputs(skinJson, f);
            fclose(f);
        }
    }
    module = LoadLibraryW(library.c_str());
}

ResourceLibraryCopy::~ResourceLibraryCopy() {
    // A loaded library cannot be deleted, and a folder must be empty before it can be removed, so
    // the order is unload, files, then folders.
    if (module) {
        FreeLibrary(module);
    }
    DeleteFileW((m_folder + L"\\UI\\CharacterLimit.vui").c_str());
    RemoveDirectoryW((m_folder + L"\\UI").c_str());
    DeleteFileW((m_folder + L"\\Res_Lorvane.dll").c_str());
    RemoveDirectoryW(m_folder.c_str());
}

void NoticeTest::SetUp() {
    UseHostResources();
    WaitOutDoubleClick(TitleDragStyle::Notice);
    m_savedVersion = g_noticeVersionClass;
    if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) {
        MouseUp();
    }
    ClipCursor(nullptr);
    owner = CreateHostWindow(700, 300, 500, 400, L"notice owner");
    ASSERT_NE(owner, nullptr);
    SetForegroundWindow(owner);
    PumpMessagesFor(30);
    // Counted after the owner exists and its messages are handled, so that a later difference
    // comes from the notice.
    liveObjects = QelStandinLiveObjects();
    liveSurfaces = QelStandinLiveSurfaces();
}

void NoticeTest::TearDown() {
    g_noticeVersionClass = m_savedVersion;
    UseHostResources();
    if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) {
        MouseUp();
    }
    ClipCursor(nullptr);
    DestroyWindow(owner);
    PumpMessagesFor(20);
    ExpectNoStandinViolations();
}

int NoticeTest::Show(NoticeDriver& driver) {
    // The driver has to start first, since Show returns only when the notice has ended. m_shown is
    // set and read on the UI thread alone, and is cleared before Finish serves any late Dragging
    // request.
    driver.Start();
    CCharacterLimitDialog notice;
    m_shown = &notice;
    int result = notice.Show(owner);
    dragLeftOver = notice.Drag().InProgress();
    m_shown = nullptr;
    driver.Finish();
    return result;
}

bool NoticeTest::Dragging(NoticeDriver& driver) {
    bool dragging = false;
    driver.OnUi([&] { dragging = m_shown && m_shown->Drag().InProgress(); });
    return dragging;
}

void NoticeTest::ClickPart(NoticeDriver& driver, const char* name) {
    POINT centre = {0, 0};
    HWND dialog = driver.dialog;
    driver.OnUi([&] { centre = PartCentre(dialog, name); });
    MouseTo(centre);
    MouseDown();
    MouseUp();
}

void NoticeTest::Key(NoticeDriver& driver, WORD vk) {
    HWND dialog = driver.dialog;
    // Injected keys go to whichever window has the foreground, so the dialog is brought there
    // first.
    driver.OnUi([dialog] { SetForegroundWindow(dialog); });
    TapKey(vk);
}

RECT NoticeTest::DialogRect(NoticeDriver& driver) {
    RECT r = {0, 0, 0, 0};
    HWND dialog = driver.dialog;
    driver.OnUi([&] { r = WindowRectOf(dialog); });
    return r;
}
