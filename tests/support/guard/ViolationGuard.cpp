// Linked into every test program: a test after which the stand-in
// framework holds violations that no fixture checked is named, and the
// program fails at its end. Fixtures check (and clear) the record in their
// TearDown, which fails the test itself; this catches tests without one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/StandinChecks.h"

namespace {

std::vector<std::string>& Offenders() {
    static std::vector<std::string> names;
    return names;
}

class ViolationListener : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& info) override {
        if (StandinViolationCount() == 0) {
            return;
        }
        const std::string name = std::string(info.test_suite_name()) + "." + info.name();
        printf("[ VIOLATION ] after %s the framework refused:\n%s", name.c_str(), DescribeStandinViolations().c_str());
        fflush(stdout);
        Offenders().push_back(name);
        ClearStandinViolations();
    }
};

class ViolationEnvironment : public testing::Environment {
    void TearDown() override {
        std::string names;
        for (const std::string& n : Offenders()) {
            names += "  " + n + "\n";
        }
        EXPECT_TRUE(Offenders().empty()) << "the framework refused calls during:\n" << names;
    }
};

const bool g_registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ViolationListener);
    testing::AddGlobalTestEnvironment(new ViolationEnvironment);
    return true;
}();

}  // namespace
