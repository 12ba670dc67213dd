/*
 * Drains the calling thread's queue in passes and sleeps briefly between them, so conditions and
 * time limits are checked again even when no message arrives.
 */
#include "hosttools/support/MessagePump.h"

int DispatchQueuedMessages(const PumpOptions& options) {
    int taken = 0;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, options.first, options.last, PM_REMOVE)) {
        ++taken;
        if (options.take && options.take(msg)) {
            continue;
        }
        if (options.translate) {
            TranslateMessage(&msg);
        }
        DispatchMessageW(&msg);
    }
    return taken;
}

void WaitForMessages(DWORD ms) { MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT); }

void PumpMessagesFor(DWORD ms) {
    PumpMessagesUntil([] { return false; }, ms);
}

void SettleMessages(DWORD quietMs, DWORD limitMs) {
    const DWORD start = GetTickCount();
    DWORD lastMessage = start;
    for (;;) {
        const bool any = DispatchQueuedMessages() > 0;
        const DWORD now = GetTickCount();
        if (any) {
            lastMessage = now;
        }
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        if (now - lastMessage >= quietMs || now - start >= limitMs) {
            return;
        }
        WaitForMessages(5);
    }
}

void WaitServingMessages(HANDLE object) {
    // WAIT_OBJECT_0 means the object itself; a new message gives WAIT_OBJECT_0 + 1, and that or a
    // timeout serves the queue and waits again.
    while (MsgWaitForMultipleObjects(1, &object, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0) {
        DispatchQueuedMessages();
    }
}
