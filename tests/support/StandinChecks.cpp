#include "tests/support/StandinChecks.h"

#include <gtest/gtest.h>

#include "standins/qel/standin_api.h"

long StandinViolationCount() { return QelStandinViolationCount(); }

std::string DescribeStandinViolations() {
    std::string out;
    const long count = QelStandinViolationCount();
    for (long i = 0; i < count; ++i) {
        QelStandinViolation v;
        // When an entry cannot be fetched the rest are only counted: 10 recorded and a failure at
        // index 8 prints 2 more.
        if (!QelStandinGetViolation(i, &v)) {
            out += "  ... " + std::to_string(count - i) + " more\n";
            break;
        }
        char line[200];
        snprintf(line, sizeof(line), "  %.31s(%p): %.95s\n", v.call, v.handle, v.what);
        out += line;
    }
    return out;
}

void ClearStandinViolations() { QelStandinClearViolations(); }

void ExpectNoStandinViolations() {
    // A non-fatal check, so the record is still cleared after a failure.
    EXPECT_EQ(QelStandinViolationCount(), 0) << "the framework refused:\n" << DescribeStandinViolations();
    QelStandinClearViolations();
}
