// The simulated IRMan device seen from the host's side of its pty.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/joining_thread.h"
#include "tests/tools/pty_client.h"
#include "tools/irman_sim/irman_sim.h"

using irmansim::Device;
using irmansim::Handshake;
using irmansim::LateAnswer;
using irmansim::Options;
using simtest::Bytes;
using simtest::OpenClient;
using simtest::ReadFor;
using simtest::ReadUntil;
using simtest::ScopedFd;
using simtest::WriteAll;

namespace {

constexpr int kWaitMs = 3000;  // only reached when something is broken
// Must not occur in the bytes expected before it, since ReadUntil stops at the first match. The
// answers drained here are made of the letters O, K and N only.
constexpr uint8_t kMarker = 0xEE;

// A failed open is reported here but still returns null, so callers assert the pointer before they
// use it.
std::unique_ptr<Device> OpenDevice(Options options = {}) {
    std::string error;
    auto device = Device::OpenPty(options, &error);
    EXPECT_TRUE(device) << error;
    return device;
}

// Owns the descriptor for one scope. Tests declare it after the device, so the client's end closes
// before the device is destroyed.
struct Client {
    explicit Client(const std::string& path, bool raw = true) : fd(OpenClient(path, raw)) {}
    ~Client() {
        if (fd >= 0) close(fd);
    }
    int fd;
};

// Everything the device sent before the marker that the test has it send afterwards.
std::vector<uint8_t> DrainWithMarker(Device& device, int fd) {
    // The marker travels on the same stream as the answers, so whatever the device wrote earlier
    // has to come out ahead of it.
    EXPECT_TRUE(device.SendBytes(&kMarker, 1));
    bool found = false;
    auto got = ReadUntil(fd, kMarker, kWaitMs, &found);
    EXPECT_TRUE(found);
    return got;
}

struct AnswerCase {
    const char* name;
    Handshake handshake;
    const char* answer;
};

// googletest finds this by argument-dependent lookup and uses it to show the parameter in failure
// messages.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name << " answers \"" << c.answer << '"'; }

class HandshakeAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(HandshakeAnswer, IThenRGetsTheConfiguredAnswerAndNothingElse) {
    auto device = OpenDevice({GetParam().handshake, 300});
    ASSERT_TRUE(device);
    Client client(device->DevicePath());
    ASSERT_GE(client.fd, 0);

    ASSERT_TRUE(WriteAll(client.fd, "I", 1));
    ASSERT_TRUE(WriteAll(client.fd, "R", 1));
    // With NoAnswer no byte ever arrives, so the count is the only sign that the pair was
    // recognised.
    ASSERT_TRUE(device->WaitForHandshake(kWaitMs));
    EXPECT_EQ(device->HandshakeCount(), 1);
    // Nothing is echoed back and the answer is exactly as configured.
    EXPECT_EQ(DrainWithMarker(*device, client.fd), Bytes(GetParam().answer));
}

INSTANTIATE_TEST_SUITE_P(Answers, HandshakeAnswer,
                         ::testing::Values(AnswerCase{"Ok", Handshake::Ok, "OK"},
                                           AnswerCase{"NoAnswer", Handshake::NoAnswer, ""},
                                           AnswerCase{"WrongAnswer", Handshake::WrongAnswer, "NO"},
                                           AnswerCase{"OneByte", Handshake::OneByte, "O"}),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(IRManSimDevice, LateAnswerComesAfterTheDelay) {
    const uint32_t lateMs = 60;
    auto device = OpenDevice({Handshake::Late, lateMs});
    ASSERT_TRUE(device);
    Client client(device->DevicePath());
    ASSERT_GE(client.fd, 0);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteAll(client.fd, "IR", 2));
    ASSERT_TRUE(device->WaitForHandshake(kWaitMs));
    EXPECT_TRUE(ReadFor(client.fd, 2, 10).empty());  // not yet
    EXPECT_EQ(ReadFor(client.fd, 2, kWaitMs), Bytes("OK"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(lateMs));
}

// What a device's late-answer listener reported, in order, waited for as it comes.
class LateAnswerReports {
public:
    using Report = std::pair<int, LateAnswer>;  // the handshake answered, what became of its answer
    void Heard(int handshake, LateAnswer what) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.push_back({handshake, what});
        }
        m_changed.notify_all();
    }
    // The reports once `count` came (what came, when they do not).
    std::vector<Report> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_reports.size() >= count; });
        return m_reports;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
};

