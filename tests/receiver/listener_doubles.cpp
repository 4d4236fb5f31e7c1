/*
 * Records what a receiver delivers and plays the driver that delivers it. A factory call copies
 * the configuration out of a shared record and makes one driver, whose thread hands the same code
 * to its receiver until it is stopped, detached or halted. A listener at the far end notes each
 * call and answers with its action or its fixed result. Drivers report deliveries and their own
 * destruction through the record, which the test polls or waits on. The window helpers read the
 * calling thread's message queue.
 */
#include "tests/receiver/listener_doubles.h"

#include <chrono>
#include <thread>

#include "drivers/worker_thread.h"
#include "platform/text.h"
#include "receiver/receiver.h"

HRESULT RecordingListener::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    ++m_queries;
    // Refused queries have been counted by now too; only a null ppv goes uncounted.
    if (m_refuseQueries.load()) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(riid, ppv);
}

HRESULT RecordingListener::OnIRMessage(IReceiver* pReceiver, ULONG ulKeyCode, ULONG ulKeyData) {
    Action action;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_callCount;
        // Without keeping, the count still rises, so CallCount can exceed the size of Calls.
        if (m_keepCalls.load()) m_calls.push_back({pReceiver, ulKeyCode, ulKeyData});
        action = m_action;
    }
    // Runs a copy with the mutex released, so an action may call Calls, ClearCalls or SetAction on
    // this listener without deadlocking.
    if (action) return action(*this, pReceiver, ulKeyCode, ulKeyData);
    return m_answer.load();
}

void RecordingListener::SetAction(Action action) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_action = std::move(action);
}

std::vector<ListenerCall> RecordingListener::Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

size_t RecordingListener::CallCount() const { return m_callCount.load(); }

void RecordingListener::ClearCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
    m_callCount.store(0);
}

// The mutex guards config and destroyedCount; the atomics are used without it.
struct TestDrivers::Record {
    mutable std::mutex mutex;
    mutable std::condition_variable destroyed;
    Config config;
    int destroyedCount = 0;
    std::atomic<uint64_t> deliveries{0};
    std::atomic<bool> halted{false};
    std::atomic<int> delivering{0};  // delivering threads that have not ended yet
};

TestDrivers::TestDrivers() : m_record(std::make_shared<Record>()) {}

void TestDrivers::SetConfig(const Config& config) {
    std::lock_guard<std::mutex> lock(m_record->mutex);
    m_record->config = config;
}

receiver::CReceiver::DriverFactory TestDrivers::Factory() {
    // Captures the record, not this, so the factory still works after its TestDrivers is gone.
    return [record = m_record] {
        Config config;
        {
            std::lock_guard<std::mutex> lock(record->mutex);
            config = record->config;
        }
        drivers::DriverList list;
        list.push_back(std::make_unique<TestDriver>(record, config));
        return list;
    };
}

int TestDrivers::Destroyed() const {
    std::lock_guard<std::mutex> lock(m_record->mutex);
    return m_record->destroyedCount;
}

bool TestDrivers::WaitForDestroyed(int count) const {
    std::unique_lock<std::mutex> lock(m_record->mutex);
    // Bounded only so that a hang fails the test instead of stalling the run.
    return m_record->destroyed.wait_for(lock, std::chrono::seconds(20),
                                        [&] { return m_record->destroyedCount >= count; });
}

uint64_t TestDrivers::Deliveries() const { return m_record->deliveries.load(); }

bool TestDrivers::Halt() {
    // Never reset: a delivering thread started later ends before its first delivery.
    m_record->halted.store(true);
    // Bounded: a thread may be inside a listener that waits for the test.
    for (int i = 0; i < 20000 && m_record->delivering.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_record->delivering.load() == 0;
}

TestDriver::TestDriver(std::shared_ptr<TestDrivers::Record> record, const Config& config)
    : m_record(std::move(record)), m_config(config) {}

TestDriver::~TestDriver() {
    // Joins before counting, so a destruction the test sees means the thread has ended.
    StopThread();
    std::lock_guard<std::mutex> lock(m_record->mutex);
    ++m_record->destroyedCount;
    m_record->destroyed.notify_all();
}

void TestDriver::Start(drivers::RawCodeSink* receiver) {
    m_receiver.store(receiver);
    // Runs on the caller's thread and is not included in Deliveries.
    if (m_config.deliverInStart) receiver->DispatchRawCode(m_config.low, m_config.high);
    if (m_config.deliverLoop && !m_thread.joinable()) {
        m_stop.store(false);
        // Raised before the thread exists; otherwise Halt could read zero while one is just
        // starting.
        ++m_record->delivering;
        m_thread = std::thread(&TestDriver::ThreadEntry, this);
    }
}

void TestDriver::Stop() {
    m_receiver.store(nullptr);
    StopThread();
}

void TestDriver::Detach() {
    // Tells the thread to finish without waiting for it: the destructor waits.
    m_receiver.store(nullptr);
    // A dispatch already under way may still use the old receiver after this returns.
    m_stop.store(true);
}

void TestDriver::StopThread() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
}

unsigned TestDriver::ThreadEntry(void* self) {
    auto* driver = static_cast<TestDriver*>(self);
    drivers::WorkerThreadScope worker;
    TestDrivers::Record& record = *driver->m_record;
    while (!driver->m_stop.load() && !record.halted.load()) {
        // Loaded once per pass, so the pointer tested is the one called even if Stop clears it in
        // between.
        drivers::RawCodeSink* receiver = driver->m_receiver.load();
        if (receiver == nullptr) break;
        receiver->DispatchRawCode(driver->m_config.low, driver->m_config.high);
        ++record.deliveries;
    }
    --record.delivering;
    return 0;
}

TestWindow::TestWindow()
    : m_hwnd(CreateWindowExA(0, "Message", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) {}

TestWindow::~TestWindow() { Destroy(); }

void TestWindow::Destroy() {
    // The handle is kept afterwards, so IsWindow is what makes a second call do nothing.
    if (m_hwnd != nullptr && IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
}

std::vector<MSG> TestWindow::Drain() {
    std::vector<MSG> out;
    MSG msg;
    while (PeekMessageA(&msg, m_hwnd, 0, 0, PM_REMOVE)) out.push_back(msg);
    return out;
}

bool TestWindow::HasPending() const {
    MSG msg;
    return PeekMessageA(&msg, m_hwnd, 0, 0, PM_NOREMOVE) != FALSE;
}

BSTR MakeBstr(const std::string& text) {
    BSTR b = nullptr;
    platform::NarrowToBstr(text, &b);
    return b;
}
