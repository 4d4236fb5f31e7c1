// platform::WaitForEvent with a wake-up channel and standard input: no message is lost or torn,
// posting never blocks, and the end of input is seen.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_wait.h"
#include "platform/standard_input.h"
#include "platform/wake_channel.h"
#include "tests/support/joining_thread.h"
#include "tests/support/temp_env.h"

namespace {

using platform::WaitResult;

// These tests drive the platform wait through Wait, which names a wake-up channel and, if asked,
// standard input as sources and waits without limit unless a timeout is given. A result of Wake or
// Input only reports that something is ready, so each test then calls Take or ReadStandardInput to
// fetch it. A timeout of 0 serves as a probe that nothing is pending. The POSIX tests put pipes,
// files and terminals in place of descriptor 0 through a fixture that restores it afterwards.
WaitResult Wait(const platform::WakeChannel* wake, bool input, uint32_t timeoutMs = platform::kWaitForever) {
    platform::WaitSources sources;
    sources.wake = wake;
    sources.standardInput = input;
    return platform::WaitForEvent(sources, timeoutMs);
}

TEST(WakeChannel, EveryMessagePostedFromAnotherThreadIsTakenWholeAndInOrder) {
    platform::WakeChannel channel;
    ASSERT_TRUE(channel.Ok());
    constexpr uint64_t kCount = 2000;
    // Starts true and can only fall to false, so a single refused Post among the 2000 stays on
    // record until the check after the join.
    std::atomic<bool> allPosted{true};
    // Never blocks (a full channel refuses at once), so it ends by itself if an ASSERT below ends
    // the test early.
    JoiningThread poster([&] {
        for (uint64_t i = 0; i < kCount; ++i) {
            // The index sits above a fixed low byte, so one comparison checks both order and
            // wholeness: message 3 must arrive as 0x3A5.
            const uint64_t message = (i << 8) | 0xA5;
            if (!channel.Post(&message, sizeof message)) allPosted = false;
        }
    });
    uint64_t expected = 0;
    while (expected < kCount) {
        ASSERT_EQ(Wait(&channel, false), WaitResult::Wake);
        uint64_t message = 0;
        // One wake may stand for several messages, so the channel is emptied before the next wait.
        while (channel.Take(&message, sizeof message)) {
            ASSERT_EQ(message, (expected << 8) | 0xA5);
            ++expected;
        }
    }
    // Joined before allPosted is read, because the last message can be taken before the poster has
    // stored the outcome of its Post.
    poster.Join();
    EXPECT_TRUE(allPosted);
    EXPECT_EQ(Wait(&channel, false, 0), WaitResult::TimedOut) << "nothing is left over";
}

TEST(WakeChannel, PostingToAFullChannelFailsAtOnceAndKeepsWhatWasPosted) {
    platform::WakeChannel channel;
    uint32_t posted = 0;
    // A refused Post ends the loop before the count rises, so the channel then holds exactly the
    // values 0 to posted - 1, which the loop below expects in turn.
    for (uint32_t i = 0; i < 1000000 && channel.Post(&i, sizeof i); ++i) ++posted;
    ASSERT_LT(posted, 1000000u) << "a full channel must refuse, not wait";
    EXPECT_FALSE(channel.Post(&posted, sizeof posted));
    uint32_t message = 0, taken = 0;
    while (channel.Take(&message, sizeof message)) {
        ASSERT_EQ(message, taken);
        ++taken;
    }
    EXPECT_EQ(taken, posted);
    // The channel has been drained by now, so this refusal comes from the size and not from
    // fullness.
    EXPECT_FALSE(channel.Post(&message, platform::WakeChannel::kMaxMessage + 1)) << "too big to stay whole";
}

#ifndef _WIN32  // POSIX only: standard input as file descriptor 0, pipes and terminals made here
// Standard input replaced by something else for one test.
class StandardInput : public ::testing::Test {
protected:
    void SetUp() override { m_saved = dup(STDIN_FILENO); }
    void TearDown() override {
        dup2(m_saved, STDIN_FILENO);
        close(m_saved);
    }
    // Takes ownership of fd: descriptor 0 becomes a duplicate and the original number is closed. A
    // further call replaces the previous input.
    void Use(int fd) {
        ASSERT_GE(fd, 0);
        ASSERT_EQ(dup2(fd, STDIN_FILENO), STDIN_FILENO);
        close(fd);
    }

private:
    int m_saved = -1;
};

TEST_F(StandardInput, TheEndOfAPipeIsSeenAfterItsData) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Use(fds[0]);
    platform::WakeChannel channel;
    // An open pipe without data leaves the wait to the other sources.
    const char note = 1;
    ASSERT_TRUE(channel.Post(&note, 1));
    EXPECT_EQ(Wait(&channel, true), WaitResult::Wake);
    char taken = 0;
    ASSERT_TRUE(channel.Take(&taken, 1));
    EXPECT_EQ(Wait(&channel, true, 0), WaitResult::TimedOut);

    ASSERT_EQ(write(fds[1], "IRVK_PLAY\n", 10), 10);
    // Closing the only write end marks the end of input, but the ten bytes already written stay
    // readable first.
    close(fds[1]);
    char buffer[64];
    size_t got = 0;
    ASSERT_EQ(Wait(&channel, true), WaitResult::Input);
    ASSERT_EQ(platform::ReadStandardInput(buffer, sizeof buffer, &got), platform::InputRead::Data);
    EXPECT_EQ(std::string(buffer, got), "IRVK_PLAY\n");
    ASSERT_EQ(Wait(&channel, true), WaitResult::Input) << "the end of input wakes the wait";
    EXPECT_EQ(platform::ReadStandardInput(buffer, sizeof buffer, &got), platform::InputRead::End);
}

TEST_F(StandardInput, OnlyATerminalOrAPipeCanEndLater) {
    TempDir dir;
    WriteFile(dir.File("script"), "wait 1\n");
    Use(open(dir.File("script").c_str(), O_RDONLY));
    EXPECT_FALSE(platform::StandardInputCanEndLater()) << "a file";
    Use(open("/dev/null", O_RDONLY));
    EXPECT_FALSE(platform::StandardInputCanEndLater()) << "/dev/null";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Use(fds[0]);
    EXPECT_TRUE(platform::StandardInputCanEndLater()) << "a pipe";
    close(fds[1]);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The other side of a pseudo-terminal can be opened only after grantpt and unlockpt, and the
    // master stays open until the check is done.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    Use(open(ptsname(master), O_RDWR | O_NOCTTY));
    EXPECT_TRUE(platform::StandardInputCanEndLater()) << "a terminal";
    close(master);
}
#endif

}  // namespace
