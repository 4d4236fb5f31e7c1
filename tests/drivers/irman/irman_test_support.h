// Shared pieces of the IRMan tests: a driver that records its deliveries, a status recorder, and
// a fixture with a fake serial system, fake clock, temporary settings and a receiver.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/irman/irman_driver.h"
#include "drivers/irman/irman_link.h"
#include "drivers/null_ir_driver.h"
#include "hostlibs/gorvik/gorvik.h"
#include "platform/text.h"
#include "receiver/receiver.h"
#include "tests/drivers/irman/fake_serial.h"
#include "tests/support/temp_env.h"

inline const char* const kInitialising = "Driver is initialising";
inline const char* const kRunning = "Driver is configured correctly and is running";
inline const char* const kNotRunning = "Driver is not running";
inline const char* const kNoDevice = "No receiver device is connected to the selected COM Port";

class StatusLog final : public DriverStatusCallback {
public:
    void OnDriverStatus(const char* text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.emplace_back(text);
        m_cv.notify_all();
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    // Waits (bounded) until `text` has been reported `count` times in all.
    bool WaitFor(const std::string& text, size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] {
            size_t n = 0;
            for (const auto& t : m_texts) n += t == text ? 1 : 0;
            return n >= count;
        });
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_texts;
};

struct Delivery {
    uint32_t low;
    uint32_t high;
    uint32_t tick;  // when the delivery began
    bool operator==(const Delivery& o) const { return low == o.low && high == o.high && tick == o.tick; }
};

// The real driver, recording every code it hands to the receiver (which still gets it).
class RecordingIRManDriver final : public drivers::IRManDriver {
public:
    explicit RecordingIRManDriver(FakeSerial* fake = nullptr) : m_fake(fake) {}
    // The reader calls DeliverRawCode, so it must be gone before this part of the object is.
    ~RecordingIRManDriver() override { Stop(); }

    std::vector<Delivery> Deliveries() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries;
    }
    // How long each delivery takes, in fake time.
    void SetDeliveryDuration(uint32_t ms) { m_duration = ms; }
    void FailThreadStart() { m_failThread = true; }
    // Run inside each delivery, on the reader thread (set before the reader starts).
    void OnDelivery(std::function<void()> action) { m_onDelivery = std::move(action); }
    // Run on the opening thread once the reader thread was started, before the opening goes on.
    void AfterReaderStart(std::function<void()> action) { m_afterReaderStart = std::move(action); }

protected:
    void DeliverRawCode(drivers::RawCodeSink* receiver, uint32_t low, uint32_t high) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_deliveries.push_back({low, high, platform::CurrentClock().TickCount()});
        }
        if (m_fake != nullptr && m_duration != 0) m_fake->Advance(m_duration);
        drivers::IRManDriver::DeliverRawCode(receiver, low, high);
        if (m_onDelivery) m_onDelivery();
    }
    bool StartReaderThread(platform::Thread& thread, platform::Thread::Entry entry, void* arg) override {
        if (m_failThread) return false;
        const bool started = drivers::IRManDriver::StartReaderThread(thread, entry, arg);
        if (started && m_afterReaderStart) m_afterReaderStart();
        return started;
    }

private:
    FakeSerial* m_fake;
    std::atomic<uint32_t> m_duration{0};
    bool m_failThread = false;
    std::function<void()> m_onDelivery;
    std::function<void()> m_afterReaderStart;
    std::mutex m_mutex;
    std::vector<Delivery> m_deliveries;
};

// Waits (bounded, polling) until the receiver's current driver reports `text`.
inline bool WaitForDriverStatus(receiver::CReceiver* r, const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
        BSTR b = nullptr;
        r->GetDriverStatus(&b);
        const std::string now = platform::WideToNarrow(b);
        SysFreeString(b);
        if (now == text) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

inline drivers::DriverList NullDriverOnly() {
    drivers::DriverList list;
    list.push_back(std::make_unique<drivers::NullIRDriver>());
    return list;
}

inline void SetOptionSetting(int32_t value) { GV_SetIntA("Remote Control", "IRMan Driver Option", value); }

class IRManFixture : public ::testing::Test {
protected:
    explicit IRManFixture(uint32_t start = 1000000) : m_fake(start) {}

    void SetUp() override {
        SetOptionSetting(0);
        // The last delivery time is process-wide: start every test well past the gate.
        irman::SetLastDeliveryTime(m_fake.TickCount() - 100000u);
        m_receiver = new receiver::CReceiver(&NullDriverOnly);
        m_receiver->AddRef();
    }
    void TearDown() override {
        m_driver.reset();
        m_receiver->Release();
    }

    // Declared after what a test lends the driver (its own status listener, the locals a
    // delivery action writes): the driver stops and forgets the listener first, also when an
    // ASSERT ends the test early.
    struct StopFirst {
        IRManFixture* fixture;
        ~StopFirst() {
            if (!fixture->m_driver) return;
            fixture->m_driver->Stop();
            fixture->m_driver->SetStatusCallback(nullptr);
        }
    };

    RecordingIRManDriver& MakeDriver() {
        m_driver = std::make_unique<RecordingIRManDriver>(&m_fake);
        m_driver->SetStatusCallback(&m_status);
        return *m_driver;
    }
    // Starts the driver and waits until its reader runs.
    void StartRunning() {
        if (!m_driver) MakeDriver();
        m_driver->Start(m_receiver);
        ASSERT_TRUE(m_status.WaitFor(kRunning));
        ASSERT_TRUE(m_fake.WaitIdle());
    }
    // Six bytes `delay` ms from now; waits until the reader has dealt with them.
    void SendCode(uint32_t delay, std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6}, uint32_t spacing = 0) {
        m_fake.Send("COM1", delay, bytes, spacing);
        ASSERT_TRUE(m_fake.WaitIdle());
    }

    TempSettings m_settings;
    FakeSerial m_fake;
    FakeSerialScope m_scope{m_fake};
    StatusLog m_status;
    receiver::CReceiver* m_receiver = nullptr;
    std::unique_ptr<RecordingIRManDriver> m_driver;
};
