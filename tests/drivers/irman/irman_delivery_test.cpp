// Codes from the simulated device through the real serial port and reader thread to the
// receiver's listeners, and the two reference hazards of a delivery on the reader thread: the
// host dropping its last reference during a delivery, and a listener dropping it inside
// OnIRMessage.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "module/standard_drivers.h"
#include "platform/text.h"
#include "receiver/module_lock.h"
#include "tests/drivers/irman/simulated_device.h"
#include "tests/support/gate.h"
#include "tests/support/host_reference.h"
#include "tovarra/com_object.h"

namespace {

struct Call {
    ULONG first;
    ULONG second;
};

// A listener object owned by the test, which watches its count; it records each call, and can
// run an action in it.
class Listener final : public tovarra::ComObject<IReceiverCallback, tovarra::Lifetime::OwnedByCreator> {
public:
    using Action = std::function<void(IReceiver*)>;

    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver* receiver, ULONG first, ULONG second) override {
        Action action;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back({first, second});
            action = m_action;
        }
        m_cv.notify_all();
        if (action) action(receiver);
        return S_OK;
    }

    void SetAction(Action action) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_action = std::move(action);
    }
    bool WaitForCalls(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_calls.size() >= n; });
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Call> m_calls;
    Action m_action;
};

BSTR Bstr(const std::string& text) {
    BSTR b = nullptr;
    platform::NarrowToBstr(text, &b);
    return b;
}

const uint8_t kCode[6] = {1, 2, 3, 4, 5, 6};

class IRManDelivery : public SimulatedCom1Test {
protected:
    void SetUp() override {
        SimulatedCom1Test::SetUp();
        WriteFile(m_keys.File("remote.keys"), "IRVK_PLAY 04030201 0605\n");
    }

    // The key file named; a test that ends early drops the reference it still holds.
    void LoadKeys(receiver::CReceiver* r) {
        BSTR name = Bstr(m_keys.File("remote.keys"));
        EXPECT_EQ(r->SetFilename(name), S_OK);
        SysFreeString(name);
    }
    // Sends one code, the gate's window long past.
    void Send() {
        m_clock.Advance(1000);
        ASSERT_TRUE(m_com1->SendCode(kCode));
    }
    // Waits (bounded) for the module lock count to come back to `count`: a teardown handed to
    // another thread has finished.
    static bool WaitForModuleLock(LONG count) {
        for (int i = 0; i < 1000; ++i) {
            if (receiver::ModuleLockCount() == count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Waits until the port can be opened again: the driver has closed it.
    static bool WaitForPortClosed() {
        for (int i = 0; i < 1000; ++i) {
            platform::SerialOpenError error;
            if (platform::CurrentSerialSystem().OpenPort("COM1", &error) != nullptr) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    TempDir m_keys;
};

TEST_F(IRManDelivery, CodeReachesRawAndKeyListeners) {
    const LONG locks = receiver::ModuleLockCount();
    Listener raw, key;
    HostReference r(new receiver::CReceiver(com_server::MakeStandardDrivers));
    LoadKeys(r.Get());
    ASSERT_EQ(r->InitOK(), S_OK);
    ASSERT_TRUE(WaitForDriverStatus(r.Get(), kRunning));
    // The status listener belongs to the driver it is registered with: restart to hear it all.
    r->RegisterDriverStatusCallback(reinterpret_cast<ULONG*>(static_cast<DriverStatusCallback*>(&m_status)));
    ASSERT_EQ(r->SetDriverOption(0), S_OK);
    ASSERT_TRUE(m_status.WaitFor(kRunning));
    EXPECT_EQ(m_status.Texts(), (std::vector<std::string>{kNotRunning, kInitialising, kRunning}));

    ASSERT_EQ(r->AddRawCallback(&raw), S_OK);
    ASSERT_EQ(r->AddCallback(&key), S_OK);
    Send();
    ASSERT_TRUE(key.WaitForCalls(1));
    ASSERT_EQ(raw.Calls().size(), 1u);
    EXPECT_EQ(raw.Calls()[0].first, 0x04030201u);
    EXPECT_EQ(raw.Calls()[0].second, 0x0605u);
    EXPECT_EQ(key.Calls()[0].first, static_cast<ULONG>(IRVK_PLAY));
    EXPECT_EQ(key.Calls()[0].second, 0u);

    // A stray byte before the next code (the device powering up, a glitch) costs nothing.
    const uint8_t stray = 0x99;
    ASSERT_TRUE(m_com1->SendBytes(&stray, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Send();
    ASSERT_TRUE(raw.WaitForCalls(2));
    EXPECT_EQ(raw.Calls()[1].first, 0x04030201u);
    EXPECT_EQ(raw.Calls()[1].second, 0x0605u);
    ASSERT_TRUE(key.WaitForCalls(2));

    // The last delivery may still hold its reference; then teardown finishes on another thread.
    r.Release();
    ASSERT_TRUE(WaitForModuleLock(locks));
    EXPECT_EQ(m_status.Texts().back(), kNotRunning);
    EXPECT_EQ(raw.References(), 1u);
    EXPECT_EQ(key.References(), 1u);
    EXPECT_TRUE(WaitForPortClosed());
}

TEST_F(IRManDelivery, HostReleasesTheLastReferenceDuringADelivery) {
    const LONG locks = receiver::ModuleLockCount();
    Listener raw;
    Gate inside, release;
    HostReference r(new receiver::CReceiver(com_server::MakeStandardDrivers), [&] { release.Open(); });
    LoadKeys(r.Get());
    ASSERT_EQ(r->InitOK(), S_OK);
    raw.SetAction([&](IReceiver*) {
        inside.Open();
        release.WaitFor(std::chrono::seconds(5));  // the host lets go meanwhile
    });
    ASSERT_EQ(r->AddRawCallback(&raw), S_OK);
    Send();
    ASSERT_TRUE(inside.WaitFor(std::chrono::seconds(5)));
    r.Release();  // the delivery's own reference keeps the receiver alive
    release.Open();
    // The delivery's release ends it on the reader thread; teardown runs elsewhere.
    EXPECT_TRUE(WaitForModuleLock(locks));
    EXPECT_EQ(raw.References(), 1u);
    EXPECT_TRUE(WaitForPortClosed());
}

TEST_F(IRManDelivery, ListenerReleasesTheLastReferenceInsideOnIRMessage) {
    const LONG locks = receiver::ModuleLockCount();
    Listener key;
    // The host hands its reference to the listener, which drops it on the first key.
    std::atomic<bool> released{false};
    // Ended early, the test takes back the reference the listener did not drop.
    HostReference r(new receiver::CReceiver(com_server::MakeStandardDrivers), [&] {
        if (!released.exchange(true)) r->Release();
    });
    LoadKeys(r.Get());
    ASSERT_EQ(r->InitOK(), S_OK);
    r.HandOver();
    key.SetAction([&](IReceiver* receiver) {
        if (!released.exchange(true)) receiver->Release();
    });
    ASSERT_EQ(r->AddCallback(&key), S_OK);
    Send();
    ASSERT_TRUE(key.WaitForCalls(1));
    EXPECT_TRUE(WaitForModuleLock(locks));
    EXPECT_EQ(key.References(), 1u);
    EXPECT_TRUE(WaitForPortClosed());
}

}  // namespace
