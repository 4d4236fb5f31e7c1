// The LIRC client driver against a server the test plays over a socket: delivery, the repeat
// gate, reconnection with its back-off, stops, options and endpoints, and a network server that
// never answers (its lookup or its connection) holding no call of the host.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drivers/driver_settings.h"
#include "drivers/driver_strings.h"
#include "drivers/lirc/lirc_driver.h"
#include "hostlibs/gorvik/gorvik.h"
#include "module/standard_drivers.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "receiver/receiver.h"
#include "tests/support/debug_capture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gate.h"
#include "tests/support/joining_thread.h"
#include "tests/support/scoped_env.h"
#include "tests/support/silent_resolver.h"
#include "tests/support/stream_listener.h"
#include "tests/support/temp_env.h"
#include "tovarra/com_ptr.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(10);

std::string Text(unsigned id) { return platform::LoadResourceString(id); }

// Waits (a little at a time, at most kPatience) until `done` holds; whether it did.
template <typename Done>
bool WaitUntil(Done&& done) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs `call` on a thread of its own, as a host's thread would make it, and waits (at most
// kPatience) for it to return while the resolver answers no lookup; whether it did. A call that
// did not is let go by answering.
bool ReturnsWithoutTheResolver(SilentResolver& resolver, const std::function<void()>& call) {
    Gate returned;
    JoiningThread host(
        [&] {
            call();
            returned.Open();
        },
        [&] { resolver.Answer(); });
    const bool inTime = returned.WaitFor(kPatience);
    if (!inTime) resolver.Answer();
    host.Join();
    return inTime;
}

// Records the codes the driver hands over; a test may act on each one on the reader thread.
class RecordingSink final : public drivers::RawCodeSink {
public:
    void DispatchRawCode(uint32_t low, uint32_t high) override {
        std::function<void()> then;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_codes.push_back(static_cast<uint64_t>(high) << 32 | low);
            then = m_onCode;
        }
        m_changed.notify_all();
        if (then) then();
    }
    bool WaitForCodes(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return m_codes.size() >= count; });
    }
    std::vector<uint64_t> Codes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_codes;
    }
    void OnCode(std::function<void()> action) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onCode = std::move(action);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<uint64_t> m_codes;
    std::function<void()> m_onCode;
};

// The driver with its pause before a reconnection recorded and held until the test lets it end
// (or a stop ends it), so the back-off runs without real waits.
class PacedLircDriver final : public drivers::LircDriver {
public:
    ~PacedLircDriver() override { Stop(); }

    void Detach() override {
        drivers::LircDriver::Detach();
        { std::lock_guard<std::mutex> lock(m_mutex); }
        m_changed.notify_all();
    }
    // Lets `count` more pauses end.
    void AllowRetries(int count) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_allowed += count;
        }
        m_changed.notify_all();
    }
    // Waits until `count` pauses have begun.
    bool WaitForPauses(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return m_pauses.size() >= count; });
    }
    std::vector<uint32_t> Pauses() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pauses;
    }
    // Waits until the status is `text`.
    bool WaitForStatus(const std::string& text) {
        return WaitUntil([&] { return GetStatus() == text; });
    }

protected:
    bool PauseBeforeRetry(uint32_t ms, platform::SocketWakeEvent&) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_pauses.push_back(ms);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_allowed > 0 || m_receiver.load() == nullptr; });
        if (m_receiver.load() == nullptr) return false;
        --m_allowed;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_pauses;
    int m_allowed = 0;
};

