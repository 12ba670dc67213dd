#include "hosttools/support/Arguments.h"

#include <stdio.h>

#include <utility>

std::vector<std::wstring> SplitCommandLine(const wchar_t* line) {
    std::vector<std::wstring> args;
    const wchar_t* p = line ? line : L"";
    // The program's name: up to the closing quote, or the first blank; no
    // escapes in it.
    if (*p == L'"') {
        for (++p; *p && *p != L'"'; ++p) {}
        if (*p) {
            ++p;
        }
    } else {
        for (; *p && *p != L' ' && *p != L'\t'; ++p) {}
    }
    for (;;) {
        while (*p == L' ' || *p == L'\t') {
            ++p;
        }
        if (!*p) {
            break;
        }
        std::wstring arg;
        bool quoted = false;
        while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
            if (*p == L'\\') {
                size_t n = 0;
                while (*p == L'\\') {
                    ++n;
                    ++p;
                }
                if (*p == L'"') {
                    // 2n backslashes and a quote: n backslashes and the quote
                    // opens or closes; 2n+1: n backslashes and a plain quote.
                    arg.append(n / 2, L'\\');
                    if (n % 2) {
                        arg += L'"';
                        ++p;
                    }
                } else {
                    arg.append(n, L'\\');
                }
            } else if (*p == L'"') {
                if (quoted && p[1] == L'"') {
                    arg += L'"';  // "" inside quotes is a plain quote
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
            } else {
                arg += *p++;
            }
        }
        args.push_back(arg);
    }
    return args;
}

bool CommandLineArguments(std::vector<std::wstring>* args) {
    // Split here rather than by the shell's CommandLineToArgvW: that would
    // load shell32 and with it the window system into every program, at
    // start-up, even into the ones that open no window.
    *args = SplitCommandLine(GetCommandLineW());
    return true;
}

std::vector<std::wstring> ArgumentsOf(int argc, wchar_t** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    return args;
}

bool AsksForHelp(const std::vector<std::wstring>& args) {
    for (const std::wstring& arg : args) {
        if (arg == L"--help" || arg == L"-h") {
            return true;
        }
    }
    return false;
}

int PrintUsage(const char* usage) {
    fputs(usage, stdout);
    fflush(stdout);
    return 0;
}

bool ArgumentsOrUsage(const char* program, const char* usage, std::vector<std::wstring>* args, int* exitCode) {
    if (!CommandLineArguments(args)) {
        fprintf(stderr, "%s: cannot read the command line\n", program);
        *exitCode = 2;
        return false;
    }
    if (AsksForHelp(*args)) {
        *exitCode = PrintUsage(usage);
        return false;
    }
    return true;
}

bool ArgReader::TakeValue(const wchar_t* name, std::wstring* value) {
    if (Done() || m_next + 1 >= m_args.size() || m_args[m_next] != name) {
        return false;
    }
    *value = m_args[m_next + 1];
    m_next += 2;
    return true;
}
