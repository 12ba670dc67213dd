// The validator against a plug-in with known faults: each fault must come
// out as the failure of the check that is meant to catch it, with a reason
// that names the fault (and a crash must stay a crash, said loudly).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

std::wstring TempFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return temp;
}

// Removes a folder with everything in it.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring child = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file goes too
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

// The host folders a failed scenario leaves for inspection, named in the
// validator's output, are of no use here.
void RemoveKeptFolders(const std::string& output) {
    const std::string marker = "kept in ";
    const size_t at = output.find(marker);
    if (at == std::string::npos) {
        return;
    }
    const size_t end = output.find_first_of("\r\n", at);
    std::string folder = output.substr(at + marker.size(), end - at - marker.size());
    while (!folder.empty() && folder.back() == '\\') {
        folder.pop_back();
    }
    RemoveTree(std::wstring(folder.begin(), folder.end()));
}

struct ValidatorRun {
    DWORD exitCode = 0;
    std::string output;
};

// Runs the validator from the test's folder with `arguments`; its output
// and error output go through a file.
ValidatorRun RunValidator(const std::wstring& arguments) {
    ValidatorRun run;
    // A file of its own for each run: after a crash the system's debugger
    // may still hold the last one open for a moment.
    static int runs = 0;
    const std::wstring outputPath = TempFolder() + L"validate-fault-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(++runs) + L".txt";
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE output = CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(output, INVALID_HANDLE_VALUE);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = output;
    si.hStdError = output;
    PROCESS_INFORMATION pi = {};
    const std::wstring exe = TestProgramFolder() + L"addtext-validate.exe";
    std::wstring command = L"\"" + exe + L"\" " + arguments;
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    const BOOL started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        TestProgramFolder().c_str(), &si, &pi);
    CloseHandle(output);
    EXPECT_TRUE(started) << "addtext-validate.exe did not start";
    if (!started) {
        return run;
    }
    WaitForSingleObject(pi.hProcess, 90000);
    GetExitCodeProcess(pi.hProcess, &run.exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    HANDLE in = CreateFileW(outputPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    char buffer[4096];
    DWORD n = 0;
    while (in != INVALID_HANDLE_VALUE && ReadFile(in, buffer, sizeof(buffer), &n, nullptr) && n > 0) {
        run.output.append(buffer, n);
    }
    if (in != INVALID_HANDLE_VALUE) {
        CloseHandle(in);
    }
    // After a crash the system's debugger may still hold the file a while.
    for (int i = 0; i < 40 && !DeleteFileW(outputPath.c_str()); ++i) {
        Sleep(50);
    }
    RemoveKeptFolders(run.output);
    return run;
}

enum class Ends { CheckFails, Crashes };

struct FaultCase {
    const wchar_t* check;
    Ends ends;
    std::vector<const char*> mentions;  // all must appear in the output
};

}  // namespace

TEST(ValidatorFaults, EachFaultOfTheBrokenPluginFailsItsCheck) {
    // clang-format off
    const FaultCase cases[] = {
        // Only the Microsoft names are exported.
        {L"exports-names", Ends::CheckFails, {"FAIL exports-names", "GCC names missing: _ZN11CVelAddTextC1Ev"}},
        // SetApplication releases the host's object: the host's own release
        // then meets a dead handle, which the framework refuses, and the
        // check says so.
        {L"exports-slots", Ends::CheckFails,
         {"FAIL exports-slots", "the framework refused: Qel0Release(", "handle of an object already gone"}},
        // ShowPanelEx returns 1 but opens nothing.
        {L"panel-cycles", Ends::CheckFails, {"FAIL panel-cycles", "0 background notifications during ShowPanelEx"}},
        // The resource library is loaded by bare name: with the genuine one
        // missing, the planted one in the current directory is taken.
        {L"env-planted-res-library-alone", Ends::CheckFails,
         {"FAIL env-planted-res-library-alone", "Res_Lorvane.dll was loaded from", "\\work\\Res_Lorvane.dll"}},
        // RenderText reads one byte past the host's record: the guard page
        // stops it at once and the run dies saying so.
        {L"render-fuzz", Ends::Crashes,
         {"CRASH: exception 0xc0000005", "a read 1 byte(s) past the end of the host's TextSettings record",
          "render-fuzz record 0 of 10000"}},
    };
    // clang-format on
    const std::wstring plugin = L"\"" + TestProgramFolder() + L"validate-faulty\\VelAddText.dll\"";
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(Narrow(c.check));
        const ValidatorRun run = RunValidator(L"--check " + std::wstring(c.check) + L" " + plugin);
        if (c.ends == Ends::CheckFails) {
            EXPECT_EQ(run.exitCode, 1u) << run.output;
        } else {
            EXPECT_NE(run.exitCode, 0u) << run.output;
            EXPECT_NE(run.exitCode, 1u) << "a crash must not look like an ordinary failure\n" << run.output;
        }
        for (const char* text : c.mentions) {
            EXPECT_NE(run.output.find(text), std::string::npos) << "no \"" << text << "\" in:\n" << run.output;
        }
    }
}

TEST(ValidatorFaults, TheBuiltPluginPassesTheSameChecks) {
    // The contrast: the genuine plug-in beside the validator passes the
    // cheap checks above, so the failures come from the faults.
    const ValidatorRun run = RunValidator(L"--check exports-slots,env-planted-res-library-alone");
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("pass env-planted-res-library-alone"), std::string::npos) << run.output;
}

TEST(ValidatorFaults, AHostFolderFileThatWillNotGoIsNamedWithTheSystemsError) {
    // A plug-in folder whose resource library is read-only: the copy in the
    // scenario's host folder keeps the attribute, and removing it for the
    // scenario fails. The report names the file and the system's error, not
    // a guess.
    const std::wstring folder = TempFolder() + L"validate-readonly-" + std::to_wstring(GetCurrentProcessId());
    RemoveTree(folder);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((TestProgramFolder() + L"*.dll").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
        EXPECT_TRUE(CopyFileW((TestProgramFolder() + found.cFileName).c_str(),
                              (folder + L"\\" + found.cFileName).c_str(), FALSE));
    } while (FindNextFileW(find, &found));
    FindClose(find);
    ASSERT_TRUE(SetFileAttributesW((folder + L"\\Res_Lorvane.dll").c_str(), FILE_ATTRIBUTE_READONLY));

    const ValidatorRun run = RunValidator(L"--check env-no-res-library \"" + folder + L"\\VelAddText.dll\"");
    RemoveTree(folder);
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_NE(run.output.find("FAIL env-no-res-library"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("preparing the host folder: cannot remove Res_Lorvane.dll from the host folder (error " +
                              std::to_string(ERROR_ACCESS_DENIED) + ")"),
              std::string::npos)
        << run.output;
}
