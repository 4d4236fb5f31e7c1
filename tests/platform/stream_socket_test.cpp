// Stream sockets against a listener the test plays the server with, over TCP on the loopback
// and (on POSIX) a Unix socket: data in order, wake-up, time-out, the peer going away, a long
// stream, and connections that cannot be made.
#include "platform/stream_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/joining_thread.h"
#include "tests/support/silent_resolver.h"
#include "tests/support/stream_listener.h"
#include "tests/support/temp_env.h"

namespace {

using platform::SocketRead;
using platform::SocketWakeEvent;
using platform::StreamSocket;

enum class Transport { Tcp, Local };

void PrintTo(Transport t, std::ostream* os) { *os << (t == Transport::Tcp ? "Tcp" : "Local"); }

std::string NameOf(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::Tcp ? "Tcp" : "Local";
}

std::vector<Transport> Transports() {
#ifdef TOVARRA_TEST_LOCAL_SOCKETS
    return {Transport::Tcp, Transport::Local};
#else
    return {Transport::Tcp};
#endif
}

constexpr uint32_t kConnectMs = 5000;

// A listener of the transport and a socket connected to it, accepted on the listener's side.
class StreamSocketTest : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        m_listener = GetParam() == Transport::Tcp ? StreamListener::Tcp() : StreamListener::Local(m_dir.File("s"));
        ASSERT_NE(m_listener, nullptr);
        std::string reason;
        m_socket = GetParam() == Transport::Tcp
                       ? StreamSocket::ConnectTcp("127.0.0.1", m_listener->Port(), kConnectMs, &reason)
                       : StreamSocket::ConnectLocal(m_dir.File("s"), &reason);
        ASSERT_NE(m_socket, nullptr) << reason;
        EXPECT_EQ(reason, "");
        ASSERT_TRUE(m_listener->Accept());
        ASSERT_TRUE(m_wake.Ok());
    }

    // Reads until `size` bytes have come or a read gives something other than data.
    std::string ReadAtLeast(size_t size, SocketRead* last) {
        std::string got;
        uint8_t buffer[4096];
        while (got.size() < size) {
            size_t n = 0;
            *last = m_socket->Read(buffer, sizeof buffer, &n, platform::kWaitForever, m_wake);
            if (*last != SocketRead::Data) break;
            got.append(reinterpret_cast<const char*>(buffer), n);
        }
        return got;
    }

    TempDir m_dir;
    std::unique_ptr<StreamListener> m_listener;
    std::unique_ptr<StreamSocket> m_socket;
    SocketWakeEvent m_wake;
};

TEST_P(StreamSocketTest, LinesArriveInOrderAndWritesReachThePeer) {
    const std::string lines[] = {"BEGIN\n", "ffff123456789abc 00 KEY_PLAY remote\n", "END\n"};
    std::string sent;
    for (const std::string& line : lines) {
        ASSERT_TRUE(m_listener->Send(line));
        sent += line;
    }
    SocketRead last = SocketRead::Data;
    EXPECT_EQ(ReadAtLeast(sent.size(), &last), sent);
    EXPECT_EQ(last, SocketRead::Data);

    ASSERT_TRUE(m_socket->Write("VERSION\n", 8));
    std::string received;
    while (received.size() < 8) {
        const std::string part = m_listener->Receive(8 - received.size());
        ASSERT_FALSE(part.empty());
        received += part;
    }
    EXPECT_EQ(received, "VERSION\n");
}

TEST_P(StreamSocketTest, WakeUpFromAnotherThreadEndsAWaitingRead) {
    // Signalled while the read waits without time-out: if the wake-up did not end it, the test
    // would hang (and CTest's time-out report it).
    JoiningThread signaller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_wake.Signal();
    });
    uint8_t buffer[16];
    size_t got = 1;
    EXPECT_EQ(m_socket->Read(buffer, sizeof buffer, &got, platform::kWaitForever, m_wake), SocketRead::WokenUp);
    EXPECT_EQ(got, 0u);
    signaller.Join();

    // The wake-up was taken; the socket reads on, and a wake-up goes before waiting data.
    ASSERT_TRUE(m_listener->Send("x\n"));
    m_wake.Signal();
    EXPECT_EQ(m_socket->Read(buffer, sizeof buffer, &got, platform::kWaitForever, m_wake), SocketRead::WokenUp);
    SocketRead last = SocketRead::Data;
    EXPECT_EQ(ReadAtLeast(2, &last), "x\n");
}