// How the host gives up waiting for "OK" before it tries again with I and R.
enum class GiveUp { Reopens, Purges, Nothing };

struct GiveUpCase {
    const char* name;
    GiveUp giveUp;
    LateAnswer reason;
};

void PrintTo(const GiveUpCase& c, std::ostream* os) { *os << c.name; }

class LateAnswerWhenTheHostGivesUp : public ::testing::TestWithParam<GiveUpCase> {};

TEST_P(LateAnswerWhenTheHostGivesUp, IsDroppedSoTheNextHandshakeGetsOnlyItsOwn) {
    LateAnswerReports reports;  // before the device, whose serving thread reports to it
    auto device = OpenDevice({Handshake::Late, 1000});
    ASSERT_TRUE(device);
    device->SetLateAnswerListener([&](int handshake, LateAnswer what) { reports.Heard(handshake, what); });
    auto client = std::make_unique<Client>(device->DevicePath());
    ASSERT_GE(client->fd, 0);

    ASSERT_TRUE(WriteAll(client->fd, "IR", 2));
    ASSERT_TRUE(device->WaitForHandshake(kWaitMs));
    if (GetParam().giveUp == GiveUp::Reopens) {
        client.reset();
        client = std::make_unique<Client>(device->DevicePath());
        ASSERT_GE(client->fd, 0);
    }
    if (GetParam().giveUp == GiveUp::Purges) {
        ASSERT_EQ(tcflush(client->fd, TCIOFLUSH), 0);
    }
    ASSERT_TRUE(WriteAll(client->fd, "IR", 2));
    // The second answer comes due after the first would have: once it went, the first had gone.
    const std::vector<LateAnswerReports::Report> expected = {{1, GetParam().reason}, {2, LateAnswer::Sent}};
    EXPECT_EQ(reports.WaitFor(2), expected);
    EXPECT_EQ(DrainWithMarker(*device, client->fd), Bytes("OK"));
    EXPECT_EQ(device->HandshakeCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, LateAnswerWhenTheHostGivesUp,
    ::testing::Values(GiveUpCase{"ClosesAndReopensThePort", GiveUp::Reopens, LateAnswer::HostClosed},
                      GiveUpCase{"DiscardsItsInput", GiveUp::Purges, LateAnswer::InputFlushed},
                      GiveUpCase{"SendsAnotherHandshake", GiveUp::Nothing, LateAnswer::NextHandshake}),
    [](const ::testing::TestParamInfo<GiveUpCase>& info) { return std::string(info.param.name); });

TEST(IRManSimDevice, OnlyIDirectlyFollowedByRIsAHandshake) {
    // What the listener writes, declared before the device: its serving thread may still call the
    // listener until the device is gone (a handshake under way when an ASSERT ends the test).
    int heard = 0;
    Handshake heardAnswer = Handshake::Ok;
    auto device = OpenDevice();
    ASSERT_TRUE(device);
    Client client(device->DevicePath());
    ASSERT_GE(client.fd, 0);
    device->SetHandshakeListener([&](int count, Handshake answer) {
        heard = count;
        heardAnswer = answer;
    });

    ASSERT_TRUE(WriteAll(client.fd, "RxIyRiR\rI", 9));  // none of these is I then R
    EXPECT_EQ(DrainWithMarker(*device, client.fd), Bytes(""));
    EXPECT_EQ(device->HandshakeCount(), 0);

    ASSERT_TRUE(WriteAll(client.fd, "R", 1));  // completes the trailing I of the last write
    ASSERT_TRUE(device->WaitForHandshake(kWaitMs));
    EXPECT_EQ(DrainWithMarker(*device, client.fd), Bytes("OK"));

    device->SetOptions({Handshake::WrongAnswer, 0});
    ASSERT_TRUE(WriteAll(client.fd, "IIR", 3));
    ASSERT_TRUE(device->WaitForHandshakes(2, kWaitMs));
    EXPECT_EQ(DrainWithMarker(*device, client.fd), Bytes("NO"));
    EXPECT_EQ(device->HandshakeCount(), 2);
    EXPECT_EQ(heard, 2);  // the listener ran before the count could be waited for
    EXPECT_EQ(heardAnswer, Handshake::WrongAnswer);
}

TEST(IRManSimDevice, PortIsRawBeforeTheClientConfiguresItAndCodesArriveIntact) {
    auto device = OpenDevice();
    ASSERT_TRUE(device);
    Client client(device->DevicePath(), /*raw=*/false);  // as found, before any set-up
    ASSERT_GE(client.fd, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(client.fd, &tio), 0);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);

    // Line ends, flow-control, interrupt and end-of-file characters and NUL pass unchanged.
    const uint8_t codes[][6] = {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
                                {0x0A, 0x0D, 0x11, 0x13, 0x00, 0x03},
                                {0x04, 0x1A, 0x7F, 0xFF, 0x0D, 0x0A},
                                {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
    std::vector<uint8_t> expected;
    for (const auto& code : codes) {
        ASSERT_TRUE(device->SendCode(code));
        expected.insert(expected.end(), code, code + 6);
    }
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(device->SendBytes(all.data(), all.size()));
    expected.insert(expected.end(), all.begin(), all.end());
    // A code written straight to the device's descriptor arrives the same way.
    ASSERT_GE(device->Descriptor(), 0);
    ASSERT_TRUE(WriteAll(device->Descriptor(), codes[1], 6));
    expected.insert(expected.end(), codes[1], codes[1] + 6);
    EXPECT_EQ(ReadFor(client.fd, expected.size(), kWaitMs), expected);

    // The host's bytes are not echoed back to it either.
    ASSERT_TRUE(WriteAll(client.fd, all.data(), all.size()));
    ASSERT_TRUE(WriteAll(client.fd, "IR", 2));
    ASSERT_TRUE(device->WaitForHandshake(kWaitMs));
    EXPECT_EQ(DrainWithMarker(*device, client.fd), Bytes("OK"));
}

TEST(IRManSimDevice, ServesAgainAfterTheClientClosedAndReopenedThePort) {
    auto device = OpenDevice();
    ASSERT_TRUE(device);
    for (int round = 1; round <= 3; ++round) {
        Client client(device->DevicePath());
        ASSERT_GE(client.fd, 0) << "round " << round;
        ASSERT_TRUE(WriteAll(client.fd, "IR", 2));
        ASSERT_TRUE(device->WaitForHandshakes(round, kWaitMs));
        EXPECT_EQ(DrainWithMarker(*device, client.fd), Bytes("OK"));
    }
}

TEST(IRManSimDevice, HangUpReachesTheClient) {
    auto device = OpenDevice();
    ASSERT_TRUE(device);
    const std::string path = device->DevicePath();
    Client client(path);
    ASSERT_GE(client.fd, 0);
    EXPECT_FALSE(device->IsHungUp());

    device->HangUp();
    EXPECT_TRUE(device->IsHungUp());
    pollfd pfd{client.fd, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, kWaitMs), 1);
    uint8_t byte = 0;
    const ssize_t n = read(client.fd, &byte, 1);
    const bool hungUp = (pfd.revents & POLLHUP) != 0 || n == 0 || (n < 0 && errno == EIO);
    EXPECT_TRUE(hungUp) << "revents " << pfd.revents << " read " << n;

    const uint8_t code[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(device->SendCode(code));
    EXPECT_EQ(device->Descriptor(), -1);
    EXPECT_FALSE(device->WaitForHandshake(0));
    device->HangUp();  // twice is harmless
}

TEST(IRManSimDevice, SenderBlockedOnAFullBufferIsReleasedByHangUp) {
    auto device = OpenDevice();
    ASSERT_TRUE(device);
    Client client(device->DevicePath());
    ASSERT_GE(client.fd, 0);
    std::atomic<int> result{-1};
    std::thread sender([&] {
        std::vector<uint8_t> lots(4 << 20, 0x55);  // far more than the pty holds
        result = device->SendBytes(lots.data(), lots.size()) ? 1 : 0;
    });
    pollfd pfd{client.fd, POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, kWaitMs), 1);  // the sender has started
    device->HangUp();
    sender.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(IRManSimDevice, ConcurrentSendersNeverInterleaveACode) {
    auto device = OpenDevice();
    ASSERT_TRUE(device);
    Client client(device->DevicePath());
    ASSERT_GE(client.fd, 0);
    constexpr int kThreads = 4;
    constexpr int kCodes = 200;
    // Joined when the test ends, after a hang-up that releases a sender blocked on a full
    // buffer: one is when an ASSERT ended the test before everything was read. Destroyed before
    // the device they use.
    std::vector<JoiningThread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back(
            [&device, t] {
                for (int i = 0; i < kCodes; ++i) {
                    const uint8_t v = static_cast<uint8_t>(0x10 * (t + 1));
                    const uint8_t code[6] = {v, v, v, v, v, static_cast<uint8_t>(i)};
                    device->SendCode(code);
                }
            },
            [&device] { device->HangUp(); });
    }
    // Meanwhile handshakes are answered on the serving thread.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(WriteAll(client.fd, "IR", 2));
    const auto got = ReadFor(client.fd, kThreads * kCodes * 6 + 20 * 2, kWaitMs * 3);
    ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kCodes * 6 + 20 * 2));
    std::vector<int> next(kThreads, 0);
    size_t i = 0;
    while (i < got.size()) {
        if (got[i] == 'O') {
            ASSERT_EQ(got[i + 1], 'K') << "at " << i;
            i += 2;
            continue;
        }
        const int t = got[i] / 0x10 - 1;
        ASSERT_TRUE(t >= 0 && t < kThreads) << "at " << i;
        for (int k = 1; k < 5; ++k) ASSERT_EQ(got[i + k], got[i]) << "at " << i;
        EXPECT_EQ(got[i + 5], next[t]++);  // each sender's codes in its own order
        i += 6;
    }
    EXPECT_TRUE(device->WaitForHandshakes(20, kWaitMs));  // counted just after each answer
    EXPECT_EQ(device->HandshakeCount(), 20);
}

