// The LIRC driver end to end through a real lircd: the simulated IRMan device on a pty, lircd
// reading it with its irman plugin (through the pty modem shim), and the driver on lircd's socket.
// lircd runs in the test's own directory with its own socket, pid file and log; no system lircd is
// needed or touched. Skipped where lircd or its irman plugin is not installed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <glob.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/driver_settings.h"
#include "drivers/lirc/lirc_driver.h"
#include "drivers/lirc/lirc_endpoint.h"
#include "drivers/lirc/lirc_protocol.h"
#include "hostlibs/gorvik/gorvik.h"
#include "module/standard_drivers.h"
#include "platform/stream_socket.h"
#include "receiver/receiver.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_env.h"
#include "tools/irman_sim/irman_sim.h"
#include "tovarra/com_object.h"
#include "tovarra/com_ptr.h"

#ifndef TOVARRA_PTY_MODEM_SHIM
#define TOVARRA_PTY_MODEM_SHIM ""
#endif

namespace {

using std::chrono::milliseconds;
using tovarra::ComPtr;

// Every wait on lircd is bounded by this; none is ever asserted on its length.
constexpr milliseconds kPatience{10000};
constexpr uint32_t kPatienceMs = 10000;
// Reconnecting takes the driver's back-off (1 s, then 2 s, ...) on top of lircd's own start.
constexpr milliseconds kReconnectPatience{30000};

// Codes of the remote in irman_remote.conf: the six bytes the device sends, and the 64-bit code
// lircd reports for them (0xFFFF, then the bytes in order).
struct Button {
    const char* name;
    uint8_t bytes[6];
    uint64_t code;
};
constexpr Button kPlay{"KEY_PLAY", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, 0xFFFF123456789ABCull};
constexpr Button kStop{"KEY_STOP", {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}, 0xFFFFA1B2C3D4E5F6ull};
constexpr Button kMute{"KEY_MUTE", {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A}, 0xFFFF0F1E2D3C4B5Aull};

const std::string kLost = "The LIRC server went away; reconnecting to";
const std::string kRunning = "Driver is connected to the LIRC server and is running";
const std::string kNoServer = "No LIRC server answers at";

// The codes handed over, in order, from whichever thread delivers them.
class CodeLog {
public:
    void Add(uint64_t code) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_codes.push_back(code);
        m_cv.notify_all();
    }
    void Add(uint32_t low, uint32_t high) { Add(static_cast<uint64_t>(high) << 32 | low); }
    // Waits until `code` has arrived `count` times in all.
    bool WaitFor(uint64_t code, size_t count = 1, milliseconds timeout = kPatience) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] {
            size_t n = 0;
            for (uint64_t c : m_codes) n += c == code ? 1 : 0;
            return n >= count;
        });
    }
    std::vector<uint64_t> Codes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_codes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<uint64_t> m_codes;
};

// The driver's owner as the driver sees it.
class RecordingSink final : public drivers::RawCodeSink {
public:
    void DispatchRawCode(uint32_t low, uint32_t high) override { codes.Add(low, high); }
    CodeLog codes;
};

// A host's raw listener on a receiver.
class RawListener final : public tovarra::ComObject<IReceiverCallback> {
public:
    explicit RawListener(CodeLog* codes) : m_codes(codes) {}
    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver*, ULONG low, ULONG high) override {
        m_codes->Add(low, high);
        return S_OK;
    }

private:
    CodeLog* m_codes;
};

// The driver's status texts, in order.
class StatusTexts final : public DriverStatusCallback {
public:
    void OnDriverStatus(const char* text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.emplace_back(text);
        m_cv.notify_all();
    }
    // Waits until a text beginning with `prefix` has been reported `count` times in all.
    bool WaitFor(const std::string& prefix, size_t count = 1, milliseconds timeout = kPatience) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] {
            size_t n = 0;
            for (const auto& t : m_texts) n += t.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
            return n >= count;
        });
    }
    std::string All() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string all;
        for (const auto& t : m_texts) all += "\n  " + t;
        return all;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_texts;
};

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The first path matching `pattern`, or empty.
std::string FirstMatch(const std::string& pattern) {
    glob_t found{};
    std::string first;
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0) first = found.gl_pathv[0];
    globfree(&found);
    return first;
}

