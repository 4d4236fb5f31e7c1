// POSIX serial ports against a pseudo-terminal: the COMn mapping, exclusive opening, line
// settings and their restoring, the reads that wait and those that do not, wake-up, hang-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "platform/serial_port.h"
#include "platform/serial_port_map.h"
#include "tests/support/proc_stat.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_env.h"
#include "tests/support/temp_registry.h"
#include "tovarra/wintypes.h"

namespace {

using platform::SerialRead;

// The master side of a pseudo-terminal; its slave is what COM1 maps to.
class Pty {
public:
    // A constructor cannot use ASSERT, so a failure in any step just leaves the path empty, and
    // the fixture's SetUp checks for that. The slave can be opened only after grantpt and unlockpt
    // have succeeded on the master.
    Pty() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0) m_path = ptsname(m_master);
    }
    ~Pty() { Close(); }
    const std::string& Path() const { return m_path; }
    int Fd() const { return m_master; }
    // ASSERT_EQ returns from this helper only: after a short write the calling test is marked
    // failed but runs on.
    void Write(const std::string& bytes) {
        ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Hangs up the slave side, which the last test relies on. Resetting the descriptor to -1 lets
    // a test call this early without the destructor closing the same number again.
    void Close() {
        if (m_master >= 0) close(m_master);
        m_master = -1;
    }
    termios Settings() const {
        termios t{};
        tcgetattr(m_master, &t);  // a pty master reports its slave's settings
        return t;
    }

private:
    int m_master = -1;
    std::string m_path;
};

class SerialPortPosixTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_pty.Path().empty()); }
    std::unique_ptr<platform::SerialPort> Open(platform::SerialOpenError* error = nullptr) {
        platform::SerialOpenError ignored;
        return platform::CurrentSerialSystem().OpenPort("COM1", error != nullptr ? error : &ignored);
    }
    // COM1 opened and set to raw transfer, as the driver uses it.
    void OpenRaw(std::unique_ptr<platform::SerialPort>* port) {
        *port = Open();
        ASSERT_NE(*port, nullptr);
        platform::SerialSettings s;
        ASSERT_TRUE((*port)->GetSettings(&s));
        s.raw = true;
        ASSERT_TRUE((*port)->SetSettings(s));
    }

    TempSettings m_settings;
    Pty m_pty;
    // Must stay declared after m_pty, because its initialiser reads the slave's path. Destruction
    // runs in reverse, so this member goes before the pty closes.
    ScopedEnv m_env{"TOVARRA_COM1", m_pty.Path()};
};