TEST_P(StreamSocketTest, NothingArrivingTimesOut) {
    uint8_t buffer[16];
    size_t got = 1;
    EXPECT_EQ(m_socket->Read(buffer, sizeof buffer, &got, 20, m_wake), SocketRead::TimedOut);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(m_socket->Read(buffer, sizeof buffer, &got, 0, m_wake), SocketRead::TimedOut);
}

TEST_P(StreamSocketTest, PeerGoingAwayGivesWhatItSentThenClosed) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly");
        if (reset) {
            // A reset with data unread may discard that data: this connection sends none.
            std::string reason;
            m_socket = GetParam() == Transport::Tcp
                           ? StreamSocket::ConnectTcp("127.0.0.1", m_listener->Port(), kConnectMs, &reason)
                           : StreamSocket::ConnectLocal(m_dir.File("s"), &reason);
            ASSERT_NE(m_socket, nullptr) << reason;
            ASSERT_TRUE(m_listener->Accept());
        } else {
            ASSERT_TRUE(m_listener->Send("bye\n"));
        }
        m_listener->Hangup(reset);
        SocketRead last = SocketRead::Data;
        EXPECT_EQ(ReadAtLeast(reset ? 1 : 5, &last), reset ? "" : "bye\n");
        EXPECT_EQ(last, SocketRead::Closed);
    }
}

TEST_P(StreamSocketTest, LongStreamIsReadWhole) {
    std::string stream;
    for (int i = 0; stream.size() < 4 * 1024 * 1024; ++i)
        stream += std::to_string(i) + " 00 KEY_" + std::to_string(i % 97) + "\n";
    // The sender blocks once the socket buffers are full, until the reader below takes more.
    bool sent = false;
    JoiningThread sender([&] { sent = m_listener->Send(stream); }, [this] { m_listener->Hangup(true); });
    SocketRead last = SocketRead::Data;
    const std::string got = ReadAtLeast(stream.size(), &last);
    sender.Join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(last, SocketRead::Data);
    EXPECT_EQ(got.size(), stream.size());
    EXPECT_TRUE(got == stream);
}

INSTANTIATE_TEST_SUITE_P(Transports, StreamSocketTest, ::testing::ValuesIn(Transports()), NameOf);

// Connections that cannot be made fail with a short reason for a status text.
struct Unreachable {
    const char* name;
    Transport transport;
    const char* host;     // a host name; or, for a local socket, the file in the test's directory
    bool listenedBefore;  // something listened there once, and stopped
    const char* reason;
};

// The test list shows a case by its name, not as the bytes of its pointers.
void PrintTo(const Unreachable& c, std::ostream* os) { *os << c.name; }

class StreamSocketConnectTest : public ::testing::TestWithParam<Unreachable> {};

TEST_P(StreamSocketConnectTest, FailsWithAReason) {
    const Unreachable& c = GetParam();
    TempDir dir;
    std::unique_ptr<StreamListener> before;
    uint16_t port = 9;  // no listener in the tests' machines (discard)
    if (c.listenedBefore) {
        before = c.transport == Transport::Tcp ? StreamListener::Tcp() : StreamListener::Local(dir.File(c.host));
        ASSERT_NE(before, nullptr);
        port = before->Port();
        before->StopListening();
    }
    std::string reason;
    const auto socket = c.transport == Transport::Tcp ? StreamSocket::ConnectTcp(c.host, port, kConnectMs, &reason)
                                                      : StreamSocket::ConnectLocal(dir.File(c.host), &reason);
    EXPECT_EQ(socket, nullptr);
    EXPECT_EQ(reason, c.reason);
}

