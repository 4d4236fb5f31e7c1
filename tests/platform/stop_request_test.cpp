// platform::StopRequest: Ctrl-C, SIGTERM and SIGHUP wake every wait, reach no thread as a signal,
// and leave the signal handling as it was once the object is gone.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/event_wait.h"
#include "platform/stop_request.h"
#include "tests/support/gate.h"
#include "tests/support/joining_thread.h"

namespace {

bool Blocked(int signal) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

class StopRequestBySignal : public ::testing::TestWithParam<int> {};

TEST_P(StopRequestBySignal, WakesEveryWaitingThreadAndStaysRequested) {
    platform::StopRequest stop;
    ASSERT_TRUE(stop.Active());
    EXPECT_FALSE(stop.Requested());
    EXPECT_FALSE(stop.WaitFor(0));

    // Two threads wait at once, as the simulator's player and its hang-up watcher do: the one
    // that takes the signal must not leave the other asleep.
    Gate started[2];
    std::atomic<int> woken{0};
    // Should the test end before its own signal went out, the waiters are released by one sent
    // then; never by a second one, which could hide a waiter the first signal left asleep.
    bool signalled = false;
    const auto release = [&] {
        if (!signalled) kill(getpid(), GetParam());
    };
    JoiningThread waiters[2];
    for (int i = 0; i < 2; ++i) {
        waiters[i] = JoiningThread(
            [&, i] {
                started[i].Open();
                platform::WaitSources sources;
                sources.stop = &stop;
                if (platform::WaitForEvent(sources, platform::kWaitForever) == platform::WaitResult::Stop) ++woken;
            },
            release);
    }
    started[0].Wait();
    started[1].Wait();
    ASSERT_EQ(kill(getpid(), GetParam()), 0);
    signalled = true;
    for (auto& t : waiters) t.Join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_TRUE(stop.Requested());
    EXPECT_TRUE(stop.WaitFor(0)) << "a request stays seen";
    EXPECT_TRUE(stop.WaitFor(platform::kWaitForever));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopRequestBySignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             switch (info.param) {
                                 case SIGINT: return std::string("SIGINT");
                                 case SIGTERM: return std::string("SIGTERM");
                                 case SIGHUP: return std::string("SIGHUP");
                             }
                             return "Signal" + std::to_string(info.param);
                         });

TEST(StopRequest, ThreadsStartedAfterItNeverGetTheSignals) {
    platform::StopRequest stop;
    bool blocked[3] = {false, false, false};
    std::thread later([&] {
        blocked[0] = Blocked(SIGINT);
        blocked[1] = Blocked(SIGTERM);
        blocked[2] = Blocked(SIGHUP);
    });
    later.join();
    EXPECT_TRUE(blocked[0] && blocked[1] && blocked[2]) << "a signal could interrupt the module's reader thread";
}

TEST(StopRequest, AClosedOutputIsAWriteErrorWhileItLivesAndTheOldHandlingReturnsAfter) {
    struct sigaction before {};
    sigaction(SIGPIPE, nullptr, &before);
    const bool intBlockedBefore = Blocked(SIGINT);
    {
        platform::StopRequest stop;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        close(fds[0]);
        errno = 0;
        EXPECT_EQ(write(fds[1], "x", 1), -1);  // without SIGPIPE ignored, the test would end here
        EXPECT_EQ(errno, EPIPE);
        close(fds[1]);
        ASSERT_EQ(kill(getpid(), SIGTERM), 0);
        EXPECT_TRUE(stop.WaitFor(platform::kWaitForever));
        // A request that came after the last look is taken at the end, not delivered then.
        ASSERT_EQ(kill(getpid(), SIGHUP), 0);
    }
    struct sigaction after {};
    sigaction(SIGPIPE, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    EXPECT_EQ(Blocked(SIGINT), intBlockedBefore);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGHUP));
}

}  // namespace
