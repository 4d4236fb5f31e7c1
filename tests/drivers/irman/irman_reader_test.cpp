// The IRMan reader: raw code formation, the delivery gate, framing recovery after lost or stray
// bytes, and reads that fail or a line that goes away. Fake serial system, fake clock.
#include <gtest/gtest.h>

#include "tests/drivers/irman/irman_test_support.h"

namespace {

const std::vector<uint8_t> kCode = {1, 2, 3, 4, 5, 6};
const std::vector<uint8_t> kOther = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

using IRManReaderTest = IRManFixture;

TEST_F(IRManReaderTest, SixBytesMakeTheRawCodeLowByteFirst) {
    StartRunning();
    SendCode(0, kCode);
    SendCode(1000, {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA});
    const auto d = m_driver->Deliveries();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].low, 0x04030201u);
    EXPECT_EQ(d[0].high, 0x0605u);
    EXPECT_EQ(d[1].low, 0xFCFDFEFFu);
    EXPECT_EQ(d[1].high, 0xFAFBu);
    // Idle between codes, the reader waits for the next byte without a time-out.
    EXPECT_EQ(m_fake.LastReadTimeout(), platform::kWaitForever);
}

struct GateCase {
    uint32_t after;  // ms from the end of the previous delivery to the completion of the next code
    bool delivered;
};

void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.after << " ms later, " << (c.delivered ? "delivered" : "held back");
}

class IRManGate : public IRManFixture, public ::testing::WithParamInterface<GateCase> {};

TEST_P(IRManGate, MeasuredFromTheEndOfThePreviousDelivery) {
    StartRunning();
    m_driver->SetDeliveryDuration(40);  // a slow listener: the window starts when it returns
    SendCode(0, kCode);
    ASSERT_EQ(m_driver->Deliveries().size(), 1u);
    SendCode(GetParam().after, kOther);  // a different code is gated just the same
    EXPECT_EQ(m_driver->Deliveries().size(), GetParam().delivered ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Windows, IRManGate,
                         ::testing::Values(GateCase{300, false}, GateCase{500, false}, GateCase{501, true},
                                           GateCase{2000, true}),
                         [](const ::testing::TestParamInfo<GateCase>& info) {
                             return std::to_string(info.param.after) + "msLater";
                         });

TEST_F(IRManReaderTest, DroppedCodesDoNotExtendTheWindow) {
    StartRunning();
    SendCode(0, kCode);
    SendCode(300, kCode);  // dropped
    SendCode(201, kCode);  // 501 after the delivery: through
    EXPECT_EQ(m_driver->Deliveries().size(), 2u);
}

TEST_F(IRManReaderTest, HeldButtonGivesDeliveriesAtLeast501Apart) {
    StartRunning();
    m_driver->SetDeliveryDuration(30);
    // One code every 100 ms for 3 s: the six bytes of each arrive together.
    std::vector<FakeSerial::Burst> held;
    for (uint32_t i = 0; i < 30; ++i) held.push_back({i * 100, kCode});
    m_fake.Send("COM1", held);
    ASSERT_TRUE(m_fake.WaitIdle());
    const auto d = m_driver->Deliveries();
    ASSERT_GE(d.size(), 5u);
    for (size_t i = 1; i < d.size(); ++i) {
        // From the end of one delivery (start + 30) to the start of the next.
        EXPECT_GE(d[i].tick - (d[i - 1].tick + 30), 501u) << i;
        EXPECT_LE(d[i].tick - d[i - 1].tick, 630u) << i;
    }
}

class IRManGateWrap : public IRManFixture {
protected:
    IRManGateWrap() : IRManFixture(0xFFFFFFFFu - 1000u) {}
};

TEST_F(IRManGateWrap, TickCounterWrapBetweenTwoCodes) {
    StartRunning();  // the opening's 624 ms leave the counter 376 ms before the wrap
    SendCode(100, kCode);
    SendCode(600, kOther);  // completes after the wrap
    const auto d = m_driver->Deliveries();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_LT(d[1].tick, d[0].tick);  // the counter wrapped in between
    EXPECT_EQ(d[1].low, 0x44332211u);
}

TEST_F(IRManReaderTest, GateOutlivesARestart) {
    m_fake.SetPausesMoveTime(false);  // a restart that takes no time at all
    StartRunning();
    SendCode(0, kCode);
    ASSERT_EQ(m_driver->Deliveries().size(), 1u);
    m_driver->SetOption(0);
    ASSERT_TRUE(m_status.WaitFor(kRunning, 2));
    ASSERT_TRUE(m_fake.WaitIdle());
    SendCode(300, kCode);  // within 500 ms of the delivery before the restart
    EXPECT_EQ(m_driver->Deliveries().size(), 1u);
    SendCode(300, kCode);
    EXPECT_EQ(m_driver->Deliveries().size(), 2u);
}

// Lost and stray bytes: the frame starts again after a silence longer than the resync gap.
TEST_F(IRManReaderTest, StrayByteBeforeACode) {
    StartRunning();
    SendCode(0, {0x99});
    SendCode(200, kCode);
    const auto d = m_driver->Deliveries();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].low, 0x04030201u);
    EXPECT_EQ(d[0].high, 0x0605u);
    EXPECT_EQ(m_driver->DiscardedFragments(), 1u);
}

TEST_F(IRManReaderTest, BytesTenMillisecondsApartAreOneCode) {
    StartRunning();
    SendCode(0, kCode, 10);
    const auto d = m_driver->Deliveries();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].low, 0x04030201u);
    EXPECT_EQ(m_driver->DiscardedFragments(), 0u);
}

