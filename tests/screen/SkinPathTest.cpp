// Skin paths, skinned surfaces and the system version class.
#include <gtest/gtest.h>
#include <winternl.h>

#include <string>

#include "screen/SkinPath.h"
#include "tests/support/TestSupport.h"
#include "platform/fwref.h"
#include "standins/qel/standin_api.h"
#include "tests/support/StandinChecks.h"

namespace {

// The skin folder expected for this test program: "UI" beside it.
std::wstring ExpectedFolder() { return TestProgramFolder() + L"UI"; }

// Runs GetSkinPath into a buffer whose characters past the 260 it may use
// are watched.
std::wstring SkinPathOf(const wchar_t* name, bool* overran = nullptr, bool* ok = nullptr) {
    wchar_t buffer[kSkinPathCapacity + 40];
    wmemset(buffer, L'#', kSkinPathCapacity + 40);
    const bool fits = GetSkinPath(name, buffer);
    if (ok) {
        *ok = fits;
    }
    if (overran) {
        *overran = false;
        for (size_t i = kSkinPathCapacity; i < kSkinPathCapacity + 40; ++i) {
            *overran = *overran || buffer[i] != L'#';
        }
    }
    return std::wstring(buffer, wcsnlen(buffer, kSkinPathCapacity));
}

TEST(SkinPath, IsTheUiFolderBesideTheExecutableWithTheNameAppended) {
    EXPECT_EQ(SkinPathOf(nullptr), ExpectedFolder()) << Narrow(SkinPathOf(nullptr).c_str());
    EXPECT_EQ(SkinPathOf(L""), ExpectedFolder()) << "an empty name is no name";
    EXPECT_EQ(SkinPathOf(L"text.vui"), ExpectedFolder() + L"\\text.vui");
}

TEST(SkinPath, InsideALibraryElsewhereItIsStillTheExecutablesFolder) {
    const std::wstring path = TestProgramFolder() + L"screenprobe\\screen_probe.dll";
    HMODULE probe = LoadLibraryW(path.c_str());
    ASSERT_NE(probe, nullptr) << Narrow(path.c_str());
    typedef void(__cdecl * SkinPathProc)(const wchar_t*, wchar_t*);
    auto skinPath = reinterpret_cast<SkinPathProc>(reinterpret_cast<void*>(GetProcAddress(probe, "ProbeGetSkinPath")));
    ASSERT_NE(skinPath, nullptr);

    wchar_t buffer[kSkinPathCapacity];
    skinPath(L"text.vui", buffer);
    EXPECT_EQ(std::wstring(buffer), ExpectedFolder() + L"\\text.vui") << Narrow(buffer);
    skinPath(nullptr, buffer);
    EXPECT_EQ(std::wstring(buffer), ExpectedFolder()) << Narrow(buffer);
    FreeLibrary(probe);
}

// A cut path would name another file: a path longer than 259 characters is
// refused whole.
TEST(SkinPath, APathLongerThan259CharactersIsRefusedNotCut) {
    const std::wstring prefix = ExpectedFolder() + L"\\";
    ASSERT_LT(prefix.size(), 200u) << "the test program's folder leaves too little room";
    const size_t room = 259 - prefix.size();  // name characters that just fit
    for (size_t extra : {0u, 1u, 2u, 100u}) {
        const std::wstring name(room - 1 + extra, L'n');
        const std::wstring full = prefix + name;
        bool overran = true;
        bool ok = false;
        const std::wstring got = SkinPathOf(name.c_str(), &overran, &ok);
        SCOPED_TRACE("full path of " + std::to_string(full.size()) + " characters");
        const bool fits = full.size() <= 259;
        EXPECT_EQ(ok, fits);
        EXPECT_EQ(got, fits ? full : std::wstring());
        EXPECT_FALSE(overran) << "written past the 260 characters";
    }
}

// The loader's record of this program's full name, which GetModuleFileNameW
// with no module reads.
UNICODE_STRING* ExecutableNameRecord() {
    // The process's basic information names its environment block (GCC
    // takes NtCurrentTeb's read through the fs segment for an access out of
    // bounds).
    typedef LONG(WINAPI * QueryProcessProc)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<QueryProcessProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION info = {};
    if (!query || query(GetCurrentProcess(), ProcessBasicInformation, &info, sizeof(info), nullptr) != 0) {
        return nullptr;
    }
    PEB* peb = info.PebBaseAddress;
    LIST_ENTRY* head = &peb->Ldr->InMemoryOrderModuleList;
    for (LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
        LDR_DATA_TABLE_ENTRY* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
        if (entry->DllBase == GetModuleHandleW(nullptr)) {
            return &entry->FullDllName;
        }
    }
    return nullptr;
}

// With the program's path unreadable for a moment (its recorded length 0,
// so GetModuleFileNameW returns nothing), the path is taken as empty.
TEST(SkinPath, AnExecutablePathThatCannotBeReadGivesTheBareUiFolder) {
    UNICODE_STRING* name = ExecutableNameRecord();
    ASSERT_NE(name, nullptr);
    const USHORT saved = name->Length;
    name->Length = 0;
    wchar_t probe[8] = {};
    const DWORD read = GetModuleFileNameW(nullptr, probe, 8);
    bool overranFolder = true;
    bool overranFile = true;
    const std::wstring folder = SkinPathOf(nullptr, &overranFolder);
    const std::wstring file = SkinPathOf(L"text.vui", &overranFile);
    name->Length = saved;

    ASSERT_EQ(read, 0u) << "the program's path could still be read";
    EXPECT_EQ(folder, L"UI") << Narrow(folder.c_str());
    EXPECT_EQ(file, L"UI\\text.vui") << Narrow(file.c_str());
    EXPECT_FALSE(overranFolder || overranFile);
    EXPECT_EQ(SkinPathOf(nullptr), ExpectedFolder()) << "readable again";
}

// With the loader's record of the program's name pointing at another path
// for a moment, GetSkinPath sees an executable of that path: a long file
// name beside a short folder still gives the folder, a folder whose skin
// path does not fit is refused, never cut.
TEST(SkinPath, ALongExecutablePathIsRefusedOnlyWhenItsSkinPathDoesNotFit) {
    UNICODE_STRING* record = ExecutableNameRecord();
    ASSERT_NE(record, nullptr);
    struct Case {
        const char* name;
        std::wstring executable;
        std::wstring folder;  // expected skin folder; empty: refused
        std::wstring file;    // expected path of "text.vui"; empty: refused
    };
    const std::wstring longFolder = L"C:\\" + std::wstring(250, L'd') + L"\\";  // 254 characters
    const std::wstring shortFolder = L"C:\\short\\";
    const Case cases[] = {
        {"a file name longer than the skin path beside a short folder", shortFolder + std::wstring(300, L'f') + L".exe",
         shortFolder + L"UI", shortFolder + L"UI\\text.vui"},
        {"the folder fits, with the name it does not", longFolder + L"host.exe", longFolder + L"UI", L""},
        {"a folder past the skin path's room", L"C:\\" + std::wstring(300, L'd') + L"\\host.exe", L"", L""},
        {"a path longer than the loader's read", L"C:\\" + std::wstring(600, L'd') + L"\\host.exe", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring executable = c.executable;
        const UNICODE_STRING saved = *record;
        record->Buffer = &executable[0];
        record->Length = static_cast<USHORT>(executable.size() * sizeof(wchar_t));
        record->MaximumLength = static_cast<USHORT>(record->Length + sizeof(wchar_t));
        bool folderFits = false, fileFits = false, overranFolder = true, overranFile = true;
        const std::wstring folder = SkinPathOf(nullptr, &overranFolder, &folderFits);
        const std::wstring file = SkinPathOf(L"text.vui", &overranFile, &fileFits);
        *record = saved;

        EXPECT_EQ(folderFits, !c.folder.empty());
        EXPECT_EQ(folder, c.folder) << Narrow(folder.c_str());
        EXPECT_EQ(fileFits, !c.file.empty());
        EXPECT_EQ(file, c.file) << Narrow(file.c_str());
        EXPECT_FALSE(overranFolder || overranFile);
    }
    EXPECT_EQ(SkinPathOf(nullptr), ExpectedFolder()) << "the program's own path again";
}

// Skinned surfaces, made by the stand-in framework from the skins in bin/UI.
class SkinSurface : public ::testing::Test {
protected:
    void SetUp() override {
        m_host = CreateHostWindow(100, 100, 600, 500);
        ASSERT_NE(m_host, nullptr);
        m_objectsBefore = QelStandinLiveObjects();
    }
    void TearDown() override {
        DestroyWindow(m_host);
        ExpectNoStandinViolations();
    }

    HWND m_host = nullptr;
    long m_objectsBefore = 0;
};

TEST_F(SkinSurface, GetsAWindowOfItsOwnOwnedByTheGivenWindowAndSizedToTheSkin) {
    // Found only when the loader carries the UI folder beside this program:
    // tests run in bin/, where text.vui is not.
    FwHandle surface = CreateSkinSurface(m_host, L"text.vui");
    ASSERT_NE(surface, nullptr);
    HWND window = reinterpret_cast<HWND>(FwInvoke(surface, kFwSurfaceWindow));
    ASSERT_TRUE(IsWindow(window));
    EXPECT_NE(window, m_host) << "the host's window was skinned instead";
    EXPECT_EQ(GetWindow(window, GW_OWNER), m_host);
    RECT client = {};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 250);
    EXPECT_EQ(client.bottom, 426);

    CSurfaceManage::GetSurfaceManage()->DetachSurface(window);
    EXPECT_FALSE(IsWindow(window));
    Qel0Release(surface);
    EXPECT_EQ(QelStandinLiveObjects(), m_objectsBefore) << "the loader (or the surface) was not released";
}

TEST_F(SkinSurface, NoSkinNoSurfaceAndTheLoaderIsReleasedAnyway) {
    const struct {
        const wchar_t* name;
        long asked;  // framework calls that make a loader or a surface
    } cases[] = {
        {L"missing.vui", 2},
        {L"malformed.vui", 2},
        // No name (a name refused as too long arrives empty): nothing is
        // asked of the framework, which defines no surface of no skin.
        {L"", 0},
        {nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? Narrow(c.name) : "null");
        QelStandinFailCall(kQelFaultCreateObj, 0);
        EXPECT_EQ(CreateSkinSurface(m_host, c.name), nullptr);
        EXPECT_EQ(QelStandinCallCount(kQelFaultCreateObj) + QelStandinCallCount(kQelFaultCreateSurface), c.asked);
        EXPECT_EQ(QelStandinLiveObjects(), m_objectsBefore);
    }
}

// A skin folder whose path does not fit (the executable deep in folders):
// no surface is asked for from a cut path, and the loader made for it is
// released all the same.
TEST_F(SkinSurface, ASkinFolderThatDoesNotFitAsksForNoSurface) {
    UNICODE_STRING* record = ExecutableNameRecord();
    ASSERT_NE(record, nullptr);
    std::wstring executable = L"C:\\" + std::wstring(300, L'd') + L"\\host.exe";
    const UNICODE_STRING saved = *record;
    record->Buffer = &executable[0];
    record->Length = static_cast<USHORT>(executable.size() * sizeof(wchar_t));
    record->MaximumLength = static_cast<USHORT>(record->Length + sizeof(wchar_t));
    QelStandinFailCall(kQelFaultCreateObj, 0);
    FwHandle surface = CreateSkinSurface(m_host, L"text.vui");
    *record = saved;

    EXPECT_EQ(surface, nullptr);
    EXPECT_EQ(QelStandinCallCount(kQelFaultCreateObj), 1) << "the loader";
    EXPECT_EQ(QelStandinCallCount(kQelFaultCreateSurface), 0);
    EXPECT_EQ(QelStandinLiveObjects(), m_objectsBefore) << "the loader was not released";
}

TEST(SystemVersion, ClassesOfTheVersionRecord) {
    struct Case {
        const char* system;
        DWORD platform, major, minor;
        int expected;
    };
    const Case cases[] = {
        {"Windows 95", VER_PLATFORM_WIN32_WINDOWS, 4, 0, 1},
        {"Windows 98", VER_PLATFORM_WIN32_WINDOWS, 4, 10, 2},
        {"last 98 minor", VER_PLATFORM_WIN32_WINDOWS, 4, 89, 2},
        {"Windows Me", VER_PLATFORM_WIN32_WINDOWS, 4, 90, 3},
        {"9x with a huge minor (unsigned)", VER_PLATFORM_WIN32_WINDOWS, 4, 0x80000000u, 3},
        {"Windows NT 3.51", VER_PLATFORM_WIN32_NT, 3, 51, 4},
        {"Windows NT 4.0", VER_PLATFORM_WIN32_NT, 4, 0, 4},
        {"Windows 2000", VER_PLATFORM_WIN32_NT, 5, 0, 5},
        {"Windows XP", VER_PLATFORM_WIN32_NT, 5, 1, 6},
        {"Server 2003", VER_PLATFORM_WIN32_NT, 5, 2, 6},
        {"Vista (6.0)", VER_PLATFORM_WIN32_NT, 6, 0, 5},
        {"Windows 7 (6.1)", VER_PLATFORM_WIN32_NT, 6, 1, 6},
        {"NT with a huge major (unsigned)", VER_PLATFORM_WIN32_NT, 0x80000000u, 1, 6},
        {"Win32s", VER_PLATFORM_WIN32s, 3, 10, 1},
        {"unknown platform 3", 3, 6, 1, 1},
    };
    for (const Case& c : cases) {
        OSVERSIONINFOW info = {};
        info.dwOSVersionInfoSize = sizeof(info);
        info.dwPlatformId = c.platform;
        info.dwMajorVersion = c.major;
        info.dwMinorVersion = c.minor;
        EXPECT_EQ(ClassifySystemVersion(&info, true), c.expected) << c.system;
    }
    OSVERSIONINFOW xp = {};
    xp.dwPlatformId = VER_PLATFORM_WIN32_NT;
    xp.dwMajorVersion = 5;
    xp.dwMinorVersion = 1;
    EXPECT_EQ(ClassifySystemVersion(&xp, false), 1) << "a failed query counts as Windows 95";
}

TEST(SystemVersion, TheRunningSystemIsClassifiedFromItsVersionQuery) {
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(GetSystemVersionClass(), ClassifySystemVersion(&info, true));
    EXPECT_GE(GetSystemVersionClass(), 5) << "the test system is of the NT family";
}

}  // namespace
