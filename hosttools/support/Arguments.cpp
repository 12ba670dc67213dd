#include "hosttools/support/Arguments.h"

#include <shellapi.h>

#include <utility>

bool CommandLineArguments(std::vector<std::wstring>* args) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) {
        return false;
    }
    *args = ArgumentsOf(argc, argv);
    LocalFree(argv);
    return true;
}

std::vector<std::wstring> ArgumentsOf(int argc, wchar_t** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    return args;
}

bool ArgReader::TakeValue(const wchar_t* name, std::wstring* value) {
    if (Done() || m_next + 1 >= m_args.size() || m_args[m_next] != name) {
        return false;
    }
    *value = m_args[m_next + 1];
    m_next += 2;
    return true;
}
