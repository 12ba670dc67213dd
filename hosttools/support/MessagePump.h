// Bounded message pumping for host programs and tests: every loop here ends
// by a condition or a time limit, never by waiting for good. Calling thread
// only; it dispatches that thread's messages.
#pragma once

#include <windows.h>

#include <functional>

// Which messages a pump takes and how.
struct PumpOptions {
    // The range of messages taken (0, 0: all); others stay queued.
    UINT first = 0;
    UINT last = 0;
    // TranslateMessage before dispatching (keys become characters).
    bool translate = true;
    // Sees each message taken before it is dispatched; returning true
    // consumes it (not dispatched).
    std::function<bool(const MSG&)> take;
};

// Dispatches the messages queued now, as `options` say; how many were
// taken (dispatched or consumed).
int DispatchQueuedMessages(const PumpOptions& options = PumpOptions());

// Waits up to `ms` milliseconds for new input or messages.
void WaitForMessages(DWORD ms);

// Dispatches messages until `done()` is true or `timeoutMs` passed; returns
// whether `done()` became true.
template <class Pred>
bool PumpMessagesUntil(Pred done, DWORD timeoutMs, const PumpOptions& options = PumpOptions()) {
    const DWORD start = GetTickCount();
    for (;;) {
        DispatchQueuedMessages(options);
        if (done()) {
            return true;
        }
        if (GetTickCount() - start >= timeoutMs) {
            return false;
        }
        WaitForMessages(5);
    }
}

// Dispatches the thread's messages for `ms` milliseconds (bounded; never
// returns early: timers and input need the full time to show).
void PumpMessagesFor(DWORD ms);

// Dispatches messages until none has arrived for `quietMs` (at most
// `limitMs` in all).
void SettleMessages(DWORD quietMs = 30, DWORD limitMs = 1000);

// Waits until `object` is signalled, dispatching the thread's messages
// meanwhile (so a thread that sends to this one is served while it is
// awaited).
void WaitServingMessages(HANDLE object);