// A fresh settings file with the network option chosen, pointed at a listener of the test.
class LircDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_listener = StreamListener::Tcp();
        ASSERT_NE(m_listener, nullptr);
        PointAt(m_listener->Port());
        GV_SetIntA(lirc::kSection, lirc::kOptionKey, static_cast<int32_t>(lirc::kOptionNetwork));
    }
    void PointAt(uint16_t port) {
        m_address = "127.0.0.1:" + std::to_string(port);
        m_env.emplace(lirc::kAddressVariable, m_address);
    }
    // Starts the driver and takes its connection. The reader connects to a network server: the
    // start returns saying it is connecting (not ready), or already running once it has.
    void StartConnected() {
        m_driver.Start(&m_sink);
        // Read in this order, the two agree whatever the reader does meanwhile: it only moves
        // them on from connecting to running.
        const bool ready = m_driver.IsInitialised();
        const std::string status = m_driver.GetStatus();
        if (ready || status != Text(IDS_LIRC_CONNECTING)) {
            EXPECT_EQ(status, Text(IDS_LIRC_RUNNING));
        }
        ASSERT_TRUE(m_listener->Accept(10000));
        ASSERT_TRUE(m_driver.WaitForStatus(Text(IDS_LIRC_RUNNING)));
        EXPECT_TRUE(m_driver.IsInitialised());
    }
    bool Send(const std::string& bytes) { return m_listener->Send(bytes); }
    bool WaitForBadLines(uint32_t count) {
        return WaitUntil([&] { return m_driver.BadLines() >= count; });
    }

    TempSettings m_settings;
    std::unique_ptr<StreamListener> m_listener;
    std::string m_address;
    std::optional<ScopedEnv> m_env;
    RecordingSink m_sink;
    PacedLircDriver m_driver;  // last: stopped before what it uses goes away
};

}  // namespace

TEST_F(LircDriverTest, DeliversEachPressAsItsRawCodeAndSkipsRepliesAndBadLines) {
    StartConnected();
    ASSERT_TRUE(
        Send("BEGIN\nSIGHUP\nEND\n"
             "ffff123456789abc 00 KEY_PLAY remote\n"
             "this is no press\n" +
             std::string(5000, 'x') + "\n0000000000f40bf0 00 KEY_"));
    ASSERT_TRUE(Send("STOP Sony\nBEGIN\nLIST\nSUCCESS\nDATA\n1\n1 00 KEY_1 r\nEND\n"));
    ASSERT_TRUE(m_sink.WaitForCodes(2));
    ASSERT_TRUE(WaitForBadLines(2));
    // The last line is read too: nothing else was delivered once it was.
    ASSERT_TRUE(Send("2 00 KEY_2 r\n"));
    ASSERT_TRUE(m_sink.WaitForCodes(3));
    EXPECT_EQ(m_sink.Codes(), (std::vector<uint64_t>{0xffff123456789abcull, 0xf40bf0, 2}));
    EXPECT_EQ(m_driver.BadLines(), 2u);
    EXPECT_EQ(m_driver.Connections(), 1u);
}

TEST_F(LircDriverTest, ABlockThatNeverEndsIsDroppedCountedAndTracedAndTheDriverReadsOn) {
    const std::string trace = m_settings.Dir().File("trace.log");
    ScopedEnv tracing("TOVARRA_TRACE", trace);
    DebugCapture capture(drivers::DebugChannelBit(drivers::DebugChannel::Lirc));
    StartConnected();
    // A BEGIN that no reply follows: every press after it is delivered.
    std::string presses;
    for (int code = 1; code <= 200; ++code) presses += std::to_string(code) + " 00 KEY r\n";
    ASSERT_TRUE(Send("BEGIN\n" + presses));
    ASSERT_TRUE(m_sink.WaitForCodes(200));
    EXPECT_EQ(m_sink.Codes().front(), 1u);
    EXPECT_EQ(m_sink.Codes().back(), 0x200u);
    ASSERT_TRUE(WaitForBadLines(1));
    EXPECT_TRUE(capture.WaitForLineStarting(
        "lirc: dropped a reply block of 1 line(s) broken off by a line no reply has there"));
    // A reply whose data never ends: dropped once it holds as many lines as a reply may.
    std::string data;
    for (int line = 0; line < 70; ++line) data += "data\n";
    ASSERT_TRUE(Send("BEGIN\nLIST\nSUCCESS\nDATA\n1000\n" + data + "201 00 KEY r\n"));
    ASSERT_TRUE(m_sink.WaitForCodes(201));
    EXPECT_EQ(m_sink.Codes().back(), 0x201u);
    ASSERT_TRUE(WaitForBadLines(1 + 64 + 11));
    EXPECT_TRUE(capture.WaitForLineStarting(
        "lirc: dropped a reply block of 64 line(s) that did not end within 64 lines or 16384 bytes"));
    EXPECT_EQ(m_driver.BadLines(), 1u + 64u + 11u);
    EXPECT_EQ(m_driver.GetStatus(), Text(IDS_LIRC_RUNNING));
    m_driver.Stop();
    EXPECT_NE(ReadFile(trace).find("LircDriver: dropped 1 bad line(s)\n"), std::string::npos) << ReadFile(trace);
}

