// Runs the failure drills (tests that fail on purpose while something they started still runs)
// and reads gtest's report: every drill fails as a test, none crashes the program or hangs it,
// and the test after them finds nothing left running.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

TEST(FailureDrill, EveryDrillFailsAloneAndLeavesNothingRunning) {
    ChildProcess drills;
    ASSERT_TRUE(drills.Start(FAILURE_DRILLS, {"--gtest_color=no"}));
    const int status = drills.Wait(120000);
    const std::string& report = drills.Output();
    // gtest's status for failed tests; a crash is 128 + its signal, a hang -1.
    ASSERT_EQ(status, 1) << report << drills.Errors();

    std::vector<std::string> ran;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("[ RUN      ] ", 0) == 0) ran.push_back(line.substr(13));
    ASSERT_GE(ran.size(), 2u) << report;
    EXPECT_EQ(ran.back(), "Aftermath.NothingIsLeftRunning");
    for (const std::string& test : ran) {
        const std::string outcome = test == "Aftermath.NothingIsLeftRunning" ? "[       OK ] " : "[  FAILED  ] ";
        EXPECT_NE(report.find(outcome + test + " ("), std::string::npos) << test << "\n" << report;
    }
}

}  // namespace