TEST(SerialDevicePath, EnvironmentThenLastingMapThenDefault) {
    TempRegistry registry;
    // The default number is one lower than the COM number: COM3 gives ttyS2 and COM1 gives ttyS0.
    EXPECT_EQ(platform::SerialDevicePath("COM3"), "/dev/ttyS2");
    EXPECT_EQ(platform::SerialDevicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(platform::SerialDevicePath("COM0"), "");  // no default for COM0
    EXPECT_FALSE(platform::SerialPortMapExists());
    ASSERT_EQ(platform::SetSerialDeviceMapping("COM3", "/dev/ttyUSB0"), ERROR_SUCCESS);
    EXPECT_TRUE(platform::SerialPortMapExists());
    EXPECT_EQ(platform::SerialDevicePath("COM3"), "/dev/ttyUSB0");
    {
        // The registry still maps COM3 to /dev/ttyUSB0 here, so this shows that the environment
        // wins over it.
        ScopedEnv env("TOVARRA_COM3", "/dev/pts/7");
        EXPECT_EQ(platform::SerialDevicePath("COM3"), "/dev/pts/7");
    }
    ScopedEnv env0("TOVARRA_COM0", "/dev/ttyACM0");
    EXPECT_EQ(platform::SerialDevicePath("COM0"), "/dev/ttyACM0");
    // A name is upper-case COM followed by a number and nothing else; both the lookup and the
    // setter refuse these.
    for (const char* bad : {"", "COM", "LPT1", "COM1:", "com1", "COMx"}) {
        EXPECT_EQ(platform::SerialDevicePath(bad), "") << bad;
        EXPECT_EQ(platform::SetSerialDeviceMapping(bad, "/dev/ttyS9"), ERROR_INVALID_NAME) << bad;
    }
    // An empty device removes the mapping; the default is back.
    ASSERT_EQ(platform::SetSerialDeviceMapping("COM3", ""), ERROR_SUCCESS);
    EXPECT_EQ(platform::SerialDevicePath("COM3"), "/dev/ttyS2");
    EXPECT_EQ(platform::SetSerialDeviceMapping("COM3", ""), ERROR_SUCCESS);  // nothing to remove
}

TEST(SerialDevicePath, TheLastingMapIsTheRegistryKey) {
    TempRegistry registry;
    ASSERT_EQ(platform::SetSerialDeviceMapping("COM2", "/dev/serial/by-id/usb-FTDI-if00-port0"), ERROR_SUCCESS);
    const std::string text = ReadFile(registry.Path());
    // The value line must directly follow its key's header, so this fixes the file layout as well
    // as the content.
    EXPECT_NE(
        text.find(
            "[HKEY_LOCAL_MACHINE\\Software\\Tovarra\\Ports]\n\"COM2\"=\"/dev/serial/by-id/usb-FTDI-if00-port0\"\n"),
        std::string::npos)
        << text;
    // Edited by hand, the file is what counts.
    WriteFile(registry.Path(),
              "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Tovarra\\Ports]\n"
              "\"COM4\"=\"/dev/ttyACM1\"\n");
    EXPECT_EQ(platform::SerialDevicePath("COM4"), "/dev/ttyACM1");
    // The rewritten file no longer holds COM2, so the lookup must drop the mapping set earlier and
    // fall back to the default.
    EXPECT_EQ(platform::SerialDevicePath("COM2"), "/dev/ttyS1");
}

TEST_F(SerialPortPosixTest, OpensExclusively) {
    auto port = Open();
    ASSERT_NE(port, nullptr);
    platform::SerialOpenError error = platform::SerialOpenError::None;
    // The first port is still held, so the same device must be refused as Busy, not as NotFound.
    EXPECT_EQ(Open(&error), nullptr);
    EXPECT_EQ(error, platform::SerialOpenError::Busy);
    port.reset();
    EXPECT_NE(Open(), nullptr);
}

TEST_F(SerialPortPosixTest, RefusesWhatIsNotATerminal) {
    TempDir dir;
    WriteFile(dir.File("plain"), "x");
    const struct {
        std::string path;
        platform::SerialOpenError error;
    } cases[] = {{"/dev/null", platform::SerialOpenError::NotSerial},
                 {dir.File("plain"), platform::SerialOpenError::NotSerial},
                 {dir.File("missing"), platform::SerialOpenError::NotFound}};
    for (const auto& c : cases) {
        ScopedEnv other("TOVARRA_COM1", c.path);
        platform::SerialOpenError error = platform::SerialOpenError::None;
        EXPECT_EQ(Open(&error), nullptr) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
}

TEST_F(SerialPortPosixTest, AppliesRawNineSixHundredEightNOneAndRestores) {
    auto port = Open();
    ASSERT_NE(port, nullptr);
    // Taken after opening, so the comparison at the end covers what SetSettings changed and not
    // what opening did.
    const termios before = m_pty.Settings();
    platform::SerialSettings saved;
    ASSERT_TRUE(port->GetSettings(&saved));
    // Starting from the saved settings keeps whatever fields are not assigned below.
    platform::SerialSettings line = saved;
    line.baudRate = 9600;
    line.byteSize = 8;
    line.parity = platform::SerialParity::None;
    line.stopBits = platform::SerialStopBits::One;
    line.dtrControl = line.rtsControl = false;
    line.raw = true;
    ASSERT_TRUE(port->SetSettings(line));
    const termios t = m_pty.Settings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    // CSIZE is a mask of several bits, so the masked value is compared with CS8 instead of being
    // tested for non-zero.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);

    // The lines have no modem control on a pty: nothing happens, nothing breaks.
    port->Escape(platform::SerialLine::SetDtr);
    port->Escape(platform::SerialLine::ClearRts);

    // Applying the saved settings must also undo raw mode, hence the check of all four flag words
    // and the speed.
    ASSERT_TRUE(port->SetSettings(saved));
    const termios after = m_pty.Settings();
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST_F(SerialPortPosixTest, ReadNowTakesAllOrNothing) {
    std::unique_ptr<platform::SerialPort> port;
    ASSERT_NO_FATAL_FAILURE(OpenRaw(&port));
    uint8_t answer[2] = {0, 0};
    EXPECT_FALSE(port->ReadNow(answer, 2));
    m_pty.Write("O");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(port->ReadNow(answer, 2));  // one byte is not enough, and stays there
    m_pty.Write("K");
    bool ok = false;
    for (int i = 0; i < 200 && !ok; ++i) {
        ok = port->ReadNow(answer, 2);
        if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(answer[0], 'O');
    EXPECT_EQ(answer[1], 'K');

    // Purge empties what has arrived.
    m_pty.Write("xyz");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port->Purge();
    EXPECT_FALSE(port->ReadNow(answer, 1));
}

TEST_F(SerialPortPosixTest, WaitingReadEndsWithDataWakeUpTimeOutOrHangUp) {
    std::unique_ptr<platform::SerialPort> port;
    ASSERT_NO_FATAL_FAILURE(OpenRaw(&port));
    auto wake = platform::CurrentSerialSystem().CreateWakeEvent();
    ASSERT_NE(wake, nullptr);

    ASSERT_TRUE(port->WriteByte('I'));
    char seen = 0;
    ASSERT_EQ(read(m_pty.Fd(), &seen, 1), 1);
    EXPECT_EQ(seen, 'I');

    uint8_t buffer[6];
    size_t got = 0;
    EXPECT_EQ(port->Read(buffer, 6, &got, 30, *wake), SerialRead::TimedOut);

    m_pty.Write(std::string("\x01\x02\x03", 3));
    size_t total = 0;
    while (total < 3) {
        ASSERT_EQ(port->Read(buffer + total, 6 - total, &got, 2000, *wake), SerialRead::Data);
        total += got;
    }
    EXPECT_EQ(buffer[2], 3);

    // A read without time-out ends at once when the event is signalled from another thread.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wake->Signal();
    });
    EXPECT_EQ(port->Read(buffer, 6, &got, platform::kWaitForever, *wake), SerialRead::WokenUp);
    stopper.join();
    // The event resets itself.
    EXPECT_FALSE(wake->Wait(0));
    wake->Signal();
    EXPECT_TRUE(wake->Wait(platform::kWaitForever));
    EXPECT_FALSE(wake->Wait(10));

    m_pty.Close();
    EXPECT_EQ(port->Read(buffer, 6, &got, platform::kWaitForever, *wake), SerialRead::HungUp);
}

#ifdef __linux__

TEST_F(SerialPortPosixTest, WakeUpEndsAReadAlreadyWaitingAndLeavesTheLineAsItWas) {
    std::unique_ptr<platform::SerialPort> port;
    ASSERT_NO_FATAL_FAILURE(OpenRaw(&port));
    const termios before = m_pty.Settings();
    auto wake = platform::CurrentSerialSystem().CreateWakeEvent();
    ASSERT_NE(wake, nullptr);

    // Several rounds: each wake-up must leave the port able to wait, and be ended, again.
    for (int round = 0; round < 3; ++round) {
        std::atomic<pid_t> tid{0};
        SerialRead result = SerialRead::Failed;
        std::thread reader([&] {
            tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
            uint8_t buffer[6];
            size_t got = 0;
            result = port->Read(buffer, 6, &got, platform::kWaitForever, *wake);
        });
        while (tid.load() == 0) std::this_thread::yield();
        const bool asleep = WaitUntilAsleepInRead(tid.load());
        wake->Signal();
        reader.join();
        EXPECT_TRUE(asleep) << "round " << round;
        EXPECT_EQ(result, SerialRead::WokenUp) << "round " << round;
        EXPECT_FALSE(wake->Wait(0)) << "the wake-up is used up";
    }

    // Nothing about the line changed, and what arrives next is read whole, by the waiting read
    // as much as by one with a time-out.
    const termios after = m_pty.Settings();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    uint8_t buffer[6];
    size_t got = 0;
    m_pty.Write("ab");
    ASSERT_EQ(port->Read(buffer, 6, &got, platform::kWaitForever, *wake), SerialRead::Data);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "ab");
    m_pty.Write("c");
    ASSERT_EQ(port->Read(buffer, 6, &got, 2000, *wake), SerialRead::Data);
    EXPECT_EQ(got, 1u);
    // A signal that comes before the read begins ends it as well, without touching the data.
    m_pty.Write("d");
    wake->Signal();
    EXPECT_EQ(port->Read(buffer, 6, &got, platform::kWaitForever, *wake), SerialRead::WokenUp);
    ASSERT_EQ(port->Read(buffer, 6, &got, platform::kWaitForever, *wake), SerialRead::Data);
    EXPECT_EQ(buffer[0], 'd');
    // Writing still works after the reads have had the file blocking.
    EXPECT_TRUE(port->WriteByte('Z'));
    char seen = 0;
    ASSERT_EQ(read(m_pty.Fd(), &seen, 1), 1);
    EXPECT_EQ(seen, 'Z');
    // And a line that takes nothing more still makes a write give up rather than hang.
    ASSERT_EQ(port->Read(buffer, 6, &got, 0, *wake), SerialRead::TimedOut);
    m_pty.Write("e");
    ASSERT_EQ(port->Read(buffer, 6, &got, platform::kWaitForever, *wake), SerialRead::Data);
    bool refused = false;
    for (int i = 0; i < (1 << 20) && !refused; ++i) refused = !port->WriteByte('x');
    EXPECT_TRUE(refused);
}

// Linux ends a read() already asleep on a pty whose other side closes with EIO, and answers 0
// only to the reads after it: that first answer is the hang-up, not a failed read to retry.
TEST_F(SerialPortPosixTest, AHangUpWhileTheReadIsAsleepEndsItAsAHangUp) {
    std::unique_ptr<platform::SerialPort> port;
    ASSERT_NO_FATAL_FAILURE(OpenRaw(&port));
    auto wake = platform::CurrentSerialSystem().CreateWakeEvent();
    ASSERT_NE(wake, nullptr);
    std::atomic<pid_t> tid{0};
    SerialRead result = SerialRead::Data;
    std::promise<void> done;
    std::thread reader([&] {
        tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
        uint8_t buffer[6];
        size_t got = 0;
        result = port->Read(buffer, 6, &got, platform::kWaitForever, *wake);
        done.set_value();
    });
    while (tid.load() == 0) std::this_thread::yield();
    const bool asleep = WaitUntilAsleepInRead(tid.load());
    m_pty.Close();
    // Should the read not end, the wake-up ends it, so that the test fails rather than hangs.
    if (done.get_future().wait_for(std::chrono::seconds(5)) != std::future_status::ready) wake->Signal();
    reader.join();
    EXPECT_TRUE(asleep);
    EXPECT_EQ(result, SerialRead::HungUp);
}

// A frame's later bytes are waited for in read() itself, one system call per byte; a byte that
// comes after the gap is answered TimedOut (the caller drops its fragment) and is the next read's
// first byte, and a wake-up still ends the wait.
TEST_F(SerialPortPosixTest, ALaterByteIsWaitedForInReadAndOneAfterTheGapIsKeptForTheNextRead) {
    std::unique_ptr<platform::SerialPort> port;
    ASSERT_NO_FATAL_FAILURE(OpenRaw(&port));
    auto wake = platform::CurrentSerialSystem().CreateWakeEvent();
    ASSERT_NE(wake, nullptr);
    uint8_t buffer[6];
    size_t got = 0;

    // Within the gap: the byte is data.
    {
        std::atomic<pid_t> tid{0};
        SerialRead result = SerialRead::Failed;
        std::thread reader([&] {
            tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
            result = port->ReadWithinGap(buffer, 6, &got, 2000, *wake);
        });
        while (tid.load() == 0) std::this_thread::yield();
        const bool asleep = WaitUntilAsleepInRead(tid.load());
        m_pty.Write("a");
        reader.join();
        EXPECT_TRUE(asleep) << "waiting in read()";
        ASSERT_EQ(result, SerialRead::Data);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "a");
    }

    // After the gap: TimedOut, and the byte is not lost.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        m_pty.Write("bc");
    });
    EXPECT_EQ(port->ReadWithinGap(buffer, 6, &got, 30, *wake), SerialRead::TimedOut);
    late.join();
    EXPECT_EQ(got, 0u);
    size_t total = 0;
    while (total < 2) {
        ASSERT_EQ(port->Read(buffer + total, 6 - total, &got, platform::kWaitForever, *wake), SerialRead::Data);
        total += got;
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), total), "bc");

    // A wake-up ends the wait, and a purge drops bytes kept back.
    wake->Signal();
    EXPECT_EQ(port->ReadWithinGap(buffer, 6, &got, 30, *wake), SerialRead::WokenUp);
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        m_pty.Write("d");
    });
    EXPECT_EQ(port->ReadWithinGap(buffer, 6, &got, 10, *wake), SerialRead::TimedOut);
    later.join();
    port->Purge();
    m_pty.Write("e");
    ASSERT_EQ(port->Read(buffer, 6, &got, platform::kWaitForever, *wake), SerialRead::Data);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "e");
}
#endif

}  // namespace