TEST_F(LircDriverTest, ARepeatPassesOnlyMoreThan500MsAfterTheLastDeliveryAndAFirstPressAlways) {
    // Starts near the tick counter's wrap, which the gate must see through.
    FakeClock clock(0xFFFFFF00u);
    ScopedClock scoped(clock);
    StartConnected();
    struct Step {
        uint32_t advance;  // ms since the step before
        const char* line;
        bool delivered;
    };
    const Step steps[] = {
        {0, "a 00 K r", true},    {300, "a 01 K r", false}, {200, "a 02 K r", false},  // 500: not more
        {1, "a 03 K r", true},                                                         // 501, wrapped
        {100, "b 00 K r", true},                                                       // a first press
        {10, "b 00 K r", true},                                                        // another one
        {499, "b 01 K r", false}, {2, "b 02 K r", true},
    };
    size_t delivered = 0;
    uint32_t bad = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        clock.Advance(step.advance);
        // A bad line after each marks where the reader has got to when it is counted.
        ASSERT_TRUE(Send(std::string(step.line) + "\n-\n"));
        ASSERT_TRUE(WaitForBadLines(++bad));
        if (step.delivered) ++delivered;
        EXPECT_EQ(m_sink.Codes().size(), delivered);
    }
}

TEST_F(LircDriverTest, TheRepeatGateCountsFromTheEndOfTheLastDeliveryASlowListenerIncluded) {
    FakeClock clock(1000);
    ScopedClock scoped(clock);
    StartConnected();
    // The listener takes two seconds over each code it is handed.
    m_sink.OnCode([&] { clock.Advance(2000); });
    struct Step {
        uint32_t advance;  // ms since the step before (the one before's delivery included)
        const char* line;
        size_t delivered;  // codes delivered so far
    };
    const Step steps[] = {
        {0, "a 00 K r", 1},
        {400, "a 01 K r", 1},  // 2400 ms after the delivery began, 400 after it ended
        {100, "a 02 K r", 1},  // 500 after the end: not more
        {1, "a 03 K r", 2},    // 501
    };
    uint32_t bad = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        clock.Advance(step.advance);
        ASSERT_TRUE(Send(std::string(step.line) + "\n-\n"));
        ASSERT_TRUE(WaitForBadLines(++bad));
        EXPECT_EQ(m_sink.Codes().size(), step.delivered);
    }
    m_sink.OnCode(nullptr);
}

TEST_F(LircDriverTest, DebugLinesTellEachLineReadDroppedOrGated) {
    FakeClock clock(5000);
    ScopedClock scoped(clock);
    DebugCapture capture(drivers::DebugChannelBit(drivers::DebugChannel::Lirc));
    StartConnected();
    ASSERT_TRUE(Send("ffff123456789abc 00 KEY_PLAY remote\r\nno\tpress\n"));
    ASSERT_TRUE(WaitForBadLines(1));
    clock.Advance(200);
    ASSERT_TRUE(Send("ffff123456789abc 01 KEY_PLAY remote\n-\n"));
    ASSERT_TRUE(WaitForBadLines(2));
    const std::vector<std::string> expected = {
        "lirc: connecting to " + m_address + " (TCP)",
        "lirc: connected to " + m_address,
        "lirc: read \"ffff123456789abc 00 KEY_PLAY remote\"",
        "lirc: dropped a bad line \"no\\x09press\"",
        "lirc: read \"ffff123456789abc 01 KEY_PLAY remote\"",
        "lirc: gated 0xFFFF123456789ABC (repeat 1): 200 ms since the last delivery (the gate is 500 ms)",
        "lirc: dropped a bad line \"-\"",
    };
    EXPECT_EQ(capture.Lines(), expected);
    EXPECT_EQ(m_sink.Codes().size(), 1u);
}

