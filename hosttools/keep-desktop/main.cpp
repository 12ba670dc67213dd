// keep-desktop: holds Wine's desktop for a display-less wineserver that is
// kept between runs (scripts/run). Without a display Wine's desktop
// process cannot stay up, so every program that loads the window system
// would start it again and wait for it (a good part of a second on a busy
// machine); while this program lives, the desktop is there and programs
// started on the same server find it ready.
//
//   keep-desktop SECONDS    hold it that long (default 600), then end
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "hosttools/support/Arguments.h"

namespace {

const char kUsage[] =
    "usage: keep-desktop [SECONDS]\n"
    "holds Wine's desktop for a display-less wineserver for SECONDS (1 to 86400, default 600), then ends\n"
    "  --help  this text\n";

}  // namespace

int main() {
    std::vector<std::wstring> args;
    int exitCode = 0;
    if (!ArgumentsOrUsage("keep-desktop", kUsage, &args, &exitCode)) {
        return exitCode;
    }
    long seconds = args.empty() ? 600 : wcstol(args[0].c_str(), nullptr, 10);
    if (seconds <= 0 || seconds > 86400) {
        fputs(kUsage, stderr);
        return 2;
    }
    if (!GetDesktopWindow()) {
        return 1;
    }
    Sleep(DWORD(seconds) * 1000);
    return 0;
}
