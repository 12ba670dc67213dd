// A host's install folder laid out in %TEMP% for one fault scenario: copies
// of the plug-in, the DLLs beside it, its UI folder and this program, plus
// an empty folder to run in as the current directory. Each scenario then
// removes or alters one thing and runs this program's copy there.
#pragma once

#include <windows.h>

#include <string>

#include "hosttools/support/ModulePath.h"
#include "imaging/core/Status.h"

class ScenarioFolder {
public:
    // Under `root` (with a trailing backslash), in a folder named `name`.
    ScenarioFolder(const std::wstring& root, const std::string& name);

    // Copies the plug-in's folder's DLLs and UI folder and this program; a
    // System failure naming what would not go, with the system's error.
    Status LayOut(const std::wstring& pluginPath, const std::wstring& selfPath);

    const std::wstring& HostDir() const { return m_host; }  // with trailing backslash
    const std::wstring& WorkDir() const { return m_work; }  // the child's current directory
    const std::wstring& Base() const { return m_base; }
    std::wstring PluginCopy() const { return m_host + m_pluginName; }
    std::wstring SelfCopy() const { return m_host + m_selfName; }

private:
    std::wstring m_base;
    std::wstring m_host;
    std::wstring m_work;
    std::wstring m_pluginName;
    std::wstring m_selfName;
};

// A System failure "cannot <verb> <what> (error N)" with the calling
// thread's last error: made right after the call that failed.
Status CannotDo(const char* verb, const std::wstring& what);

// The file name part of `path`.
std::wstring FileNamePart(const std::wstring& path);

// Copies the folder `from` into `to`, files and subfolders.
bool CopyTree(const std::wstring& from, const std::wstring& to);
// Removes a file, or a folder with everything in it.
bool RemoveTree(const std::wstring& path);

struct ChildOutcome {
    bool started = false;
    bool timedOut = false;
    DWORD exitCode = 0;
    std::string output;  // what it printed
};

// Runs `exe` with `arguments` in `workDir`, its output into a file in
// `outputDir`; kills it after `timeoutMs`.
ChildOutcome RunChild(const std::wstring& exe, const std::wstring& arguments, const std::wstring& workDir,
                      const std::wstring& outputDir, DWORD timeoutMs);