TEST_F(IRManReaderTest, CodeBrokenByAPauseIsDroppedAndTheNextIsExact) {
    StartRunning();
    m_fake.Send("COM1", {{0, {1, 2, 3}}, {100, {4, 5, 6}}, {800, kOther}});
    ASSERT_TRUE(m_fake.WaitIdle());
    const auto d = m_driver->Deliveries();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].low, 0x44332211u);
    EXPECT_EQ(d[0].high, 0x6655u);
    EXPECT_EQ(m_driver->DiscardedFragments(), 2u);
}

TEST_F(IRManReaderTest, LostByteThenEveryFullCodeIsExact) {
    StartRunning();
    // One byte of the first signal was lost.
    m_fake.Send("COM1", {{0, {1, 2, 3, 4, 5}}, {600, kOther}, {1200, kOther}, {1800, kOther}, {2400, kOther}});
    ASSERT_TRUE(m_fake.WaitIdle());
    const auto d = m_driver->Deliveries();
    ASSERT_EQ(d.size(), 4u);
    for (const auto& x : d) {
        EXPECT_EQ(x.low, 0x44332211u);
        EXPECT_EQ(x.high, 0x6655u);
    }
}

TEST_F(IRManReaderTest, TwoCodesInOneBurstAreReadAsTwoFrames) {
    StartRunning();
    std::vector<uint8_t> two = kCode;
    two.insert(two.end(), kOther.begin(), kOther.end());
    SendCode(0, two);
    // The second completes at once after the first delivery: gated, but framed right, so
    // the next code is exact.
    SendCode(600, kOther);
    const auto d = m_driver->Deliveries();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].low, 0x04030201u);
    EXPECT_EQ(d[1].low, 0x44332211u);
}

TEST_F(IRManReaderTest, StopWhileWaitingEndsTheReadAtOnce) {
    StartRunning();
    m_fake.Send("COM1", 0, {1, 2, 3});  // in the middle of a frame
    ASSERT_TRUE(m_fake.WaitIdle());
    m_driver->Stop();
    EXPECT_EQ(m_status.Texts().back(), kNotRunning);
    EXPECT_FALSE(m_driver->ReaderActive());
    EXPECT_FALSE(m_fake.IsOpen("COM1"));
    EXPECT_TRUE(m_driver->Deliveries().empty());
}

TEST_F(IRManReaderTest, FailingReadsPauseInsteadOfSpinning) {
    StartRunning();
    const int reads = m_fake.Reads();
    m_fake.FailReads("COM1");
    ASSERT_TRUE(m_fake.WaitIdle());
    // The waiting read fails, then a pause on the wake-up event that only time or a stop ends.
    EXPECT_EQ(m_fake.Reads(), reads);
    EXPECT_EQ(m_fake.EventWaits(), 1);
    m_fake.Advance(irman::kFailedReadPauseMs);
    ASSERT_TRUE(m_fake.WaitIdle());
    EXPECT_EQ(m_fake.Reads(), reads + 1);
    EXPECT_EQ(m_fake.EventWaits(), 2);
    EXPECT_TRUE(m_driver->IsInitialised());

    // The port recovers: reading goes on.
    m_fake.StopFailing("COM1");
    m_fake.Advance(irman::kFailedReadPauseMs);
    SendCode(0, kCode);
    EXPECT_EQ(m_driver->Deliveries().size(), 1u);

    // And a stop during a pause ends it at once.
    m_fake.FailReads("COM1");
    ASSERT_TRUE(m_fake.WaitIdle());
    m_driver->Stop();
    EXPECT_EQ(m_status.Texts().back(), kNotRunning);
}

TEST_F(IRManReaderTest, PulledOutAdapterEndsTheReaderAndGivesThePortBack) {
    StartRunning();
    m_fake.ClearLog();
    m_fake.HangUp("COM1", 10);
    ASSERT_TRUE(m_status.WaitFor(kNotRunning));
    EXPECT_FALSE(m_driver->IsInitialised());
    // Before saying so, the reader powered the device side down and closed the port, so a
    // re-plugged adapter finds its device name free.
    EXPECT_FALSE(m_fake.IsOpen("COM1"));
    EXPECT_EQ(m_fake.Log(), (std::vector<std::string>{"clr dtr", "clr rts", "close COM1"}));

    // A stop then has only the ended reader and the wake-up event left to deal with.
    m_fake.ClearLog();
    m_driver->Stop();
    EXPECT_EQ(m_fake.Log(), std::vector<std::string>{"release event"});
    EXPECT_EQ(m_status.Texts().back(), kNotRunning);

    // Plugged back in: a start opens the port anew and reads again.
    m_fake.ClearLog();
    m_driver->Start(m_receiver);
    ASSERT_TRUE(m_status.WaitFor(kRunning, 2));
    EXPECT_TRUE(m_driver->IsInitialised());
    ASSERT_TRUE(m_fake.WaitIdle());
    SendCode(0, kCode);
    EXPECT_EQ(m_driver->Deliveries().size(), 1u);
}

TEST_F(IRManReaderTest, RestartAfterAHangUpOpensTheNextPortAtOnce) {
    StartRunning();
    m_fake.HangUp("COM1");
    ASSERT_TRUE(m_status.WaitFor(kNotRunning));
    m_fake.ClearLog();
    m_driver->SetOption(1);
    ASSERT_TRUE(m_status.WaitFor(kRunning, 2));
    const auto log = m_fake.Log();
    ASSERT_GE(log.size(), 3u);
    // Nothing is done twice to the port the reader closed.
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
              (std::vector<std::string>{"release event", "event", "open COM2"}));
    EXPECT_TRUE(m_driver->IsInitialised());
}

}  // namespace
