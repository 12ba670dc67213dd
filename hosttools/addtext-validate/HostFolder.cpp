/*
 * Builds a throwaway host folder for a scenario and runs a program in it, collecting exit code and
 * output. The constructor only composes paths; LayOut creates the folders and fills them, and has
 * to run before PluginCopy and SelfCopy name real files. RunChild is independent of the folder
 * class and works on the paths it is given. CopyTree and RemoveTree recurse through subfolders.
 */
#include "hosttools/addtext-validate/HostFolder.h"

#include <vector>

#include "hosttools/addtext-validate/Report.h"
#include "platform/unique.h"

std::wstring FileNamePart(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool CopyTree(const std::wstring& from, const std::wstring& to) {
    if (!CreateDirectoryW(to.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
    }
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return true;
    }
    bool ok = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            // In a do-while this jumps to the FindNextFileW condition, so the listing still
            // advances.
            continue;
        }
        const std::wstring source = from + L"\\" + name;
        const std::wstring target = to + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The copy stands before `&& ok` so that it still runs after an earlier failure; the
            // rest of the tree is copied and the result stays false.
            ok = CopyTree(source, target) && ok;
        } else {
            ok = CopyFileW(source.c_str(), target.c_str(), FALSE) && ok;
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return ok;
}

bool RemoveTree(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return DeleteFileW(path.c_str()) != FALSE;
    }
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") {
                // The result can be ignored: anything left behind makes the final RemoveDirectoryW
                // fail, as it removes only empty folders.
                RemoveTree(path + L"\\" + name);
            }
        } while (FindNextFileW(find, &found));
        // Closed before the removal, because an open search handle keeps the folder in use.
        FindClose(find);
    }
    return RemoveDirectoryW(path.c_str()) != FALSE;
}

ScenarioFolder::ScenarioFolder(const std::wstring& root, const std::string& name) {
    m_base = root + std::wstring(name.begin(), name.end()) + L"\\";
    m_host = m_base + L"host\\";
    m_work = m_base + L"work\\";
}

Status CannotDo(const char* verb, const std::wstring& what) {
    // Read before Format and Utf8 run, since either could change the last error.
    const DWORD error = GetLastError();
    return Status::System(
        Format("cannot %s %s (error %lu)", verb, Utf8(what).c_str(), static_cast<unsigned long>(error)));
}

Status ScenarioFolder::LayOut(const std::wstring& pluginPath, const std::wstring& selfPath) {
    m_pluginName = FileNamePart(pluginPath);
    m_selfName = FileNamePart(selfPath);
    const std::wstring pluginDir = FolderOf(pluginPath);
    // m_base goes first, because CreateDirectoryW makes one level only; the root itself must exist
    // already.
    for (const std::wstring& dir : {m_base, m_host, m_work}) {
        if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return CannotDo("make", dir);
        }
    }
    // Every library beside the plug-in (the framework, the text engine, the
    // resource library, the plug-in itself) and the skins.
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((pluginDir + L"*.dll").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (!CopyFileW((pluginDir + name).c_str(), (m_host + name).c_str(), FALSE)) {
                // Built before FindClose, which could replace the error of the failed copy.
                const Status failed = CannotDo("copy", name);
                FindClose(find);
                return failed;
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    if (GetFileAttributesW((pluginDir + L"UI").c_str()) != INVALID_FILE_ATTRIBUTES &&
        !CopyTree(pluginDir + L"UI", m_host + L"UI")) {
        return CannotDo("copy", L"the UI folder");
    }
    if (!CopyFileW(selfPath.c_str(), SelfCopy().c_str(), FALSE)) {
        return CannotDo("copy", L"the validator");
    }
    return Status();
}

ChildOutcome RunChild(const std::wstring& exe, const std::wstring& arguments, const std::wstring& workDir,
                      const std::wstring& outputDir, DWORD timeoutMs) {
    ChildOutcome outcome;
    const std::wstring outputPath = outputDir + L"output.txt";
    // The TRUE makes the file handle inheritable. Together with the TRUE passed to CreateProcessW
    // it lets the child write to the file.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    // Empties the output of an earlier run. While a child still has the file open for writing, a
    // second run into the same folder fails here and returns with `started` false.
    UniqueFileHandle output(CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output) {
        return outcome;
    }
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = output.Get();
    si.hStdError = output.Get();
    PROCESS_INFORMATION pi = {};
    std::wstring command = L"\"" + exe + L"\" " + arguments;
    // CreateProcessW may write to its command line, so it gets a modifiable, terminated copy.
    // `arguments` is pasted in as it stands, so the caller quotes paths with spaces.
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    outcome.started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, workDir.c_str(), &si,
                                     &pi) != FALSE;
    output.Reset();
    if (!outcome.started) {
        return outcome;
    }
    UniqueKernelHandle thread(pi.hThread);
    UniqueKernelHandle process(pi.hProcess);
    // TerminateProcess only starts the ending, hence the second wait: without it the exit code
    // could still read as STILL_ACTIVE. A killed child normally reports 1, so callers need
    // `timedOut` to tell it from an ordinary exit with 1.
    if (WaitForSingleObject(pi.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        outcome.timedOut = true;
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    GetExitCodeProcess(pi.hProcess, &outcome.exitCode);
    thread.Reset();
    process.Reset();

    // Shared for writing too, so the open works even if some process still holds the file for
    // output.
    UniqueFileHandle in(CreateFileW(outputPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (in) {
        char buffer[4096];
        DWORD n = 0;
        // A successful read of 0 bytes is the end of the file.
        while (ReadFile(in.Get(), buffer, sizeof(buffer), &n, nullptr) && n > 0) {
            outcome.output.append(buffer, n);
        }
    }
    return outcome;
}
