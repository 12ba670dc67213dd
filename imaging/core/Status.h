// How a step of a host tool went: success, or a failure made where it
// happened, with a kind the caller can act on and a message in the words
// of the code that knew the reason. Callers pass the message on as it was
// made (adding where it happened, such as the file's name), so the user
// reads the real reason and no caller has to guess one.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <utility>

enum class StatusKind {
    Ok,
    Usage,     // the command line is wrong
    Refused,   // the input or an argument is refused: out of range, too large, damaged
    NoMemory,  // memory ran out
    System,    // a system call failed (a file, a thread, an event)
    Stopped,   // the user stopped the work
    Faulty,    // the component under test broke its contract (the validator's findings)
    // This way does not suit the input (a photo whose blocks cannot be kept,
    // one the splice cannot take): not a failure, the caller takes the
    // full way, and the message says why for a report.
    NotSuited,
};

class Status {
public:
    // Success.
    Status() = default;
    Status(StatusKind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {}

    static Status Usage(std::string message) { return Status(StatusKind::Usage, std::move(message)); }
    static Status Refused(std::string message) { return Status(StatusKind::Refused, std::move(message)); }
    static Status NoMemory(std::string message) { return Status(StatusKind::NoMemory, std::move(message)); }
    static Status System(std::string message) { return Status(StatusKind::System, std::move(message)); }
    static Status Stopped(std::string message) { return Status(StatusKind::Stopped, std::move(message)); }
    static Status Faulty(std::string message) { return Status(StatusKind::Faulty, std::move(message)); }
    static Status NotSuited(std::string message) { return Status(StatusKind::NotSuited, std::move(message)); }

    bool Ok() const { return m_kind == StatusKind::Ok; }
    StatusKind Kind() const { return m_kind; }
    // Empty on success.
    const std::string& Message() const { return m_message; }

    // The same failure with `context` before its message ("cannot write
    // 'a.png': " + the message); success stays success.
    Status Prefixed(const std::string& context) const { return Ok() ? *this : Status(m_kind, context + m_message); }

private:
    StatusKind m_kind = StatusKind::Ok;
    std::string m_message;
};

// The exception being handled, as a status: memory running out as
// NoMemory, another standard exception in its own words. Only inside a
// catch block.
inline Status CaughtStatus() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return Status::NoMemory("not enough memory");
    } catch (const std::exception& e) {
        return Status::System(e.what());
    } catch (...) {
        return Status::System("an unexpected error");
    }
}
