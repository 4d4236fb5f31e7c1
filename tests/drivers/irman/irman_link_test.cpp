// The frame read above the platform asks the port for nothing but "up to N bytes, waiting at
// most T ms or until woken": a port that hands out a single byte per read serves it as well.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "drivers/irman/irman_link.h"

namespace {

// One answer of the port per read: a byte, a time-out or a wake-up. Records each read's
// time-out and how many bytes it was offered room for.
class OneByteAtATimePort final : public platform::SerialPort {
public:
    struct Answer {
        platform::SerialRead result;
        uint8_t byte;
    };
    explicit OneByteAtATimePort(std::deque<Answer> answers) : m_answers(std::move(answers)) {}

    bool GetSettings(platform::SerialSettings*) override { return true; }
    bool SetSettings(const platform::SerialSettings&) override { return true; }
    void Escape(platform::SerialLine) override {}
    void Purge() override {}
    bool WriteByte(uint8_t) override { return true; }
    bool ReadNow(uint8_t*, size_t) override { return false; }
    platform::SerialRead Read(uint8_t* buffer, size_t max, size_t* got, uint32_t timeoutMs,
                              platform::SerialWakeEvent&) override {
        m_timeouts.push_back(timeoutMs);
        m_room.push_back(max);
        *got = 0;
        if (m_answers.empty()) return platform::SerialRead::HungUp;
        const Answer answer = m_answers.front();
        m_answers.pop_front();
        if (answer.result == platform::SerialRead::Data) {
            buffer[0] = answer.byte;
            *got = 1;
        }
        return answer.result;
    }

    std::vector<uint32_t> m_timeouts;
    std::vector<size_t> m_room;

private:
    std::deque<Answer> m_answers;
};

class NoWake final : public platform::SerialWakeEvent {
public:
    void Signal() override {}
    bool Wait(uint32_t) override { return false; }
};

constexpr platform::SerialRead kData = platform::SerialRead::Data;
constexpr platform::SerialRead kTimedOut = platform::SerialRead::TimedOut;
constexpr uint32_t kForever = platform::kWaitForever;
constexpr uint32_t kGap = irman::kResyncGapMs;

TEST(IRManFrameRead, FirstByteWithoutTimeOutThenEachWithinTheGap) {
    OneByteAtATimePort port({{kData, 1}, {kData, 2}, {kData, 3}, {kData, 4}, {kData, 5}, {kData, 6}});
    NoWake wake;
    std::atomic<uint32_t> discarded{0};
    uint8_t frame[6] = {};
    EXPECT_EQ(irman::ReadFrame(port, wake, frame, 6, &discarded), irman::FrameRead::Complete);
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(port.m_timeouts, (std::vector<uint32_t>{kForever, kGap, kGap, kGap, kGap, kGap}));
    EXPECT_EQ(port.m_room, (std::vector<size_t>{6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(discarded.load(), 0u);
}

TEST(IRManFrameRead, AFragmentCutByTheGapIsDroppedAndTheFrameStartsAgain) {
    OneByteAtATimePort port({{kData, 9},
                             {kData, 9},
                             {kTimedOut, 0},
                             {kData, 1},
                             {kData, 2},
                             {kData, 3},
                             {kData, 4},
                             {kData, 5},
                             {kData, 6}});
    NoWake wake;
    std::atomic<uint32_t> discarded{0};
    uint8_t frame[6] = {};
    EXPECT_EQ(irman::ReadFrame(port, wake, frame, 6, &discarded), irman::FrameRead::Complete);
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(discarded.load(), 1u);
    // After the drop the next first byte is waited for without time-out again.
    EXPECT_EQ(port.m_timeouts[3], kForever);
}

TEST(IRManFrameRead, WakeUpFailureAndHangUpEndTheRead) {
    const std::pair<platform::SerialRead, irman::FrameRead> cases[] = {
        {platform::SerialRead::WokenUp, irman::FrameRead::WokenUp},
        {platform::SerialRead::Failed, irman::FrameRead::Failed},
        {platform::SerialRead::HungUp, irman::FrameRead::HungUp},
    };
    for (const auto& [result, expected] : cases) {
        OneByteAtATimePort port({{kData, 1}, {result, 0}});
        NoWake wake;
        uint8_t frame[6] = {};
        EXPECT_EQ(irman::ReadFrame(port, wake, frame, 6, nullptr), expected);
    }
}

}  // namespace