TEST_F(LircDriverTest, DebugLinesTellEachConnectionAttemptAndWhyItFailed) {
    const uint16_t port = m_listener->Port();
    m_listener.reset();
    DebugCapture capture(drivers::DebugChannelBit(drivers::DebugChannel::Lirc));
    m_driver.Start(&m_sink);
    ASSERT_TRUE(m_driver.WaitForPauses(1));
    m_driver.AllowRetries(1);
    ASSERT_TRUE(m_driver.WaitForPauses(2));
    m_listener = StreamListener::Tcp(port);
    ASSERT_NE(m_listener, nullptr);
    m_driver.AllowRetries(1);
    ASSERT_TRUE(m_listener->Accept(10000));
    ASSERT_TRUE(m_driver.WaitForStatus(Text(IDS_LIRC_RUNNING)));
    m_listener->Hangup();
    ASSERT_TRUE(m_driver.WaitForPauses(3));
    const std::vector<std::string> expected = {
        "lirc: connecting to " + m_address + " (TCP)",
        "lirc: cannot connect to " + m_address + ": connection refused",
        "lirc: connecting to " + m_address + " (TCP)",
        "lirc: cannot connect to " + m_address + ": connection refused",
        "lirc: next attempt in 2000 ms",
        "lirc: connecting to " + m_address + " (TCP)",
        "lirc: connected to " + m_address,
    };
    std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), expected.size() + 1);
    // A hang-up reads as the server closing the connection, or on some systems as a failed read.
    EXPECT_EQ(lines.back().rfind("lirc: the connection to " + m_address + " ", 0), 0u) << lines.back();
    lines.pop_back();
    EXPECT_EQ(lines, expected);
}

TEST_F(LircDriverTest, ReconnectsWithABackOffOfOneToEightSecondsAndSaysSo) {
    StartConnected();
    const uint16_t port = m_listener->Port();
    ASSERT_TRUE(Send("9 00 KEY_"));  // the server goes away in the middle of a line
    m_listener->Hangup();
    ASSERT_TRUE(m_driver.WaitForPauses(1));
    EXPECT_FALSE(m_driver.IsInitialised());
    EXPECT_EQ(m_driver.GetStatus(), Text(IDS_LIRC_CONNECTION_LOST) + " " + m_address);
    // The server is gone: each attempt fails, and the pause before the next one grows.
    m_listener.reset();
    for (size_t attempt = 1; attempt <= 4; ++attempt) {
        m_driver.AllowRetries(1);
        ASSERT_TRUE(m_driver.WaitForPauses(attempt + 1));
        EXPECT_EQ(m_driver.GetStatus(), Text(IDS_LIRC_NO_SERVER) + " " + m_address + " (connection refused)");
        EXPECT_FALSE(m_driver.IsInitialised());
    }
    EXPECT_EQ(m_driver.Pauses(), (std::vector<uint32_t>{1000, 2000, 4000, 8000, 8000}));
    // It is back: the next attempt connects, and the back-off starts from the beginning.
    m_listener = StreamListener::Tcp(port);
    ASSERT_NE(m_listener, nullptr);
    m_driver.AllowRetries(1);
    ASSERT_TRUE(m_listener->Accept(10000));
    ASSERT_TRUE(m_driver.WaitForStatus(Text(IDS_LIRC_RUNNING)));
    EXPECT_TRUE(m_driver.IsInitialised());
    // What a previous connection left of a line is not joined to the new one's first.
    ASSERT_TRUE(Send("5 00 KEY_5 r\n"));
    ASSERT_TRUE(m_sink.WaitForCodes(1));
    EXPECT_EQ(m_sink.Codes(), std::vector<uint64_t>{5});
    EXPECT_EQ(m_driver.Connections(), 2u);
    m_listener->Hangup(true);  // a reset is a loss as well
    ASSERT_TRUE(m_driver.WaitForPauses(6));
    EXPECT_EQ(m_driver.Pauses().back(), 1000u);
}

TEST_F(LircDriverTest, AServerMissingAtStartIsReportedAndLookedForUntilItComes) {
    const uint16_t port = m_listener->Port();
    m_listener.reset();
    m_driver.Start(&m_sink);
    EXPECT_FALSE(m_driver.IsInitialised());
    ASSERT_TRUE(m_driver.WaitForStatus(Text(IDS_LIRC_NO_SERVER) + " " + m_address + " (connection refused)"));
    EXPECT_FALSE(m_driver.IsInitialised());
    ASSERT_TRUE(m_driver.WaitForPauses(1));
    EXPECT_EQ(m_driver.Pauses(), std::vector<uint32_t>{1000});
    m_listener = StreamListener::Tcp(port);
    ASSERT_NE(m_listener, nullptr);
    m_driver.AllowRetries(1);
    ASSERT_TRUE(m_listener->Accept(10000));
    ASSERT_TRUE(m_driver.WaitForStatus(Text(IDS_LIRC_RUNNING)));
    EXPECT_TRUE(m_driver.IsInitialised());
}

