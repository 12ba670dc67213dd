// Command-line arguments for host programs and tests: the wide arguments
// whatever the code page, and a reader of "--name value" pairs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The program's arguments after its own name, as UTF-16 (from the wide
// command line); false when the system cannot split it.
bool CommandLineArguments(std::vector<std::wstring>* args);

// A command line split as the system's CommandLineToArgvW splits it, less
// the program's name: blanks separate arguments, quotes group them, and
// backslashes escape a quote (2n backslashes and a quote are n backslashes
// and a grouping quote; 2n+1 are n and a plain quote).
std::vector<std::wstring> SplitCommandLine(const wchar_t* line);

// The arguments of wmain after the program's name.
std::vector<std::wstring> ArgumentsOf(int argc, wchar_t** argv);

// True when one of `args` is "--help" or "-h". Every host program checks
// this before it reads its other options, so asking for help never starts
// the work and never fails on the options beside it.
bool AsksForHelp(const std::vector<std::wstring>& args);

// Prints `usage` to standard output and returns 0, the exit status of a
// program asked for its usage.
int PrintUsage(const char* usage);

// The program's arguments (CommandLineArguments) in `*args`, or false when
// the program is to end at once with `*exitCode`: 0 when it was asked for
// its usage (printed on standard output), 2 when its command line cannot
// be read ("`program`: cannot read the command line" on standard error).
bool ArgumentsOrUsage(const char* program, const char* usage, std::vector<std::wstring>* args, int* exitCode);

// Walks arguments front to back. An option with a value is its name
// followed by the value as the next argument; an option named last, with
// no value after it, is not taken as one.
class ArgReader {
public:
    explicit ArgReader(std::vector<std::wstring> args) : m_args(std::move(args)) {}

    bool Done() const { return m_next >= m_args.size(); }
    // The argument at the cursor; only while !Done().
    const std::wstring& Current() const { return m_args[m_next]; }
    // Takes the argument at the cursor.
    std::wstring Take() { return m_args[m_next++]; }
    // When the argument at the cursor is `name` and a value follows: the
    // value goes to `*value`, both are taken, true.
    bool TakeValue(const wchar_t* name, std::wstring* value);

private:
    std::vector<std::wstring> m_args;
    size_t m_next = 0;
};