std::vector<Unreachable> UnreachableCases() {
    std::vector<Unreachable> cases = {
        {"ClosedPort", Transport::Tcp, "127.0.0.1", true, "connection refused"},
        {"ClosedPortByName", Transport::Tcp, "localhost", true, "connection refused"},
        {"UnknownHost", Transport::Tcp, "no-such-host.invalid", false, "host not found"},
    };
#ifdef TOVARRA_TEST_LOCAL_SOCKETS
    cases.push_back({"NoSuchPath", Transport::Local, "missing", false, "no such file"});
    cases.push_back({"SocketNobodyListensOn", Transport::Local, "stale", true, "connection refused"});
    cases.push_back({"NotASocket", Transport::Local, ".", false, "connection refused"});
#else
    cases.push_back({"NoLocalSockets", Transport::Local, "missing", false, "not supported on Windows"});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamSocketConnectTest, ::testing::ValuesIn(UnreachableCases()),
                         [](const ::testing::TestParamInfo<Unreachable>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

TEST(StreamSocketConnect, AWakeUpEndsAConnectionAttemptThatGetsNoAnswer) {
    // A listener whose queue is full and which accepts nobody leaves further attempts unanswered.
    const auto listener = StreamListener::Tcp();
    ASSERT_NE(listener, nullptr);
    std::vector<std::unique_ptr<StreamSocket>> queued;
    std::string reason;
    for (int i = 0; i < 64 && reason != "timed out"; ++i) {
        auto socket = StreamSocket::ConnectTcp("127.0.0.1", listener->Port(), 200, &reason);
        if (socket != nullptr) queued.push_back(std::move(socket));
    }
    if (reason != "timed out") GTEST_SKIP() << "this system answers every connection attempt";
    SocketWakeEvent wake;
    ASSERT_TRUE(wake.Ok());
    std::unique_ptr<StreamSocket> socket;
    JoiningThread attempt(
        [&] {
            socket = StreamSocket::ConnectTcp("127.0.0.1", listener->Port(), platform::kWaitForever, &reason, &wake);
        },
        [&] { wake.Signal(); });
    wake.Signal();   // before or while it waits: either way the attempt ends
    attempt.Join();  // without the wake-up, it would wait on for the system's own limit
    EXPECT_EQ(socket, nullptr);
    EXPECT_EQ(reason, "stopped");
    EXPECT_FALSE(wake.Wait(0));  // the wake-up was taken
}

TEST(StreamSocketConnect, AWakeUpEndsTheWaitForANameLookupThatIsNotAnswered) {
    const auto listener = StreamListener::Tcp();
    ASSERT_NE(listener, nullptr);
    SilentResolver resolver;
    SocketWakeEvent wake;
    ASSERT_TRUE(wake.Ok());
    std::unique_ptr<StreamSocket> socket;
    std::string reason;
    JoiningThread attempt(
        [&] { socket = StreamSocket::ConnectTcp("127.0.0.1", listener->Port(), kConnectMs, &reason, &wake); },
        [&] { wake.Signal(); });
    ASSERT_TRUE(resolver.WaitForLookups(1));
    wake.Signal();
    attempt.Join();  // the resolver still has not answered
    EXPECT_EQ(socket, nullptr);
    EXPECT_EQ(reason, "stopped");
    EXPECT_FALSE(wake.Wait(0));  // the wake-up was taken
    // A lookup waited for gets its answer when it comes, and connects.
    JoiningThread waited(
        [&] { socket = StreamSocket::ConnectTcp("127.0.0.1", listener->Port(), kConnectMs, &reason, &wake); },
        [&] { resolver.Answer(); });
    ASSERT_TRUE(resolver.WaitForLookups(2));
    resolver.Answer();
    waited.Join();
    EXPECT_NE(socket, nullptr) << reason;
}

TEST(StreamSocketConnect, LookupsLeftUnansweredAreBoundedAndTheNextFailsAtOnce) {
    const auto listener = StreamListener::Tcp();
    ASSERT_NE(listener, nullptr);
    SilentResolver resolver;
    std::string reason;
    for (int left = 1; left <= StreamSocket::kMaxUnansweredLookups; ++left) {
        SocketWakeEvent wake;
        JoiningThread attempt(
            [&] { StreamSocket::ConnectTcp("127.0.0.1", listener->Port(), kConnectMs, &reason, &wake); },
            [&] { wake.Signal(); });
        ASSERT_TRUE(resolver.WaitForLookups(left));
        wake.Signal();
        attempt.Join();
        ASSERT_EQ(reason, "stopped");
    }
    // Not looked up at all, so it cannot wait for the resolver.
    EXPECT_EQ(StreamSocket::ConnectTcp("127.0.0.1", listener->Port(), kConnectMs, &reason), nullptr);
    EXPECT_EQ(reason, "too many host lookups unanswered");
    EXPECT_EQ(resolver.Lookups(), StreamSocket::kMaxUnansweredLookups);
    // Once the resolver answers those, lookups are made again.
    resolver.Answer();
    std::unique_ptr<StreamSocket> socket;
    for (int tries = 0; tries < 10000 && socket == nullptr; ++tries) {
        socket = StreamSocket::ConnectTcp("127.0.0.1", listener->Port(), kConnectMs, &reason);
        if (socket == nullptr && reason != "too many host lookups unanswered") break;
        if (socket == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NE(socket, nullptr) << reason;
}