TEST_F(LircDriverTest, NoCallWaitsForANameLookupThatIsNotAnswered) {
    SilentResolver resolver;
    // The start returns with the lookup unanswered, saying the driver is connecting.
    ASSERT_TRUE(ReturnsWithoutTheResolver(resolver, [&] { m_driver.Start(&m_sink); }));
    ASSERT_TRUE(resolver.WaitForLookups(1));
    EXPECT_EQ(m_driver.GetStatus(), Text(IDS_LIRC_CONNECTING));
    EXPECT_FALSE(m_driver.IsInitialised());
    // A restart leaves that lookup to finish alone, and its reader makes one of its own.
    ASSERT_TRUE(ReturnsWithoutTheResolver(resolver, [&] { m_driver.SetOption(lirc::kOptionNetwork); }));
    ASSERT_TRUE(resolver.WaitForLookups(2));
    EXPECT_EQ(m_driver.GetStatus(), Text(IDS_LIRC_CONNECTING));
    ASSERT_TRUE(ReturnsWithoutTheResolver(resolver, [&] { m_driver.Stop(); }));
    EXPECT_FALSE(m_driver.ReaderActive());
    EXPECT_EQ(m_driver.GetStatus(), Text(IDS_LIRC_NOT_RUNNING));
    // Connecting until the resolver answers, running once the server has.
    ASSERT_TRUE(ReturnsWithoutTheResolver(resolver, [&] { m_driver.Start(&m_sink); }));
    ASSERT_TRUE(resolver.WaitForLookups(3));
    EXPECT_EQ(m_driver.GetStatus(), Text(IDS_LIRC_CONNECTING));
    resolver.Answer();
    ASSERT_TRUE(m_listener->Accept(10000));
    ASSERT_TRUE(m_driver.WaitForStatus(Text(IDS_LIRC_RUNNING)));
    EXPECT_TRUE(m_driver.IsInitialised());
}

TEST_F(LircDriverTest, AConnectionTheServerLeavesUnansweredHoldsNoCall) {
    // A listener whose queue is full and which accepts nobody leaves further attempts unanswered.
    std::vector<std::unique_ptr<platform::StreamSocket>> queued;
    std::string reason;
    for (int i = 0; i < 64 && reason != "timed out"; ++i) {
        auto socket = platform::StreamSocket::ConnectTcp("127.0.0.1", m_listener->Port(), 200, &reason);
        if (socket != nullptr) queued.push_back(std::move(socket));
    }
    if (reason != "timed out") GTEST_SKIP() << "this system answers every connection attempt";
    DebugCapture capture(drivers::DebugChannelBit(drivers::DebugChannel::Lirc));
    m_driver.Start(&m_sink);
    EXPECT_EQ(m_driver.GetStatus(), Text(IDS_LIRC_CONNECTING));
    EXPECT_FALSE(m_driver.IsInitialised());
    ASSERT_TRUE(capture.WaitForLineStarting("lirc: connecting to " + m_address));
    m_driver.Stop();
    EXPECT_EQ(m_driver.GetStatus(), Text(IDS_LIRC_NOT_RUNNING));
    // The stop ended the attempt: it neither waited for it nor let it time out.
    EXPECT_TRUE(capture.WaitForLineStarting("lirc: cannot connect to " + m_address + ": stopped"));
}

TEST_F(LircDriverTest, StopEndsTheReaderWhileItWaitsForDataOrToReconnect) {
    StartConnected();
    ASSERT_TRUE(WaitUntil([&] { return m_driver.ReaderActive(); }));
    m_driver.Stop();  // would never return if the wait could not be ended
    EXPECT_FALSE(m_driver.ReaderActive());
    EXPECT_FALSE(m_driver.IsInitialised());
    EXPECT_EQ(m_driver.GetStatus(), Text(IDS_LIRC_NOT_RUNNING));

    StartConnected();
    m_listener->Hangup();
    ASSERT_TRUE(m_driver.WaitForPauses(1));
    m_driver.Stop();  // no retry is allowed: only the stop ends the pause
    EXPECT_FALSE(m_driver.ReaderActive());
    EXPECT_EQ(m_driver.GetStatus(), Text(IDS_LIRC_NOT_RUNNING));
}

