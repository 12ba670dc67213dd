/*
 * Turns each callback from the plug-in into an entry of a log that checks can query afterwards.
 * The plug-in calls Listener::Proc, which finds its Listener through the context pointer, copies
 * what the notification carried, adds it to the shared log, runs the optional action and returns
 * the fixed result. A check can note the log's size first and pass it as the start position, to
 * see only what came later.
 */
#include "hosttools/addtext-validate/Recorder.h"

#include <string.h>
#include <wchar.h>

#include "hosttools/addtext-validate/HostWindow.h"
#include "hosttools/addtext-validate/Report.h"

void NotificationLog::Add(Notification n) { m_events.push_back(std::move(n)); }

int NotificationLog::Count(int code, size_t from, int listener) const {
    int n = 0;
    for (size_t i = from; i < m_events.size(); ++i) {
        if (m_events[i].code == code && (listener == 0 || m_events[i].listener == listener)) {
            ++n;
        }
    }
    return n;
}

std::string NotificationLog::Sequence(int code, size_t from) const {
    std::string out;
    for (size_t i = from; i < m_events.size(); ++i) {
        if (m_events[i].code != code) {
            continue;
        }
        if (!out.empty()) {
            out += ' ';
        }
        out += std::to_string(m_events[i].listener);
    }
    return out.empty() ? "(none)" : out;
}

int __cdecl Listener::Proc(void* data, int code, void* context) {
    Listener* self = static_cast<Listener*>(context);
    Notification n;
    n.listener = self->m_id;
    n.code = code;
    n.data = data;
    // Only these two codes are read as carrying a settings record; for others just the pointer is
    // kept.
    if (data && (code == TEXT_NOTIFY_OK || code == TEXT_NOTIFY_PREVIEW)) {
        memcpy(&n.record, data, sizeof(TextSettings));
        n.textNull = n.record.pszText == nullptr;
        if (n.record.pszText) {
            // The copied record still points at the sender's buffer, so the characters are copied
            // too. textNull tells a null pointer from an empty text.
            n.text = n.record.pszText;
        }
    }
    n.panelWindows = OwnedWindows(self->m_log->Host()).size();
    // The log gets a copy, and before the action runs: notifications caused by the action then
    // follow this one, and its argument stays valid even if they make the log's storage move.
    self->m_log->Add(n);
    if (self->action) {
        self->action(n);
    }
    return self->m_result;
}

const char* NotificationName(int code) {
    switch (code) {
        case TEXT_NOTIFY_OK:
            return "OK";
        case TEXT_NOTIFY_CANCEL:
            return "cancel";
        case TEXT_NOTIFY_PREVIEW:
            return "preview";
        case TEXT_NOTIFY_BACKGROUND:
            return "background";
        default:
            return "unknown";
    }
}