// lircd with its irman driver on a device's pty, in a directory of its own.
class Lircd {
public:
    // Where lircd and the folder of its irman plugin are; false when either is missing.
    static bool Find(std::string* program, std::string* plugins) {
        program->clear();
        for (const char* path : {"/usr/sbin/lircd", "/usr/bin/lircd"})
            if (program->empty() && Executable(path)) *program = path;
        std::string plugin = FirstMatch("/usr/lib/*/lirc/plugins/irman.so");
        if (plugin.empty()) plugin = FirstMatch("/usr/lib/lirc/plugins/irman.so");
        *plugins = plugin.empty() ? std::string() : plugin.substr(0, plugin.rfind('/'));
        return !program->empty() && !plugins->empty();
    }

    Lircd(std::string program, std::string plugins, std::string device, std::string dir)
        : m_program(std::move(program)),
          m_plugins(std::move(plugins)),
          m_device(std::move(device)),
          m_dir(std::move(dir)) {}

    std::string Socket() const { return m_dir + "/lircd.sock"; }
    // From the next start on, lircd also takes clients over TCP on 127.0.0.1:port.
    void ListenOn(uint16_t port) { m_listen = "--listen=127.0.0.1:" + std::to_string(port); }
    std::string Log() const { return ReadFile(m_dir + "/lircd.log"); }

    // Starts lircd; the shim goes into lircd's environment alone. Where setpriv is at hand,
    // lircd also ends with this process, should the test die before its own clean-up.
    bool Start() {
        m_process = std::make_unique<ChildProcess>();
        std::vector<std::string> args = {"--nodaemon",
                                         "--immediate-init",
                                         "--options-file=/dev/null",
                                         "--driver=irman",
                                         "--device=" + m_device,
                                         "--output=" + Socket(),
                                         "--pidfile=" + m_dir + "/lircd.pid",
                                         "--logfile=" + m_dir + "/lircd.log",
                                         "--plugindir=" + m_plugins,
                                         TOVARRA_LIRC_REMOTE};
        if (!m_listen.empty()) args.insert(args.begin(), m_listen);
        std::string program = m_program;
        const std::string setpriv = "/usr/bin/setpriv";
        if (Executable(setpriv)) {
            args.insert(args.begin(), {"--pdeathsig", "KILL", "--", m_program});
            program = setpriv;
        }
        return m_process->Start(program, args, {{"LD_PRELOAD", TOVARRA_PTY_MODEM_SHIM}});
    }

    // Tells lircd to read its configuration again (SIGHUP), which it announces to every client.
    void Reload() {
        if (m_process != nullptr) m_process->Signal(SIGHUP);
    }

    // Ends lircd as a user would (SIGTERM); it is killed when it does not end in time. lircd
    // leaves its socket file behind, which the next start replaces.
    void Stop() {
        if (m_process == nullptr) return;
        m_process->Signal(SIGTERM);
        m_process->Wait(static_cast<int>(kPatience.count()));
        m_process.reset();
    }

    // Ends a lircd still running as Stop does, so that it removes its lock file of the device.
    ~Lircd() { Stop(); }

private:
    std::string m_program, m_plugins, m_device, m_dir, m_listen;
    std::unique_ptr<ChildProcess> m_process;
};