TEST_F(LircDriverTest, AListenerMayStopTheDriverFromTheReaderThread) {
    StartConnected();
    m_sink.OnCode([&] { m_driver.Stop(); });
    ASSERT_TRUE(Send("1 00 KEY_1 r\n2 00 KEY_2 r\n"));
    ASSERT_TRUE(m_sink.WaitForCodes(1));
    m_driver.Stop();  // joins the reader, which ended after the first delivery
    EXPECT_EQ(m_sink.Codes(), std::vector<uint64_t>{1});
    m_sink.OnCode(nullptr);
    StartConnected();  // and it starts again
}

TEST_F(LircDriverTest, SetOptionSavesTheChoiceAndConnectsToItsEndpoint) {
    StartConnected();
    TempDir dir;
    const std::string path = dir.File("lircd");
    ScopedEnv socket(lirc::kSocketVariable, path);
    if (!platform::StreamSocket::HasLocalSockets()) {
        m_driver.SetOption(lirc::kOptionLocal);
        EXPECT_EQ(m_driver.GetOption(), lirc::kOptionLocal);
        EXPECT_EQ(m_driver.GetStatus(), Text(IDS_LIRC_NO_LOCAL_SOCKETS));
        EXPECT_FALSE(m_driver.IsInitialised());
        EXPECT_FALSE(m_driver.ReaderActive());
        return;
    }
    std::unique_ptr<StreamListener> local = StreamListener::Local(path);
    ASSERT_NE(local, nullptr);
    m_driver.SetOption(lirc::kOptionLocal);
    EXPECT_EQ(m_driver.GetOption(), lirc::kOptionLocal);
    int32_t saved = -1;
    EXPECT_TRUE(GV_GetIntA(lirc::kSection, lirc::kOptionKey, &saved));
    EXPECT_EQ(saved, 0);
    ASSERT_TRUE(local->Accept(10000));
    ASSERT_TRUE(m_driver.WaitForStatus(Text(IDS_LIRC_RUNNING)));
    ASSERT_TRUE(local->Send("7 00 KEY_7 r\n"));
    ASSERT_TRUE(m_sink.WaitForCodes(1));
    EXPECT_EQ(m_sink.Codes(), std::vector<uint64_t>{7});
    // A socket path where nothing listens.
    local.reset();
    ScopedEnv missing(lirc::kSocketVariable, dir.File("nothing-here"));
    m_driver.SetOption(lirc::kOptionLocal);
    EXPECT_EQ(m_driver.GetStatus(), Text(IDS_LIRC_NO_SERVER) + " " + dir.File("nothing-here") + " (no such file)");
    EXPECT_FALSE(m_driver.IsInitialised());
}

