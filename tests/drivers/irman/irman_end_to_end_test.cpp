// The IRMan driver end to end: the simulated device on a pseudo-terminal mapped to COM1 (and
// COM2), the real serial port, the real reader thread and a receiver built as a host builds it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "module/standard_drivers.h"
#include "platform/text.h"
#include "tests/drivers/irman/simulated_device.h"
#include "tests/support/proc_stat.h"
#include "tovarra/com_ptr.h"

namespace {

using tovarra::ComPtr;

// True when a descriptor of this process is open on `path`, also when the node is gone.
bool HasOpenDescriptorOn(const std::string& path) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (path == target || path + " (deleted)" == target) found = true;
    }
    closedir(dir);
    return found;
}

// The system's own serial ports, with what each read of theirs ended in recorded: a hang-up taken
// at once is one HungUp; one taken for a failed read first (a pause, then a read again) is not.
class RecordingSerialSystem : public platform::SerialSystem {
public:
    RecordingSerialSystem() { platform::SetSerialSystem(this); }
    ~RecordingSerialSystem() override { platform::SetSerialSystem(nullptr); }

    std::unique_ptr<platform::SerialWakeEvent> CreateWakeEvent() override { return m_system.CreateWakeEvent(); }
    std::unique_ptr<platform::SerialPort> OpenPort(const char* name, platform::SerialOpenError* error) override {
        std::unique_ptr<platform::SerialPort> port = m_system.OpenPort(name, error);
        if (port == nullptr) return nullptr;
        return std::make_unique<Port>(std::move(port), *this);
    }
    std::vector<platform::SerialRead> Results() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }
    // The thread last seen entering a read without time-out (0 before any).
    pid_t WaitingReader() const { return m_waiting.load(); }

private:
    class Port : public platform::SerialPort {
    public:
        Port(std::unique_ptr<platform::SerialPort> port, RecordingSerialSystem& owner)
            : m_port(std::move(port)), m_owner(owner) {}
        bool GetSettings(platform::SerialSettings* settings) override { return m_port->GetSettings(settings); }
        bool SetSettings(const platform::SerialSettings& settings) override { return m_port->SetSettings(settings); }
        void Escape(platform::SerialLine function) override { m_port->Escape(function); }
        void Purge() override { m_port->Purge(); }
        bool WriteByte(uint8_t byte) override { return m_port->WriteByte(byte); }
        bool ReadNow(uint8_t* buffer, size_t count) override { return m_port->ReadNow(buffer, count); }
        platform::SerialRead Read(uint8_t* buffer, size_t max, size_t* got, uint32_t timeoutMs,
                                  platform::SerialWakeEvent& wake) override {
            if (timeoutMs == platform::kWaitForever) m_owner.m_waiting.store(static_cast<pid_t>(syscall(SYS_gettid)));
            const platform::SerialRead result = m_port->Read(buffer, max, got, timeoutMs, wake);
            std::lock_guard<std::mutex> lock(m_owner.m_mutex);
            m_owner.m_results.push_back(result);
            return result;
        }

    private:
        std::unique_ptr<platform::SerialPort> m_port;
        RecordingSerialSystem& m_owner;
    };

    platform::SerialSystem& m_system = platform::SerialSystemOfThisSystem();
    std::mutex m_mutex;
    std::vector<platform::SerialRead> m_results;
    std::atomic<pid_t> m_waiting{0};
};

class IRManEndToEnd : public SimulatedCom1Test {
protected:
    ComPtr<receiver::CReceiver> Create() {
        ComPtr<receiver::CReceiver> r(new receiver::CReceiver(com_server::MakeStandardDrivers));
        r->RegisterDriverStatusCallback(reinterpret_cast<ULONG*>(static_cast<DriverStatusCallback*>(&m_status)));
        return r;
    }
};

TEST_F(IRManEndToEnd, OpensTheDeviceAndStopsOnRelease) {
    ComPtr<receiver::CReceiver> r = Create();
    // The status listener was registered after the opening; the reader's text may come later.
    ASSERT_TRUE(m_com1->WaitForHandshake(2000));
    EXPECT_EQ(r->InitOK(), S_OK);
    EXPECT_TRUE(WaitForDriverStatus(r.Get(), kRunning));
    r.Reset();
    EXPECT_TRUE(m_status.WaitFor(kNotRunning));
    // The port was given back: it can be opened again at once.
    platform::SerialOpenError error;
    EXPECT_NE(platform::CurrentSerialSystem().OpenPort("COM1", &error), nullptr);
}

