// keep-desktop: holds Wine's desktop for a display-less wineserver that is
// kept between runs (scripts/run). Without a display Wine's desktop
// process cannot stay up, so every program that loads the window system
// would start it again and wait for it (a good part of a second on a busy
// machine); while this program lives, the desktop is there and programs
// started on the same server find it ready.
//
//   keep-desktop SECONDS    hold it that long (default 600), then end
#include <windows.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    long seconds = argc > 1 ? strtol(argv[1], nullptr, 10) : 600;
    if (seconds <= 0 || seconds > 86400) {
        return 2;
    }
    if (!GetDesktopWindow()) {
        return 1;
    }
    Sleep(DWORD(seconds) * 1000);
    return 0;
}
