// The IRMan reader runs a little below the thread that started the driver (two nice steps, as
// Windows' THREAD_PRIORITY_LOWEST is two below normal), and it alone: seen through /proc from the
// reader thread and from the thread that started the driver (Linux only).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>

#include "tests/drivers/irman/irman_test_support.h"
#include "tests/support/proc_stat.h"

namespace {

struct StarterCase {
    int starterNice;  // of the thread that starts the driver
    int readerNice;   // what the reader then runs at
};
// Two steps below the starter, never past the bottom of the normal class.
constexpr StarterCase kStarterCases[] = {{0, 2}, {10, 12}, {18, 19}};
void PrintTo(const StarterCase& c, std::ostream* os) {
    *os << "started at nice " << c.starterNice << ", reader at " << c.readerNice;
}

// Whether the opening waits until the reader runs before it lowers the reader's priority (the
// request then reaches a thread that has already begun rather than one yet to begin), and the
// starting thread's nice value.
class IRManReaderPriorityTest : public IRManFixture,
                                public ::testing::WithParamInterface<std::tuple<bool, StarterCase>> {};

// The nice value of the calling thread from /proc (field 19 of its stat line), or -100 where the
// system has no such file.
int OwnNiceFromProc() {
    const std::string nice = ProcStatField("/proc/thread-self/stat", 19);
    return nice.empty() ? -100 : std::stoi(nice);
}

TEST_P(IRManReaderPriorityTest, OnlyTheReaderRunsBelowTheThreadThatStartedIt) {
    const bool readerFirst = std::get<0>(GetParam());
    const StarterCase c = std::get<1>(GetParam());
    const int own = OwnNiceFromProc();
    if (own == -100) GTEST_SKIP() << "no /proc/thread-self/stat here";
    // Lowering one's own priority needs no privilege, raising it does.
    if (own > c.starterNice) GTEST_SKIP() << "the test runs at nice " << own << ", above " << c.starterNice;
    std::atomic<int> readerNice{-100};
    const StopFirst stopFirst{this};
    MakeDriver().OnDelivery([&] { readerNice = OwnNiceFromProc(); });
    // The reader's first act is to mark itself active (bounded, so a hang fails the test).
    if (readerFirst)
        m_driver->AfterReaderStart([&] {
            for (int i = 0; i < 10000 && !m_driver->ReaderActive(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(m_driver->ReaderActive());
        });
    // The host's thread that starts the driver; it ends before any code comes.
    int starterBefore = -100, starterAfter = -100;
    std::thread starter([&] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), c.starterNice);
        starterBefore = OwnNiceFromProc();
        m_driver->Start(m_receiver);
        starterAfter = OwnNiceFromProc();
    });
    starter.join();
    ASSERT_EQ(starterBefore, c.starterNice);
    ASSERT_TRUE(m_status.WaitFor(kRunning));
    ASSERT_TRUE(m_fake.WaitIdle());
    SendCode(10);
    ASSERT_EQ(m_driver->Deliveries().size(), 1u);
    EXPECT_EQ(readerNice.load(), c.readerNice);
    // The starting thread, and every other thread of the host, keeps its own priority.
    EXPECT_EQ(starterAfter, c.starterNice);
    EXPECT_EQ(OwnNiceFromProc(), own);
    m_driver->Stop();
    EXPECT_EQ(OwnNiceFromProc(), own);
}

INSTANTIATE_TEST_SUITE_P(OrderAndStarter, IRManReaderPriorityTest,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kStarterCases)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, StarterCase>>& info) {
                             return std::string(std::get<0>(info.param) ? "ReaderAlreadyRunning" : "ReaderYetToRun") +
                                    "FromNice" + std::to_string(std::get<1>(info.param).starterNice);
                         });

}  // namespace
