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

// The system's message for `code` (UTF-8, without the trailing period),
// or "system error N" when it has none.
std::string SystemMessage(DWORD code);
