// Tests that fail on purpose, each at the worst moment of a test that started something: a
// driver's delivering thread inside a listener, the IRMan reader on the fake line, a receiver
// reading the simulated device, a test's own thread waiting for the test, the simulator program.
// The fixtures and guards the real tests use must still stop all of it, so the last test finds
// the process as it was before the first. failure_drill_test runs this program and reads its
// report; CTest never runs it directly, as every test here but the last fails.
#include <dirent.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "module/standard_drivers.h"
#include "platform/clock.h"
#include "receiver/module_lock.h"
#include "tests/drivers/irman/irman_test_support.h"
#include "tests/drivers/irman/simulated_device.h"
#include "tests/receiver/listener_doubles.h"
#include "tests/support/child_process.h"
#include "tests/support/gate.h"
#include "tests/support/host_reference.h"
#include "tests/support/joining_thread.h"
#include "tests/support/temp_env.h"

namespace {

constexpr std::chrono::seconds kLongWait{20};  // what a stuck thread would wait for

int CountEntries(const char* folder) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) return -1;
    int n = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
}

// The process before the first test: its threads and open descriptors.
struct Baseline : ::testing::Environment {
    static int threads, descriptors;
    void SetUp() override {
        // A first thread started and ended, so that threads a runtime starts once with the
        // first one (ThreadSanitizer's background thread) are in the baseline.
        std::thread([] {}).join();
        threads = CountEntries("/proc/self/task");
        descriptors = CountEntries("/proc/self/fd");
    }
};
int Baseline::threads = 0;
int Baseline::descriptors = 0;
::testing::Environment* const g_baseline = ::testing::AddGlobalTestEnvironment(new Baseline);

class ReceiverDrill : public ::testing::Test {
protected:
    TempSettings m_settings;
    TestDrivers m_drivers;
};

TEST_F(ReceiverDrill, FailsWhileADriverThreadWaitsInsideAListener) {
    TestDrivers::Config config;
    config.deliverLoop = true;
    config.low = 0x04030201;
    config.high = 0x0605;
    m_drivers.SetConfig(config);
    RecordingListener listener;
    listener.SetKeepCalls(false);
    Gate inside, release;
    listener.SetAction([&](RecordingListener&, IReceiver*, ULONG, ULONG) {
        inside.Open();
        release.WaitFor(kLongWait);
        return S_OK;
    });
    HostReference receiver(new receiver::CReceiver(m_drivers.Factory()), [&] {
        release.Open();
        m_drivers.Halt();
    });
    ASSERT_EQ(receiver->AddRawCallback(&listener), S_OK);
    ASSERT_TRUE(inside.WaitFor(kLongWait));
    FAIL() << "on purpose, with the driver's thread inside the listener";
}

class ReaderDrill : public IRManFixture {};

TEST_F(ReaderDrill, FailsWhileTheReaderWaitsForTheRestOfACode) {
    StartRunning();
    ASSERT_FALSE(HasFatalFailure());
    m_fake.Send("COM1", 0, {1, 2, 3});
    ASSERT_TRUE(m_fake.WaitIdle());
    FAIL() << "on purpose, with the reader half-way through a code";
}

TEST_F(ReaderDrill, FailsWithItsOwnStatusListenerOnTheDriver) {
    StatusLog own;
    const StopFirst stopFirst{this};
    MakeDriver().SetStatusCallback(&own);
    m_driver->Start(m_receiver);
    ASSERT_TRUE(own.WaitFor(kRunning));
    FAIL() << "on purpose, with the running driver reporting to the test's own listener";
}

class SimulatedDeviceDrill : public SimulatedCom1Test {};

TEST_F(SimulatedDeviceDrill, FailsWhileAReceiverReadsTheDevice) {
    const uint8_t code[6] = {1, 2, 3, 4, 5, 6};
    RecordingListener raw;
    Gate inside, release;
    raw.SetAction([&](RecordingListener&, IReceiver*, ULONG, ULONG) {
        inside.Open();
        release.WaitFor(kLongWait);
        return S_OK;
    });
    HostReference r(new receiver::CReceiver(com_server::MakeStandardDrivers), [&] { release.Open(); });
    ASSERT_EQ(r->InitOK(), S_OK);
    ASSERT_EQ(r->AddRawCallback(&raw), S_OK);
    m_clock.Advance(1000);
    ASSERT_TRUE(m_com1->SendCode(code));
    ASSERT_TRUE(inside.WaitFor(kLongWait));
    FAIL() << "on purpose, with the reader inside a delivery";
}

TEST(ThreadDrill, FailsWhileATestThreadWaitsForTheTest) {
    Gate go;
    JoiningThread waiter([&] { go.Wait(); }, [&] { go.Open(); });
    FAIL() << "on purpose, before the test lets its thread go";
}

TEST(ProgramDrill, FailsWhileTheSimulatorRuns) {
    ChildProcess simulator;
    ASSERT_TRUE(simulator.Start(IRMAN_SIM_COMMAND, {}));
    std::string line;
    ASSERT_TRUE(simulator.ReadLine(&line, 5000));
    FAIL() << "on purpose, with the simulator waiting for a client: " << line;
}

// Last: whatever a drill started has ended, within a bounded wait for teardown handed to
// another thread.
TEST(Aftermath, NothingIsLeftRunning) {
    for (int i = 0; i < 5000; ++i) {
        if (CountEntries("/proc/self/task") == Baseline::threads && receiver::ModuleLockCount() == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(CountEntries("/proc/self/task"), Baseline::threads);
    EXPECT_EQ(CountEntries("/proc/self/fd"), Baseline::descriptors);
    EXPECT_EQ(receiver::ModuleLockCount(), 0);
    EXPECT_EQ(&platform::CurrentClock(), &platform::SystemClockOfThisSystem());
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a program is still running or was not waited for";
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