// A TCP port on the loopback address that nothing listens on now (the system's choice).
uint16_t FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool WaitForFile(const std::string& path, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    struct stat st;
    while (stat(path.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

// A second client on lircd's socket, reading what lircd tells every client: the presses with
// their repeat counts, as the driver's own line reader cuts them.
class Onlooker {
public:
    bool Connect(const std::string& path, std::string* error) {
        m_socket = platform::StreamSocket::ConnectLocal(path, error);
        return m_socket != nullptr;
    }
    // Asks for lircd's version and reads its reply: once it came, lircd has taken this client on
    // and tells it everything it tells the others.
    bool WaitUntilTakenOn() { return m_socket->Write("VERSION\n", 8) && ReadText("END\n"); }
    // Reads until `count` presses arrived in all (bounded); false when they did not.
    bool ReadPresses(size_t count) {
        return ReadUntil([&] { return presses.size() >= count; });
    }
    // Reads until the text received holds `text` (bounded); false when it did not come.
    bool ReadText(const std::string& text) {
        return ReadUntil([&] { return received.find(text) != std::string::npos; });
    }

    std::vector<lirc::ButtonPress> presses;
    std::string received;  // everything, as it came

private:
    template <typename Done>
    bool ReadUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        uint8_t buffer[512];
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            size_t got = 0;
            if (m_socket->Read(buffer, sizeof buffer, &got, 100, m_wake) != platform::SocketRead::Data) continue;
            received.append(reinterpret_cast<const char*>(buffer), got);
            m_lines.Feed(buffer, got, [&](const lirc::ButtonPress& press) { presses.push_back(press); });
        }
        return done();
    }

    std::unique_ptr<platform::StreamSocket> m_socket;
    platform::SocketWakeEvent m_wake;
    lirc::LineReader m_lines;
};

class LircEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        std::string program, plugins;
        if (!Lircd::Find(&program, &plugins))
            GTEST_SKIP() << "lircd is not installed (Debian's lirc and lirc-drv-irman: lircd and "
                            "/usr/lib/*/lirc/plugins/irman.so)";
        if (std::string(TOVARRA_PTY_MODEM_SHIM).empty() || access(TOVARRA_PTY_MODEM_SHIM, R_OK) != 0)
            GTEST_SKIP() << "the pty modem shim that lircd's libirman needs on a pty was not built here";
        std::string error;
        m_device = irmansim::Device::OpenPty({}, &error);
        ASSERT_NE(m_device, nullptr) << error;
        m_lircd = std::make_unique<Lircd>(program, plugins, m_device->DevicePath(), m_dir.Path());
        m_socketEnv = std::make_unique<ScopedEnv>(lirc::kSocketVariable, m_lircd->Socket());
        ASSERT_NO_FATAL_FAILURE(StartLircd());
    }

    // Starts lircd and waits until it has opened the device (its handshake) and its socket.
    void StartLircd() {
        const int before = m_device->HandshakeCount();
        ASSERT_TRUE(m_lircd->Start());
        ASSERT_TRUE(m_device->WaitForHandshakes(before + 1, kPatienceMs)) << LircdLog();
        ASSERT_TRUE(WaitForFile(m_lircd->Socket(), kPatience)) << LircdLog();
    }

    // lircd opens the device anew each time a first client connects: the next code is read only
    // once that handshake was answered. `before` is the count taken before the connection.
    void WaitForReopening(int before) {
        ASSERT_TRUE(m_device->WaitForHandshakes(before + 1, kPatienceMs)) << LircdLog();
    }

    // Starts the driver on lircd's socket and waits until lircd reads the device for it.
    void StartDriver() {
        const int before = m_device->HandshakeCount();
        StartDriverOnly();
        ASSERT_TRUE(m_status.WaitFor(kRunning)) << m_status.All();
        ASSERT_NO_FATAL_FAILURE(WaitForReopening(before));
    }
    void StartDriverOnly() {
        m_driver = std::make_unique<drivers::LircDriver>();
        m_driver->SetStatusCallback(&m_status);
        m_driver->Start(&m_sink);
    }

    void Press(const Button& button) { ASSERT_TRUE(m_device->SendCode(button.bytes)) << button.name; }

    std::string LircdLog() const { return "\nlircd's log:\n" + m_lircd->Log(); }

    // Destroyed in reverse: the driver stops first, then lircd ends, then the device goes (lircd
    // spins on a device that hung up), then the directory with lircd's files.
    TempSettings m_settings;
    FakeClock m_clock{5000000, FakeClock::Pauses::Real};  // the gate's ticks stand still
    ScopedClock m_clockScope{m_clock};
    TempDir m_dir;
    std::unique_ptr<irmansim::Device> m_device;
    std::unique_ptr<ScopedEnv> m_socketEnv;
    std::unique_ptr<Lircd> m_lircd;
    StatusTexts m_status;
    RecordingSink m_sink;
    std::unique_ptr<drivers::LircDriver> m_driver;
};

