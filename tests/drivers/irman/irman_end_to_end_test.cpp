// The IRMan driver end to end: the simulated device on a pseudo-terminal mapped to COM1 (and
// COM2), the real serial port, the real reader thread and a receiver built as a host builds it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "module/standard_drivers.h"
#include "platform/text.h"
#include "tests/drivers/irman/simulated_device.h"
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

}  // namespace
