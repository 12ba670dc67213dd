// Host listeners that record what the plug-in tells them: which listener
// got which notification, with a copy of the record it carried and how many
// panel windows existed at that moment. A listener returns a fixed result
// and may run an action inside the notification (calls back into the
// plug-in).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/VelAddText.h"

struct Notification {
    int listener = 0;  // the id of the listener that got it
    int code = 0;
    void* data = nullptr;
    TextSettings record = {};  // for OK and preview: the fields (pszText as it pointed)
    bool textNull = true;
    std::wstring text;
    size_t panelWindows = 0;  // windows owned by the host window during the call
};

class NotificationLog {
public:
    explicit NotificationLog(HWND host = nullptr) : m_host(host) {}

    void Add(Notification n);
    // Forgets what was recorded (keeping the room it took).
    void Clear() { m_events.clear(); }
    const std::vector<Notification>& All() const { return m_events; }
    size_t Size() const { return m_events.size(); }
    // Notifications with `code` from position `from` on (of one listener
    // when `listener` is not 0).
    int Count(int code, size_t from = 0, int listener = 0) const;
    // The listener ids of the notifications with `code` from `from` on, as
    // "1 2 1 3".
    std::string Sequence(int code, size_t from = 0) const;
    HWND Host() const { return m_host; }

private:
    HWND m_host;
    std::vector<Notification> m_events;
};

class Listener {
public:
    Listener(NotificationLog* log, int id, int result = 0) : m_log(log), m_id(id), m_result(result) {}

    // The host function registered with AddListener; the context is the
    // Listener.
    static int __cdecl Proc(void* data, int code, void* context);

    // Runs inside each notification, after it was recorded.
    std::function<void(const Notification&)> action;

private:
    NotificationLog* m_log;
    int m_id;
    int m_result;
};

const char* NotificationName(int code);