TEST_F(LircDriverTest, AnEndpointThatCannotBeUsedIsReportedAndNothingRuns) {
    struct Case {
        uint32_t option;
        const char* address;
        const char* status;
    };
    const Case cases[] = {
        {lirc::kOptionNetwork, "localhost:99999", "localhost:99999 (not an address (host:port))"},
        {lirc::kOptionNetwork, "[::1", "[::1 (not an address (host:port))"},
        {7, "localhost:8765", "option 7 (no such option)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ScopedEnv address(lirc::kAddressVariable, c.address);
        GV_SetIntA(lirc::kSection, lirc::kOptionKey, static_cast<int32_t>(c.option));
        m_driver.Start(&m_sink);
        EXPECT_EQ(m_driver.GetStatus(), Text(IDS_LIRC_BAD_ENDPOINT) + " " + c.status);
        EXPECT_FALSE(m_driver.IsInitialised());
        EXPECT_FALSE(m_driver.ReaderActive());
        m_driver.Stop();
    }
}

TEST(LircDriverOptions, NamesIdentityAndTheSavedChoice) {
    TempSettings settings;
    drivers::LircDriver driver;
    EXPECT_EQ(driver.GetName(), "LIRC Client Driver v1.0");
    EXPECT_EQ(driver.GetIdentString(), "LircDriverV1");
    EXPECT_TRUE(driver.SupportsOptions());
    EXPECT_EQ(driver.GetNumOptions(), 2u);
    EXPECT_STREQ(driver.GetOptionName(0), "Local lircd");
    EXPECT_STREQ(driver.GetOptionName(1), "Network");
    EXPECT_STREQ(driver.GetOptionName(2), "Unknown!");
    // Nothing saved: the local socket where there is one.
    EXPECT_EQ(driver.GetOption(),
              platform::StreamSocket::HasLocalSockets() ? lirc::kOptionLocal : lirc::kOptionNetwork);
    GV_SetIntA(lirc::kSection, lirc::kOptionKey, 1);
    EXPECT_EQ(driver.GetOption(), 1u);
    EXPECT_FALSE(driver.IsInitialised());
}

TEST(LircEndpoint, TheVariableWinsOverTheSettingWhichWinsOverTheDefault) {
    TempSettings settings;
    ScopedEnv noSocket(lirc::kSocketVariable, nullptr);
    ScopedEnv noAddress(lirc::kAddressVariable, nullptr);
    lirc::Endpoint endpoint;
    std::string problem;
    ASSERT_TRUE(lirc::ResolveEndpoint(lirc::kOptionLocal, &endpoint, &problem));
    EXPECT_TRUE(endpoint.local);
    EXPECT_EQ(endpoint.path, "/var/run/lirc/lircd");
    ASSERT_TRUE(lirc::ResolveEndpoint(lirc::kOptionNetwork, &endpoint, &problem));
    EXPECT_FALSE(endpoint.local);
    EXPECT_EQ(endpoint.host, "localhost");
    EXPECT_EQ(endpoint.port, 8765);

    const std::string socketSaved = "/run/lirc/other", addressSaved = "mediabox:9000";
    GV_SetTStringA(lirc::kSection, lirc::kSocketKey, &socketSaved);
    GV_SetTStringA(lirc::kSection, lirc::kAddressKey, &addressSaved);
    ASSERT_TRUE(lirc::ResolveEndpoint(lirc::kOptionLocal, &endpoint, &problem));
    EXPECT_EQ(endpoint.path, socketSaved);
    ASSERT_TRUE(lirc::ResolveEndpoint(lirc::kOptionNetwork, &endpoint, &problem));
    EXPECT_EQ(endpoint.host, "mediabox");
    EXPECT_EQ(endpoint.port, 9000);
    EXPECT_EQ(endpoint.text, addressSaved);

    ScopedEnv socket(lirc::kSocketVariable, "/tmp/lircd.sock");
    ScopedEnv address(lirc::kAddressVariable, "[::1]:8766");
    ASSERT_TRUE(lirc::ResolveEndpoint(lirc::kOptionLocal, &endpoint, &problem));
    EXPECT_EQ(endpoint.path, "/tmp/lircd.sock");
    ASSERT_TRUE(lirc::ResolveEndpoint(lirc::kOptionNetwork, &endpoint, &problem));
    EXPECT_EQ(endpoint.host, "::1");
    EXPECT_EQ(endpoint.port, 8766);
    // An empty variable counts as not set.
    ScopedEnv empty(lirc::kAddressVariable, "");
    ASSERT_TRUE(lirc::ResolveEndpoint(lirc::kOptionNetwork, &endpoint, &problem));
    EXPECT_EQ(endpoint.host, "mediabox");
}

TEST(LircEndpoint, AnEmptySavedEndpointMeansTheDefault) {
    TempSettings settings;
    ScopedEnv noSocket(lirc::kSocketVariable, nullptr);
    ScopedEnv noAddress(lirc::kAddressVariable, nullptr);
    WriteFile(settings.Path(),
              std::string("[") + lirc::kSection + "]\n" + lirc::kSocketKey + "=\n" + lirc::kAddressKey + "=\n");
    lirc::Endpoint endpoint;
    std::string problem;
    ASSERT_TRUE(lirc::ResolveEndpoint(lirc::kOptionLocal, &endpoint, &problem));
    EXPECT_EQ(endpoint.path, lirc::kDefaultSocket);
    EXPECT_EQ(endpoint.text, lirc::kDefaultSocket);
    ASSERT_TRUE(lirc::ResolveEndpoint(lirc::kOptionNetwork, &endpoint, &problem)) << problem;
    EXPECT_EQ(endpoint.host, "localhost");
    EXPECT_EQ(endpoint.port, lirc::kDefaultPort);
    EXPECT_EQ(endpoint.text, lirc::kDefaultAddress);
}

// Through the receiver, as a host makes one and changes its driver: with the network option
// saved and a resolver that never answers, creating it, SetDriver, SetDriverOption and the last
// Release all return, none of them looking the name up on the host's thread.
TEST(LircNetworkLookup, NoHostCallWaitsForTheResolver) {
    TempSettings settings;
    const auto listener = StreamListener::Tcp();
    ASSERT_NE(listener, nullptr);
    ScopedEnv address(lirc::kAddressVariable, "127.0.0.1:" + std::to_string(listener->Port()));
    const std::string ident = driver_settings::kLircIdent;
    ASSERT_TRUE(GV_SetTStringA(driver_settings::kSection, driver_settings::kDriverKey, &ident));
    GV_SetIntA(lirc::kSection, lirc::kOptionKey, static_cast<int32_t>(lirc::kOptionNetwork));
    const auto status = [](IReceiver* r) {
        BSTR b = nullptr;
        EXPECT_EQ(r->GetDriverStatus(&b), S_OK);
        std::string text = platform::WideToNarrow(b);
        SysFreeString(b);
        return text;
    };
    SilentResolver resolver;
    tovarra::ComPtr<receiver::CReceiver> receiver;
    ASSERT_TRUE(ReturnsWithoutTheResolver(resolver, [&] {
        receiver = tovarra::ComPtr<receiver::CReceiver>(new receiver::CReceiver(com_server::MakeStandardDrivers));
    }));
    ASSERT_TRUE(resolver.WaitForLookups(1));
    EXPECT_EQ(status(receiver.Get()), Text(IDS_LIRC_CONNECTING));
    EXPECT_EQ(receiver->InitOK(), S_FALSE);
    ULONG current = 99;
    ASSERT_EQ(receiver->GetDriver(&current), S_OK);
    HRESULT hr = E_FAIL;
    ASSERT_TRUE(ReturnsWithoutTheResolver(resolver, [&] { hr = receiver->SetDriver(0); }));
    EXPECT_EQ(hr, S_OK);
    ASSERT_TRUE(ReturnsWithoutTheResolver(resolver, [&] { hr = receiver->SetDriver(current); }));
    EXPECT_EQ(hr, S_OK);
    ASSERT_TRUE(resolver.WaitForLookups(2));
    ASSERT_TRUE(ReturnsWithoutTheResolver(resolver, [&] { hr = receiver->SetDriverOption(lirc::kOptionNetwork); }));
    EXPECT_EQ(hr, S_OK);
    ASSERT_TRUE(resolver.WaitForLookups(3));
    EXPECT_EQ(status(receiver.Get()), Text(IDS_LIRC_CONNECTING));
    EXPECT_EQ(receiver->InitOK(), S_FALSE);
    ASSERT_TRUE(ReturnsWithoutTheResolver(resolver, [&] { receiver.Reset(); }));
}

TEST(LircEndpoint, Addresses) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"localhost:8765", true, "localhost", 8765},
        {"mediabox", true, "mediabox", 8765},
        {"192.168.1.20:1", true, "192.168.1.20", 1},
        {"h:65535", true, "h", 65535},
        {"[::1]:9000", true, "::1", 9000},
        {"[fe80::1]", true, "fe80::1", 8765},
        {"::1", true, "::1", 8765},
        {"h:0", false, "", 0},
        {"h:65536", false, "", 0},
        {"h:", false, "", 0},
        {"h:12x", false, "", 0},
        {"h:+1", false, "", 0},
        {":8765", false, "", 0},
        {"", false, "", 0},
        {"[::1", false, "", 0},
        {"[::1]x", false, "", 0},
        {"[::1]:", false, "", 0},
        {"[]:1", false, "", 0},
        {"media box:1", false, "", 0},
        // A host is handed on as C text to the name lookup: a control character or a NUL in it
        // would name another host, and brackets belong to no host.
        {"192.1\0268.1.20:8765", false, "", 0},
        {"media\tbox", false, "", 0},
        {"mediabox\x7F:1", false, "", 0},
        {"[[::1]:1", false, "", 0},
        {"[::1]]", false, "", 0},
        {"fe80::1]:8765", false, "", 0},
        {"fe80::[1]", false, "", 0},
        {"[fe80::1%eth0]:8765", true, "fe80::1%eth0", 8765},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string host = "unchanged";
        uint16_t port = 1234;
        ASSERT_EQ(lirc::ParseAddress(c.text, &host, &port), c.ok);
        if (!c.ok) {
            EXPECT_EQ(host, "unchanged");
            continue;
        }
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}
