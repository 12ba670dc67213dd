#include "MessagePump.h"

void DispatchQueuedMessages(const PumpOptions& options) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, options.first, options.last, PM_REMOVE)) {
        if (options.take && options.take(msg)) {
            continue;
        }
        if (options.translate) {
            TranslateMessage(&msg);
        }
        DispatchMessageW(&msg);
    }
}

void WaitForMessages(DWORD ms) { MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT); }

void PumpMessagesFor(DWORD ms) {
    PumpMessagesUntil([] { return false; }, ms);
}

void SettleMessages(DWORD quietMs, DWORD limitMs) {
    const DWORD start = GetTickCount();
    DWORD lastMessage = start;
    for (;;) {
        MSG msg;
        bool any = false;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            any = true;
        }
        const DWORD now = GetTickCount();
        if (any) {
            lastMessage = now;
        }
        if (now - lastMessage >= quietMs || now - start >= limitMs) {
            return;
        }
        WaitForMessages(5);
    }
}

void WaitServingMessages(HANDLE object) {
    while (MsgWaitForMultipleObjects(1, &object, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0) {
        DispatchQueuedMessages();
    }
}
