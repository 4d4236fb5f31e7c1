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
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.emplace_back(text);
        cv_.notify_all();
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }
    // Waits (bounded) until `text` has been reported `count` times in all.
    bool WaitFor(const std::string& text, size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] {
            size_t n = 0;
            for (const auto& t : texts_) n += t == text ? 1 : 0;
            return n >= count;
        });
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> texts_;
};

struct Delivery {
    uint32_t low;
    uint32_t high;
    uint32_t tick;  // when the delivery began
    bool operator==(const Delivery& o) const { return low == o.low && high == o.high && tick == o.tick; }
};

// The real driver, recording every code it hands to the receiver (which still gets it).
class RecordingIRManDriver final : public IRManDriver {
public:
    explicit RecordingIRManDriver(FakeSerial* fake = nullptr) : fake_(fake) {}
    // The reader calls DeliverRawCode, so it must be gone before this part of the object is.
    ~RecordingIRManDriver() override { Stop(); }

    std::vector<Delivery> Deliveries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return deliveries_;
    }
    // How long each delivery takes, in fake time.
    void SetDeliveryDuration(uint32_t ms) { duration_ = ms; }
    void FailThreadStart() { failThread_ = true; }
    // Run inside each delivery, on the reader thread (set before the reader starts).
    void OnDelivery(std::function<void()> action) { onDelivery_ = std::move(action); }

protected:
    void DeliverRawCode(RawCodeSink* receiver, uint32_t low, uint32_t high) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            deliveries_.push_back({low, high, platform::CurrentClock().TickCount()});
        }
        if (fake_ != nullptr && duration_ != 0) fake_->Advance(duration_);
        IRManDriver::DeliverRawCode(receiver, low, high);
        if (onDelivery_) onDelivery_();
    }
    bool StartReaderThread(platform::Thread& thread, platform::Thread::Entry entry, void* arg) override {
        if (failThread_) return false;
        return IRManDriver::StartReaderThread(thread, entry, arg);
    }

private:
    FakeSerial* fake_;
    std::atomic<uint32_t> duration_{0};
    bool failThread_ = false;
    std::function<void()> onDelivery_;
    std::mutex mutex_;
    std::vector<Delivery> deliveries_;
};

// Waits (bounded, polling) until the receiver's current driver reports `text`.
inline bool WaitForDriverStatus(CReceiver* r, const std::string& text) {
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

inline DriverList NullDriverOnly() {
    DriverList list;
    list.push_back(std::make_unique<NullIRDriver>());
    return list;
}

inline void SetOptionSetting(int32_t value) { GV_SetIntA("Remote Control", "IRMan Driver Option", value); }

class IRManFixture : public ::testing::Test {
protected:
    explicit IRManFixture(uint32_t start = 1000000) : fake(start) {}

    void SetUp() override {
        SetOptionSetting(0);
        // The last delivery time is process-wide: start every test well past the gate.
        irman::SetLastDeliveryTime(fake.TickCount() - 100000u);
        receiver = new CReceiver(&NullDriverOnly);
        receiver->AddRef();
    }
    void TearDown() override {
        driver.reset();
        receiver->Release();
    }

    RecordingIRManDriver& MakeDriver() {
        driver = std::make_unique<RecordingIRManDriver>(&fake);
        driver->SetStatusCallback(&status);
        return *driver;
    }
    // Starts the driver and waits until its reader runs.
    void StartRunning() {
        if (!driver) MakeDriver();
        driver->Start(receiver);
        ASSERT_TRUE(status.WaitFor(kRunning));
        ASSERT_TRUE(fake.WaitIdle());
    }
    // Six bytes `delay` ms from now; waits until the reader has dealt with them.
    void SendCode(uint32_t delay, std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6}, uint32_t spacing = 0) {
        fake.Send("COM1", delay, bytes, spacing);
        ASSERT_TRUE(fake.WaitIdle());
    }

    TempSettings settings;
    FakeSerial fake;
    FakeSerialScope scope{fake};
    StatusLog status;
    CReceiver* receiver = nullptr;
    std::unique_ptr<RecordingIRManDriver> driver;
};
