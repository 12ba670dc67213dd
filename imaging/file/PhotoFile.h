// Whole files in and out for host programs: a file read into memory, a file
// written so that a failed write never leaves a half-written file, and the
// system's text for an error code.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "imaging/core/Status.h"

// Reads the whole file (at most 1 GiB) into `bytes`. On failure the status
// names the problem: the system's message when opening or reading fails.
Status ReadWholeFile(const std::wstring& path, std::string* bytes);

// Writes `bytes` to a temporary file beside `path`, then moves it over
// `path`, so a run that is interrupted never leaves a half-written file
// under the name. On failure nothing is left behind and the status names
// the problem.
Status WriteFileReplacing(const std::wstring& path, const std::string& bytes);

// The same for a file given as pieces written one after another.
Status WriteFileReplacing(const std::wstring& path, const std::vector<const std::string*>& pieces);

// What a path names, for telling whether two paths name the same file:
// the file itself (its volume's serial and its index there), through
// links, junctions, hard links, ".." and case. A path naming no file yet
// is known by its folder's identity and its name in lower case, and one
// whose folder does not exist either by its full path in lower case.
struct FileIdentity {
    enum class Kind { File, InFolder, Path } kind = Kind::Path;
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    std::wstring name;  // lower case: the name in the folder, or the full path

    bool operator==(const FileIdentity& o) const {
        return kind == o.kind && volume == o.volume && indexHigh == o.indexHigh && indexLow == o.indexLow &&
               name == o.name;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// The identity of the file or folder at `path`, as above.
FileIdentity IdentityOf(const std::wstring& path);

// The system's message for `code` (UTF-8, without the trailing period),
// or "system error N" when it has none.
std::string SystemMessage(DWORD code);
