// Results of the named checks: each is printed as it ends (pass, fail or
// skip with a one-line reason) and again in the table at the end.
#pragma once

#include <string>
#include <vector>

enum class Outcome { Pass, Fail, Skip };

// The result of one check as it is being built: the first failure wins, a
// skip only stands when nothing failed.
class CheckResult {
public:
    // Records a failure (only the first reason is kept, later ones are
    // counted). Returns false so that checks can `return r.Fail(...)`.
    bool Fail(const std::string& reason);
    // Marks the check as skipped, unless it already failed.
    void Skip(const std::string& reason);
    // The reason shown when the check passes.
    void Note(const std::string& reason) { m_note = reason; }

    bool Failed() const { return m_outcome == Outcome::Fail; }
    Outcome Result() const { return m_outcome; }
    std::string Reason() const;

private:
    Outcome m_outcome = Outcome::Pass;
    std::string m_reason;
    std::string m_note;
    int m_moreFailures = 0;
};

class Report {
public:
    // Prints the check's line at once, keeps it for the table.
    void Add(const std::string& name, const CheckResult& result);
    void PrintTable() const;
    bool AnyFailed() const;
    size_t Count() const { return m_rows.size(); }

private:
    // Violations of the stand-in framework seen by the checks added so far:
    // a check during which new ones were recorded fails with them.
    long m_violationsSeen = -1;
    struct Row {
        std::string name;
        Outcome outcome;
        std::string reason;
    };
    std::vector<Row> m_rows;
};

const char* OutcomeName(Outcome outcome);

// printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// UTF-16 to UTF-8 for messages.
std::string Utf8(const std::wstring& text);
