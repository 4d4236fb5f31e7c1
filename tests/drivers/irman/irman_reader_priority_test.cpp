// The IRMan reader runs at the lowest priority of the normal class, and it alone: seen through
// /proc from the reader thread and from the thread that started the driver (Linux only).
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/drivers/irman/irman_test_support.h"

namespace {

// Whether the opening waits until the reader runs before it lowers the reader's priority: the
// request then reaches a thread that has already begun rather than one yet to begin.
class IRManReaderPriorityTest : public IRManFixture, public ::testing::WithParamInterface<bool> {};

// The nice value of the calling thread from /proc (field 19 of its stat line), or -100 where the
// system has no such file.
int OwnNiceFromProc() {
    std::ifstream in("/proc/thread-self/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return -100;
    // The command name in parentheses may hold blanks: count fields after its closing one.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -100;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int number = 3; fields >> field; ++number)
        if (number == 19) return std::stoi(field);
    return -100;
}

TEST_P(IRManReaderPriorityTest, OnlyTheReaderThreadRunsAtTheLowestPriority) {
    const int before = OwnNiceFromProc();
    if (before == -100) GTEST_SKIP() << "no /proc/thread-self/stat here";
    ASSERT_LT(before, 19) << "the test itself already runs at the lowest priority";
    std::atomic<int> readerNice{-100};
    const StopFirst stopFirst{this};
    MakeDriver().OnDelivery([&] { readerNice = OwnNiceFromProc(); });
    // The reader's first act is to report "running".
    if (GetParam()) m_driver->AfterReaderStart([&] { ASSERT_TRUE(m_status.WaitFor(kRunning)); });
    StartRunning();
    SendCode(10);
    ASSERT_EQ(m_driver->Deliveries().size(), 1u);
    EXPECT_EQ(readerNice.load(), 19);
    // The thread that started the driver, and so the host's, keeps its own priority.
    EXPECT_EQ(OwnNiceFromProc(), before);
    m_driver->Stop();
    EXPECT_EQ(OwnNiceFromProc(), before);
}

INSTANTIATE_TEST_SUITE_P(Order, IRManReaderPriorityTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ReaderAlreadyRunning" : "ReaderYetToRun");
                         });

}  // namespace