TEST(IRManSimDevice, AttachServesAnExistingTty) {
    // The test plays the host on a pty master and attaches the device to the slave.
    ScopedFd masterFd(posix_openpt(O_RDWR | O_NOCTTY));
    const int master = masterFd.Get();
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    char name[128];
    ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    std::string error;
    auto device = Device::Attach(name, {}, &error);
    ASSERT_TRUE(device) << error;
    EXPECT_EQ(device->DevicePath(), name);
    ASSERT_TRUE(WriteAll(master, "IR", 2));
    ASSERT_TRUE(device->WaitForHandshake(kWaitMs));
    EXPECT_EQ(ReadFor(master, 2, kWaitMs), Bytes("OK"));
    const uint8_t code[6] = {0x0D, 0x0A, 0x11, 0x13, 0x00, 0x7F};
    ASSERT_TRUE(device->SendCode(code));
    EXPECT_EQ(ReadFor(master, 6, kWaitMs), std::vector<uint8_t>(code, code + 6));

    // The line going away under the device stops it instead of leaving it spinning.
    masterFd.Close();
    device->WaitForHandshakes(99, kWaitMs);  // ends early when the device stops
    EXPECT_TRUE(device->IsHungUp());
}

TEST(IRManSimDevice, AttachRefusesWhatIsNotATty) {
    std::string error;
    EXPECT_FALSE(Device::Attach("/dev/null", {}, &error));
    EXPECT_NE(error.find("/dev/null"), std::string::npos) << error;
    EXPECT_NE(error.find("not a terminal"), std::string::npos) << error;
    EXPECT_FALSE(Device::Attach("/nonexistent/tty", {}, &error));
    EXPECT_NE(error.find("/nonexistent/tty"), std::string::npos) << error;
}

TEST(IRManSimDevice, CodeBytesAreLowHalfLittleEndianThenHighHalf) {
    uint8_t bytes[6];
    irmansim::CodeBytes(0x04030201, 0x0605, bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    irmansim::CodeBytes(0x78563412, 0xFFFFBC9A, bytes);  // bits above 47 cannot be sent
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
}

}  // namespace
