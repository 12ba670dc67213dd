#include "hosttools/common/WorkPool.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace {

struct Loop {
    const std::function<void(int)>* body;
    int count;
    volatile LONG next;
};

void RunPieces(Loop* loop) {
    for (;;) {
        LONG i = InterlockedIncrement(&loop->next) - 1;
        if (i >= loop->count) {
            return;
        }
        (*loop->body)(static_cast<int>(i));
    }
}

DWORD WINAPI Worker(void* context) {
    RunPieces(static_cast<Loop*>(context));
    return 0;
}

}  // namespace

int ProcessorCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    int n = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        for (DWORD_PTR m = process; m; m &= m - 1) {
            ++n;
        }
    }
    if (n <= 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        n = static_cast<int>(info.dwNumberOfProcessors);
    }
    return std::max(1, n);
}

void ParallelFor(int count, int threads, const std::function<void(int)>& body, const std::function<void()>& tick,
                 int tickMs) {
    if (count <= 0) {
        if (tick) {
            tick();
        }
        return;
    }
    Loop loop = {&body, count, 0};
    bool ticking = static_cast<bool>(tick);
    int helpers = std::min(std::min(std::max(1, threads), count), int(MAXIMUM_WAIT_OBJECTS)) - (ticking ? 0 : 1);
    std::vector<HANDLE> started;
    started.reserve(size_t(std::max(0, helpers)));
    for (int i = 0; i < helpers; ++i) {
        // Small stacks: the pieces keep their big buffers on the heap.
        HANDLE h = CreateThread(nullptr, 256 * 1024, Worker, &loop, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (!h) {
            break;  // fewer threads; the pieces still all run
        }
        started.push_back(h);
    }
    if (!ticking || started.empty()) {
        RunPieces(&loop);
    } else {
        // One wait for all workers (at most 64 of them), ticking on each timeout.
        while (WaitForMultipleObjects(static_cast<DWORD>(started.size()), started.data(), TRUE,
                                      DWORD(std::max(1, tickMs))) == WAIT_TIMEOUT) {
            tick();
        }
    }
    for (HANDLE h : started) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
    if (ticking) {
        tick();
    }
}