TEST_F(LircEndToEnd, EachPressArrivesWithItsExactCode) {
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    EXPECT_TRUE(m_driver->IsInitialised());
    std::vector<uint64_t> expected;
    for (const Button* button : {&kPlay, &kStop}) {
        ASSERT_NO_FATAL_FAILURE(Press(*button));
        EXPECT_TRUE(m_sink.codes.WaitFor(button->code)) << button->name << LircdLog();
        expected.push_back(button->code);
    }
    EXPECT_EQ(m_sink.codes.Codes(), expected);
    EXPECT_EQ(m_driver->BadLines(), 0u);
}

TEST_F(LircEndToEnd, RepeatsOfAHeldButtonAreHeldBackByTheGate) {
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    Onlooker onlooker;
    std::string reason;
    ASSERT_TRUE(onlooker.Connect(m_lircd->Socket(), &reason)) << reason;
    // Three frames back to back: lircd reports the later ones as repeats of the first. Then
    // another button, which passes the gate and shows the driver has read every line before it.
    std::vector<uint8_t> held;
    for (int i = 0; i < 3; ++i) held.insert(held.end(), kPlay.bytes, kPlay.bytes + 6);
    ASSERT_TRUE(m_device->SendBytes(held.data(), held.size()));
    ASSERT_NO_FATAL_FAILURE(Press(kStop));
    ASSERT_TRUE(onlooker.ReadPresses(4)) << LircdLog();
    ASSERT_TRUE(m_sink.codes.WaitFor(kStop.code)) << LircdLog();

    // The driver hands over exactly lircd's first presses: the gate's ticks never moved, so no
    // repeat is let through.
    std::vector<uint64_t> firstPresses;
    std::string seen;
    for (const lirc::ButtonPress& press : onlooker.presses) {
        if (press.repeat == 0) firstPresses.push_back(press.code);
        seen += " " + std::to_string(press.repeat);
    }
    EXPECT_EQ(m_sink.codes.Codes(), firstPresses) << "lircd's repeat counts:" << seen;
    EXPECT_GT(onlooker.presses[1].repeat, 0u) << "lircd's repeat counts:" << seen;
}

TEST_F(LircEndToEnd, TheAnnouncementOfAReloadIsNoPressAndNoBadLine) {
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    Onlooker onlooker;
    std::string reason;
    ASSERT_TRUE(onlooker.Connect(m_lircd->Socket(), &reason)) << reason;
    ASSERT_TRUE(onlooker.WaitUntilTakenOn()) << onlooker.received << LircdLog();
    m_lircd->Reload();
    ASSERT_TRUE(onlooker.ReadText("SIGHUP\n")) << onlooker.received << LircdLog();
    // The press comes after the announcement on the driver's connection too.
    const int before = m_device->HandshakeCount();
    ASSERT_NO_FATAL_FAILURE(Press(kPlay));
    EXPECT_TRUE(m_sink.codes.WaitFor(kPlay.code))
        << "handshakes since the reload: " << m_device->HandshakeCount() - before << LircdLog();
    EXPECT_EQ(m_sink.codes.Codes(), std::vector<uint64_t>{kPlay.code});
    EXPECT_EQ(m_driver->BadLines(), 0u) << onlooker.received;
    EXPECT_TRUE(m_driver->IsInitialised());
}