TEST_F(IRManEndToEnd, FailedHandshakeLeavesThePortClosedAndReopenable) {
    m_com1->SetOptions({irmansim::Handshake::WrongAnswer, 0});
    ComPtr<receiver::CReceiver> r = Create();
    EXPECT_EQ(r->InitOK(), S_FALSE);
    BSTR text = nullptr;
    ASSERT_EQ(r->GetDriverStatus(&text), S_OK);
    EXPECT_EQ(platform::WideToNarrow(text), kNoDevice);
    SysFreeString(text);
    {
        platform::SerialOpenError error;
        EXPECT_NE(platform::CurrentSerialSystem().OpenPort("COM1", &error), nullptr);
    }
    // A retry on the same port, with the device answering now.
    m_com1->SetOptions({});
    EXPECT_EQ(r->SetDriverOption(0), S_OK);
    EXPECT_EQ(r->InitOK(), S_OK);
    EXPECT_TRUE(m_status.WaitFor(kRunning));
}

TEST_F(IRManEndToEnd, ShortOrLateAnswersAreNotWaitedFor) {
    for (irmansim::Handshake answer : {irmansim::Handshake::OneByte, irmansim::Handshake::Late}) {
        m_com1->SetOptions({answer, 300});
        ComPtr<receiver::CReceiver> r = Create();
        // Had the opening waited for the missing byte or the late answer, it would have come up.
        EXPECT_EQ(r->InitOK(), S_FALSE) << irmansim::HandshakeName(answer);
        EXPECT_TRUE(WaitForDriverStatus(r.Get(), kNoDevice));
    }
}

TEST_F(IRManEndToEnd, SetDriverOptionMovesFromCom1ToCom2) {
    std::string error;
    auto com2 = irmansim::Device::OpenPty({}, &error);
    ASSERT_NE(com2, nullptr) << error;
    ScopedEnv env2("TOVARRA_COM2", com2->DevicePath());
    ComPtr<receiver::CReceiver> r = Create();
    EXPECT_EQ(r->InitOK(), S_OK);
    ASSERT_TRUE(WaitForDriverStatus(r.Get(), kRunning));
    m_status.Clear();
    EXPECT_EQ(r->SetDriverOption(1), S_OK);
    EXPECT_TRUE(com2->WaitForHandshake(2000));
    EXPECT_EQ(r->InitOK(), S_OK);
    ASSERT_TRUE(m_status.WaitFor(kRunning));
    EXPECT_EQ(m_status.Texts(), (std::vector<std::string>{kNotRunning, kInitialising, kRunning}));
    // COM1 is free again.
    platform::SerialOpenError openError;
    EXPECT_NE(platform::CurrentSerialSystem().OpenPort("COM1", &openError), nullptr);
}

TEST_F(IRManEndToEnd, DeviceHangUpEndsTheReaderAndClosesThePort) {
    ComPtr<receiver::CReceiver> r = Create();
    ASSERT_EQ(r->InitOK(), S_OK);
    ASSERT_TRUE(WaitForDriverStatus(r.Get(), kRunning));
    const std::string path = m_com1->DevicePath();
    m_com1->HangUp();
    ASSERT_TRUE(m_status.WaitFor(kNotRunning));
    EXPECT_EQ(r->InitOK(), S_FALSE);
    // Nothing in this process holds the old line any more: its device name is free for the
    // adapter when it comes back.
    EXPECT_FALSE(HasOpenDescriptorOn(path));

    // Plugged in again: a restart on the same option reads from the new line.
    std::string error;
    auto again = irmansim::Device::OpenPty({}, &error);
    ASSERT_NE(again, nullptr) << error;
    ScopedEnv env("TOVARRA_COM1", again->DevicePath());
    EXPECT_EQ(r->SetDriverOption(0), S_OK);
    EXPECT_TRUE(again->WaitForHandshake(2000));
    EXPECT_EQ(r->InitOK(), S_OK);
    r.Reset();  // while the new line is still there
}

// Linux ends a read() already asleep on the line with EIO when the device hangs up (0 comes only
// to later reads): the reader ends there as a hang-up, gives the port back and says so, with no
// failed read paused on and retried first.
TEST_F(IRManEndToEnd, AHangUpWhileTheReaderSleepsInReadEndsItAtOnce) {
    RecordingSerialSystem serial;  // outlives the receiver: no port is open when it goes
    ComPtr<receiver::CReceiver> r = Create();
    ASSERT_EQ(r->InitOK(), S_OK);
    ASSERT_TRUE(WaitForDriverStatus(r.Get(), kRunning));
    for (int i = 0; i < 2000 && serial.WaitingReader() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(WaitUntilAsleepInRead(serial.WaitingReader()));
    const std::string path = m_com1->DevicePath();
    m_com1->HangUp();
    ASSERT_TRUE(m_status.WaitFor(kNotRunning));
    EXPECT_EQ(serial.Results(), std::vector<platform::SerialRead>{platform::SerialRead::HungUp});
    EXPECT_EQ(r->InitOK(), S_FALSE);
    EXPECT_FALSE(HasOpenDescriptorOn(path));
    r.Reset();
}

}  // namespace
