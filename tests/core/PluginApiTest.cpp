// The plug-in's exported interface, driven through the DLL as a host does.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "tests/support/TestSupport.h"
#include "platform/VelAddText.h"
#include "standins/kytext/kytext_standin.h"
#include "standins/qel/standin_api.h"
#include "tests/support/StandinChecks.h"

namespace {

BOOL CALLBACK CountWindow(HWND, LPARAM p) {
    ++*reinterpret_cast<int*>(p);
    return TRUE;
}

int CountThreadWindows() {
    int n = 0;
    EnumThreadWindows(GetCurrentThreadId(), CountWindow, reinterpret_cast<LPARAM>(&n));
    return n;
}

// Every test ends without a plug-in object, also when an assertion cut it
// short, so the next one starts from nothing.
class PluginApi : public ::testing::Test {
protected:
    void TearDown() override {
        CVelAddText::DeInstance();
        ExpectNoStandinViolations();
    }
};

}  // namespace

TEST_F(PluginApi, InstanceTwiceGivesOneObjectAndDeInstanceReleasesEverything) {
    const long liveBefore = QelStandinLiveObjects();
    KyStandinCounters before;
    KyStandinGetCounters(&before);

    CVelAddText* a = CVelAddText::Instance();
    CVelAddText* b = CVelAddText::Instance();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    KyStandinCounters during;
    KyStandinGetCounters(&during);
    EXPECT_EQ(during.starts, before.starts + 1) << "the second Instance() constructs nothing";

    CVelAddText::DeInstance();
    KyStandinCounters after;
    KyStandinGetCounters(&after);
    EXPECT_EQ(after.stops, before.stops + 1);
    EXPECT_EQ(after.liveTextObjects, before.liveTextObjects);
    EXPECT_EQ(QelStandinLiveObjects(), liveBefore);
}

TEST_F(PluginApi, DeInstanceWithoutInstanceDoesNothing) {
    // An object that lived and went before: its pointer must not be used again.
    ASSERT_NE(CVelAddText::Instance(), nullptr);
    CVelAddText::DeInstance();
    const long objects = QelStandinLiveObjects();
    QelStandinHeapStats heap;
    QelStandinGetHeapStats(&heap);
    KyStandinCounters engine;
    KyStandinGetCounters(&engine);
    const int windows = CountThreadWindows();

    CVelAddText::DeInstance();
    CVelAddText::DeInstance();

    EXPECT_EQ(QelStandinLiveObjects(), objects);
    QelStandinHeapStats heapAfter;
    QelStandinGetHeapStats(&heapAfter);
    EXPECT_EQ(heapAfter.liveBlocks, heap.liveBlocks);
    EXPECT_EQ(heapAfter.totalAllocs, heap.totalAllocs);
    KyStandinCounters engineAfter;
    KyStandinGetCounters(&engineAfter);
    EXPECT_EQ(engineAfter.starts, engine.starts);
    EXPECT_EQ(engineAfter.stops, engine.stops) << "the engine was stopped again";
    EXPECT_EQ(engineAfter.liveTextObjects, engine.liveTextObjects);
    EXPECT_EQ(CountThreadWindows(), windows);

    // And a new object still comes.
    EXPECT_NE(CVelAddText::Instance(), nullptr);
}

TEST_F(PluginApi, InstanceAfterDeInstanceIsFresh) {
    CVelAddText* first = CVelAddText::Instance();
    ASSERT_NE(first, nullptr);
    CVelAddText::DeInstance();
    KyStandinCounters before;
    KyStandinGetCounters(&before);
    CVelAddText* second = CVelAddText::Instance();
    ASSERT_NE(second, nullptr);
    KyStandinCounters after;
    KyStandinGetCounters(&after);
    EXPECT_EQ(after.starts, before.starts + 1) << "the engine is started again";
    CVelAddText::DeInstance();
}

TEST_F(PluginApi, ShowPanelWithoutApplicationOpensNothing) {
    CVelAddText* p = CVelAddText::Instance();
    ASSERT_NE(p, nullptr);
    const int windowsBefore = CountThreadWindows();
    EXPECT_EQ(p->ShowPanel(), 1);
    EXPECT_EQ(CountThreadWindows(), windowsBefore);
    EXPECT_EQ(p->ShowPanelEx(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(CountThreadWindows(), windowsBefore);
    CVelAddText::DeInstance();
}

TEST_F(PluginApi, RenderTextRefusesOtherDepths) {
    CVelAddText* p = CVelAddText::Instance();
    ASSERT_NE(p, nullptr);
    TextSettings s = {};
    s.cbSize = sizeof(s);
    wchar_t text[] = L"depth";
    s.pszText = text;
    const int depths[] = {32, 16, 0, 1, -24};
    for (int depth : depths) {
        EXPECT_EQ(p->RenderText(&s, 10, 10, 0, depth), nullptr) << "depth " << depth;
    }
    CVelAddText::DeInstance();
}

TEST_F(PluginApi, InterfaceHasFiveSlotsInOrder) {
    // The host calls the five operations through the table of virtual
    // operations; a wrong order would call the wrong operation.
    CVelAddText* p = CVelAddText::Instance();
    ASSERT_NE(p, nullptr);
    void** table = *reinterpret_cast<void***>(p);
    typedef int(__thiscall * ShowPanelFn)(CVelAddText*);
    typedef int(__thiscall * AddListenerFn)(CVelAddText*, TextNotifyProc, void*);
    typedef int(__thiscall * ShowPanelExFn)(CVelAddText*, HWND, const TextSettings*, const POINT*);
    typedef FwHandle(__thiscall * RenderTextFn)(CVelAddText*, const TextSettings*, int, int, int, int);
    EXPECT_EQ(reinterpret_cast<ShowPanelFn>(table[0])(p), 1);
    EXPECT_EQ(reinterpret_cast<AddListenerFn>(table[2])(p, nullptr, nullptr), 1);
    EXPECT_EQ(reinterpret_cast<ShowPanelExFn>(table[3])(p, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(reinterpret_cast<RenderTextFn>(table[4])(p, nullptr, 0, 0, 0, 32), nullptr);
    CVelAddText::DeInstance();
}

// A host in a folder without Res_Lorvane.dll loads the plug-in by full path
// while its current directory holds a planted Res_Lorvane.dll: the plug-in
// must take the genuine library beside itself, never the planted one.
TEST_F(PluginApi, PlantedResourceLibraryInCurrentDirectoryIsNotLoaded) {
    const std::wstring bin = TestProgramFolder();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"vat-planted-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring hostDir = root + L"\\host";
    const std::wstring cwdDir = root + L"\\cwd";
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW(hostDir.c_str(), nullptr);
    CreateDirectoryW(cwdDir.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((bin + L"core_planted_host.exe").c_str(), (hostDir + L"\\core_planted_host.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((bin + L"planted\\Res_Lorvane.dll").c_str(), (cwdDir + L"\\Res_Lorvane.dll").c_str(), FALSE));

    std::wstring cmd = L"\"" + hostDir + L"\\core_planted_host.exe\" \"" + bin + L"VelAddText.dll\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, cwdDir.c_str(), &si, &pi));
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 0u) << "1: planted library loaded, 2: none loaded, 3: plug-in not loaded";

    DeleteFileW((hostDir + L"\\core_planted_host.exe").c_str());
    DeleteFileW((cwdDir + L"\\Res_Lorvane.dll").c_str());
    RemoveDirectoryW(hostDir.c_str());
    RemoveDirectoryW(cwdDir.c_str());
    RemoveDirectoryW(root.c_str());
}
