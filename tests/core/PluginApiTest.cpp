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
    ASSERT_TRUE(
        CopyFileW((bin + L"core_planted_host.exe").c_str(), (hostDir + L"\\core_planted_host.exe").c_str(), FALSE));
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

namespace {

// A host's install laid out in a folder of its own: the host program with
// its skins, the plug-in with the framework and the engine in another
// folder, and the resource library wherever a case puts it.
class HostLayout {
public:
    HostLayout() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        m_root = std::wstring(temp) + L"vat-reslib-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount()) + L"\\";
        CreateDirectoryW(m_root.c_str(), nullptr);
    }
    ~HostLayout() { RemoveTree(m_root); }

    std::wstring Path(const std::wstring& relative) const { return m_root + relative; }

    // Copies build/bin's `name` to `relative` (folders made on the way).
    bool Copy(const std::wstring& name, const std::wstring& relative) {
        const std::wstring to = Path(relative);
        for (size_t slash = to.find(L'\\', m_root.size()); slash != std::wstring::npos;
             slash = to.find(L'\\', slash + 1)) {
            CreateDirectoryW(to.substr(0, slash).c_str(), nullptr);
        }
        return CopyFileW((TestProgramFolder() + name).c_str(), to.c_str(), FALSE) != 0;
    }

    // Runs `command` in folder `cwd` and returns what it printed.
    std::string Run(std::wstring command, const std::wstring& cwd, DWORD* code) {
        const std::wstring outPath = Path(L"out.txt");
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi = {};
        *code = 99;
        if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(), &si, &pi)) {
            if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
                GetExitCodeProcess(pi.hProcess, code);
            } else {
                TerminateProcess(pi.hProcess, 98);
                WaitForSingleObject(pi.hProcess, 5000);
            }
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
        CloseHandle(out);
        std::string text;
        HANDLE in = CreateFileW(outPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (in != INVALID_HANDLE_VALUE) {
            char buffer[4096];
            DWORD got = 0;
            while (ReadFile(in, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
                text.append(buffer, got);
            }
            CloseHandle(in);
        }
        return text;
    }

private:
    static void RemoveTree(const std::wstring& folder) {
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") {
                    continue;
                }
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveTree(folder + name + L"\\");
                } else {
                    DeleteFileW((folder + name).c_str());
                }
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        RemoveDirectoryW(folder.c_str());
    }

    std::wstring m_root;
};

// The value of the line "key: value" in a host's report.
std::string Reported(const std::string& report, const std::string& key) {
    const std::string mark = key + ": ";
    size_t at = report.find(mark);
    if (at == std::string::npos) {
        return "(not reported)";
    }
    at += mark.size();
    size_t end = report.find_first_of("\r\n", at);
    return report.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

// The plug-in takes Res_Lorvane.dll as the host loaded it: the copy the
// process already has, from wherever it came and whether the host loaded it
// before the plug-in or after it (before asking for the object), without a
// second copy from beside the plug-in, and with a reference of its own that
// outlives the host's. A copy planted in the current folder never loads.
TEST_F(PluginApi, TheResourceLibraryIsTheOneTheHostLoaded) {
    const struct {
        const char* name;
        const wchar_t* when;    // the host loads host\res\Res_Lorvane.dll: before, after the plug-in, never
        bool besidePlugin;      // a genuine copy beside the plug-in too
        bool planted;           // a planted copy in the current folder
        const wchar_t* loaded;  // the folder of the one copy in the process, below the layout (empty: none)
        bool caption;           // the panel's caption is the host's copy's string
        const char* afterHostFree;
    } cases[] = {
        {"loaded from a subfolder before the plug-in", L"before", false, false, L"host\\res\\", true, "1"},
        {"loaded from a subfolder after the plug-in, before Instance", L"after", false, false, L"host\\res\\", true,
         "1"},
        {"loaded from a subfolder, a copy beside the plug-in as well", L"before", true, false, L"host\\res\\", true,
         "1"},
        {"loaded from a subfolder, a planted copy in the current folder", L"after", false, true, L"host\\res\\", true,
         "1"},
        {"only a planted copy in the current folder", L"never", false, true, L"", false, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostLayout layout;
        bool ready = layout.Copy(L"core_resource_host.exe", L"host\\core_resource_host.exe");
        for (const wchar_t* skin : {L"text.vui", L"veladdtextres.vui", L"CharacterLimit.vui"}) {
            ready = layout.Copy(std::wstring(L"UI\\") + skin, std::wstring(L"host\\UI\\") + skin) && ready;
        }
        for (const wchar_t* name : {L"VelAddText.dll", L"QelCore.dll", L"QelUIInter.dll", L"QelUIEngine.dll",
                                    L"qelPltfm.dll", L"QelFrame.dll", L"KyTextEngine.dll", L"libfribidi-0.dll"}) {
            ready = layout.Copy(name, std::wstring(L"plugin\\") + name) && ready;
        }
        ready = layout.Copy(L"Res_Lorvane.dll", L"host\\res\\Res_Lorvane.dll") && ready;
        if (c.besidePlugin) {
            ready = layout.Copy(L"Res_Lorvane.dll", L"plugin\\Res_Lorvane.dll") && ready;
        }
        CreateDirectoryW(layout.Path(L"cwd").c_str(), nullptr);
        if (c.planted) {
            ready = layout.Copy(L"planted\\Res_Lorvane.dll", L"cwd\\Res_Lorvane.dll") && ready;
        }
        ASSERT_TRUE(ready) << "could not lay the host out";

        DWORD code = 0;
        const std::string report = layout.Run(L"\"" + layout.Path(L"host\\core_resource_host.exe") + L"\" \"" +
                                                  layout.Path(L"plugin\\VelAddText.dll") + L"\" " + c.when + L" \"" +
                                                  layout.Path(L"host\\res\\Res_Lorvane.dll") + L"\"",
                                              layout.Path(L"cwd"), &code);
        ASSERT_EQ(code, 0u) << "3: plug-in not loaded, 4: library not loaded, 5: no panel\n" << report;
        const std::string expected =
            *c.loaded ? Narrow(layout.Path(std::wstring(c.loaded) + L"Res_Lorvane.dll").c_str()) : std::string();
        EXPECT_EQ(Reported(report, "loaded"), expected) << report;
        if (c.caption) {
            EXPECT_NE(Reported(report, "library-caption"), "");
            EXPECT_EQ(Reported(report, "caption"), Reported(report, "library-caption")) << report;
        } else {
            EXPECT_EQ(Reported(report, "caption"), "") << report;
        }
        EXPECT_EQ(Reported(report, "after-host-free"), c.afterHostFree) << "the plug-in's own reference\n" << report;
        EXPECT_EQ(Reported(report, "after-unload"), "0") << "the plug-in's reference was not given back\n" << report;
    }
}