TEST_F(LircEndToEnd, ReconnectsByItselfWhenLircdRestarts) {
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    ASSERT_NO_FATAL_FAILURE(Press(kPlay));
    ASSERT_TRUE(m_sink.codes.WaitFor(kPlay.code)) << LircdLog();

    m_lircd->Stop();
    ASSERT_TRUE(m_status.WaitFor(kLost + " " + m_lircd->Socket())) << m_status.All();
    EXPECT_FALSE(m_driver->IsInitialised());

    // Started again on the same socket: the driver finds it after a pause of its back-off.
    const int before = m_device->HandshakeCount();
    ASSERT_NO_FATAL_FAILURE(StartLircd());
    ASSERT_TRUE(m_status.WaitFor(kRunning, 2, kReconnectPatience)) << m_status.All();
    EXPECT_TRUE(m_driver->IsInitialised());
    EXPECT_EQ(m_driver->Connections(), 2u);
    ASSERT_NO_FATAL_FAILURE(WaitForReopening(before + 1));

    ASSERT_NO_FATAL_FAILURE(Press(kMute));
    EXPECT_TRUE(m_sink.codes.WaitFor(kMute.code)) << LircdLog();
    EXPECT_EQ(m_sink.codes.Codes(), (std::vector<uint64_t>{kPlay.code, kMute.code}));
}

TEST_F(LircEndToEnd, StartedBeforeLircdItConnectsOnceLircdIsUp) {
    m_lircd->Stop();
    ASSERT_EQ(unlink(m_lircd->Socket().c_str()), 0);
    StartDriverOnly();
    EXPECT_TRUE(m_status.WaitFor(kNoServer + " " + m_lircd->Socket())) << m_status.All();
    EXPECT_FALSE(m_driver->IsInitialised());

    const int before = m_device->HandshakeCount();
    ASSERT_NO_FATAL_FAILURE(StartLircd());
    ASSERT_TRUE(m_status.WaitFor(kRunning, 1, kReconnectPatience)) << m_status.All();
    EXPECT_TRUE(m_driver->IsInitialised());
    EXPECT_EQ(m_driver->Connections(), 1u);
    ASSERT_NO_FATAL_FAILURE(WaitForReopening(before + 1));
    ASSERT_NO_FATAL_FAILURE(Press(kStop));
    EXPECT_TRUE(m_sink.codes.WaitFor(kStop.code)) << LircdLog();
}

TEST_F(LircEndToEnd, TheNetworkOptionReadsLircdOverTcp) {
    m_lircd->Stop();
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    m_lircd->ListenOn(port);
    ASSERT_NO_FATAL_FAILURE(StartLircd());
    GV_SetIntA(lirc::kSection, lirc::kOptionKey, static_cast<int32_t>(lirc::kOptionNetwork));
    ScopedEnv address(lirc::kAddressVariable, "127.0.0.1:" + std::to_string(port));
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    EXPECT_EQ(m_driver->GetOption(), lirc::kOptionNetwork);
    ASSERT_NO_FATAL_FAILURE(Press(kMute));
    EXPECT_TRUE(m_sink.codes.WaitFor(kMute.code)) << LircdLog();
    EXPECT_EQ(m_sink.codes.Codes(), std::vector<uint64_t>{kMute.code});
}

TEST_F(LircEndToEnd, AReceiverOnTheLircDriverHandsTheCodeToARawListener) {
    const std::string ident = driver_settings::kLircIdent;
    ASSERT_TRUE(GV_SetTStringA("Remote Control", "Input Driver", &ident));
    CodeLog codes;
    const ComPtr<RawListener> listener = tovarra::MakeComObject<RawListener>(&codes);
    const int before = m_device->HandshakeCount();
    ComPtr<receiver::CReceiver> receiver(new receiver::CReceiver(com_server::MakeStandardDrivers));
    ASSERT_EQ(receiver->InitOK(), S_OK);
    ASSERT_EQ(receiver->AddRawCallback(listener.Get()), S_OK);
    ASSERT_NO_FATAL_FAILURE(WaitForReopening(before));

    ASSERT_NO_FATAL_FAILURE(Press(kStop));
    EXPECT_TRUE(codes.WaitFor(kStop.code)) << LircdLog();
    EXPECT_EQ(codes.Codes(), std::vector<uint64_t>{kStop.code});
    receiver->RemoveRawCallback(listener.Get());
}

}  // namespace
