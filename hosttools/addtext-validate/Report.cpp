/*
 * Collects the outcome of each check and prints it, with text helpers for the messages. A check
 * fills a CheckResult and hands it to Report::Add, which first charges it with any framework
 * violations recorded since the previous check, then prints and stores the row. PrintTable and
 * AnyFailed work from the stored rows alone.
 */
#include "hosttools/addtext-validate/Report.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>

#include "hosttools/addtext-validate/Standins.h"

bool CheckResult::Fail(const std::string& reason) {
    if (m_outcome == Outcome::Fail) {
        ++m_moreFailures;
        return false;
    }
    // This also replaces an earlier skip and its reason.
    m_outcome = Outcome::Fail;
    m_reason = reason;
    return false;
}

void CheckResult::Skip(const std::string& reason) {
    if (m_outcome == Outcome::Fail) {
        return;
    }
    m_outcome = Outcome::Skip;
    m_reason = reason;
}

std::string CheckResult::Reason() const {
    if (m_outcome == Outcome::Pass) {
        return m_note;
    }
    // Three calls of Fail give the first reason followed by "(and 2 more)".
    if (m_moreFailures > 0) {
        return m_reason + Format(" (and %d more)", m_moreFailures);
    }
    return m_reason;
}

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Pass:
            return "pass";
        case Outcome::Fail:
            return "FAIL";
        case Outcome::Skip:
            return "skip";
    }
    return "?";
}

void Report::Add(const std::string& name, const CheckResult& checked) {
    CheckResult result = checked;
    const long violations = ViolationCount();
    // Before the first check the mark is -1, so violations from earlier set-up are charged to that
    // check. With 2 seen and 5 now, the description starts from position 2.
    const long from = m_violationsSeen < 0 ? 0 : m_violationsSeen;
    if (violations > from) {
        const std::string refused = "the framework refused: " + DescribeViolations(from);
        // Fail would only count this reason behind the earlier one, so its text is printed here or
        // it would be lost.
        if (result.Failed()) {
            printf("     %s: %s\n", name.c_str(), refused.c_str());
        }
        result.Fail(refused);
    }
    m_violationsSeen = violations;
    Row row{name, result.Result(), result.Reason()};
    printf("%-4s %s: %s\n", OutcomeName(row.outcome), row.name.c_str(), row.reason.c_str());
    // Flushed at once so the line is not lost if a later check brings the process down.
    fflush(stdout);
    m_rows.push_back(row);
}

void Report::PrintTable() const {
    // The width of the heading "check", the least the column can have.
    size_t nameWidth = 5;
    for (const Row& row : m_rows) {
        nameWidth = row.name.size() > nameWidth ? row.name.size() : nameWidth;
    }
    int passed = 0, failed = 0, skipped = 0;
    printf("\n%-*s  %-6s  %s\n", static_cast<int>(nameWidth), "check", "result", "reason");
    printf("%s  ------  ------\n", std::string(nameWidth, '-').c_str());
    for (const Row& row : m_rows) {
        printf("%-*s  %-6s  %s\n", static_cast<int>(nameWidth), row.name.c_str(), OutcomeName(row.outcome),
               row.reason.c_str());
        passed += row.outcome == Outcome::Pass;
        failed += row.outcome == Outcome::Fail;
        skipped += row.outcome == Outcome::Skip;
    }
    printf("\n%d checks: %d passed, %d failed, %d skipped\n", static_cast<int>(m_rows.size()), passed, failed, skipped);
    fflush(stdout);
}

bool Report::AnyFailed() const {
    for (const Row& row : m_rows) {
        if (row.outcome == Outcome::Fail) {
            return true;
        }
    }
    return false;
}

std::string Format(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0) {
        return std::string();
    }
    // vsnprintf returns the length the full text needs, not what it wrote. A text of 1500
    // characters is cut to the 1023 that fit before the terminator.
    return std::string(buffer, static_cast<size_t>(n) < sizeof(buffer) ? static_cast<size_t>(n) : sizeof(buffer) - 1);
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    // The first call only measures, the second converts. The length is passed explicitly, so no
    // terminator is counted; one "é" becomes 2 bytes. Empty text is handled above because the
    // function rejects a length of 0.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    }
    return out;
}
