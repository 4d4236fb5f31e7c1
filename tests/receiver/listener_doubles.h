// Test doubles for the receiver: listener objects that record what they receive and count their
// references, a driver that counts its own destruction, and small helpers around windows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/ir_driver.h"
#include "receiver/receiver.h"
#include "tovarra/com_object.h"
#include "tovarra/tovarra.h"

struct ListenerCall {
    IReceiver* receiver;
    ULONG first;
    ULONG second;
};

// A listener object whose reference count is only counted, never acted on: the test owns the
// object and checks the count, so an extra Release shows as a wrong count. Besides its own
// IReceiverCallback it offers a second, distinct IReceiverCallback pointer to the same object
// (the same IUnknown), as an object with two interfaces would.
class RecordingListener : public tovarra::ComObject<IReceiverCallback, tovarra::Lifetime::OwnedByCreator> {
public:
    using Action = std::function<HRESULT(RecordingListener& self, IReceiver* receiver, ULONG first, ULONG second)>;

    explicit RecordingListener(HRESULT answer = S_OK) : m_answer(answer), m_second(this) {}

    // Counts the queries, and refuses them all when told to.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver* pReceiver, ULONG ulKeyCode, ULONG ulKeyData) override;

    IReceiverCallback* SecondInterface() { return &m_second; }
    // References held by others than the test's own one (negative after too many releases).
    long ExtraRefs() const { return static_cast<LONG>(References()) - 1; }
    long QueryCount() const { return m_queries.load(); }

    // Called (after recording) instead of answering with the fixed answer.
    void SetAction(Action action);
    void SetAnswer(HRESULT answer) { m_answer.store(answer); }
    // Answer QueryInterface with E_NOINTERFACE for everything, as a broken object might.
    void SetRefuseQueries(bool refuse) { m_refuseQueries.store(refuse); }
    // Count calls without keeping them (for long runs).
    void SetKeepCalls(bool keep) { m_keepCalls.store(keep); }
    std::vector<ListenerCall> Calls() const;
    size_t CallCount() const;
    void ClearCalls();

private:
    // Not an object of its own: every call, the count included, is the owner's.
    class SecondFace : public IReceiverCallback {
    public:
        explicit SecondFace(RecordingListener* owner) : m_owner(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
            return m_owner->QueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return m_owner->AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return m_owner->Release(); }
        HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver* r, ULONG a, ULONG b) override {
            return m_owner->OnIRMessage(r, a, b);
        }

    private:
        RecordingListener* m_owner;
    };

    std::atomic<long> m_queries{0};
    std::atomic<bool> m_refuseQueries{false};
    std::atomic<bool> m_keepCalls{true};
    std::atomic<size_t> m_callCount{0};
    std::atomic<HRESULT> m_answer;
    SecondFace m_second;
    mutable std::mutex m_mutex;
    std::vector<ListenerCall> m_calls;
    Action m_action;
};

// Drivers for tests. Start records the receiver and, when asked, starts a thread that delivers
// a code over and over until Detach or Stop, as a reader thread would; the destructor waits for
// that thread and counts itself. A TestDrivers object makes them for CReceiver and keeps what
// they share with the test; the drivers keep that record alive, so a driver torn down on
// another thread after the test's object is gone still has it.
class TestDrivers {
public:
    struct Config {
        bool deliverLoop = false;  // start a delivering thread in Start
        uint32_t low = 0;
        uint32_t high = 0;
        bool deliverInStart = false;  // deliver once inside Start, before the receiver is handed out
    };
    struct Record;

    TestDrivers();
    // The configuration of the drivers made from now on.
    void SetConfig(const Config& config);
    // The factory to hand to CReceiver: one test driver with the configuration set then.
    receiver::CReceiver::DriverFactory Factory();
    // How many of its drivers were destroyed; WaitForDestroyed waits (bounded) for the count.
    int Destroyed() const;
    bool WaitForDestroyed(int count) const;
    // How many codes the delivering threads handed to their receivers.
    uint64_t Deliveries() const;
    // Ends every delivering thread of these drivers, also of a receiver a failed test left
    // behind, and waits (bounded) until none delivers any more; false when one still does.
    bool Halt();

private:
    std::shared_ptr<Record> m_record;
};

class TestDriver : public drivers::IRDriver {
public:
    using Config = TestDrivers::Config;
    TestDriver(std::shared_ptr<TestDrivers::Record> record, const Config& config);
    ~TestDriver() override;

    std::string GetName() override { return "Test driver"; }
    std::string GetIdentString() override { return "TestDriver"; }
    void Start(drivers::RawCodeSink* receiver) override;
    void Stop() override;
    void Detach() override;
    bool IsInitialised() override { return true; }

private:
    static unsigned ThreadEntry(void* self);
    void StopThread();

    std::shared_ptr<TestDrivers::Record> m_record;
    Config m_config;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A message-only window of the calling thread, destroyed with the object (if still there).
class TestWindow {
public:
    TestWindow();
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    HWND Handle() const { return m_hwnd; }
    void Destroy();
    // Removes and returns every message waiting for this window.
    std::vector<MSG> Drain();
    bool HasPending() const;

private:
    HWND m_hwnd;
};

// A BSTR of the narrow text; the caller frees it.
BSTR MakeBstr(const std::string& text);
