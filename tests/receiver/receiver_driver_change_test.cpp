// Driver changes as hosts and their listeners make them: what the receiver answers once a change
// is accepted, changes a status listener asks for during a change, and a status listener that
// waits for a lock of the host while the host's thread, holding it, reads the receiver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/null_ir_driver.h"
#include "drivers/worker_thread.h"
#include "platform/text.h"
#include "receiver/module_lock.h"
#include "receiver/receiver.h"
#include "tests/receiver/listener_doubles.h"
#include "tests/support/gate.h"
#include "tests/support/host_reference.h"
#include "tests/support/joining_thread.h"
#include "tests/support/temp_env.h"

namespace {

constexpr uint32_t kLow = 0x78563412, kHigh = 0xBC9A;
constexpr auto kWait = std::chrono::seconds(10);

// A driver with options of its own and a worker thread that delivers a code or changes the status
// when the test asks, as a reader does when a button is pressed or the line goes away. It says
// "<name> running" once it has started its worker (on the starting thread) and "<name> stopped" as
// its worker ends (on the worker, while Stop waits for it).
class ScriptedDriver final : public drivers::IRDriver {
public:
    // `starts` and `optionsSet` count the Start and SetOption calls, and outlive the driver.
    ScriptedDriver(std::string name, uint32_t options, std::atomic<int>* starts, std::atomic<int>* optionsSet)
        : m_name(std::move(name)), m_options(options), m_starts(starts), m_optionsSet(optionsSet) {}
    ~ScriptedDriver() override { EndWorker(); }

    std::string GetName() override { return m_name; }
    std::string GetIdentString() override { return m_name + "V1"; }
    void Start(drivers::RawCodeSink* receiver) override {
        ++*m_starts;
        m_startedFor = receiver;
        m_receiver.store(receiver);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = false;
            m_worker = std::thread([this] { Work(); });
        }
        ChangeStatus(m_name + " running", true);
    }
    void Stop() override { EndWorker(); }
    void Detach() override {
        m_receiver.store(nullptr);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_changed.notify_all();
    }
    bool IsInitialised() override { return StatusReady(); }
    bool SupportsOptions() override { return m_options != 0; }
    uint32_t GetNumOptions() override { return m_options; }
    const char* GetOptionName(uint32_t) override { return "option"; }
    uint32_t GetOption() override { return m_option.load(); }
    void SetOption(uint32_t index) override {
        ++*m_optionsSet;
        m_option.store(index);
        Stop();
        Start(m_startedFor);
    }

    // Asks the worker to deliver one code, or to set a status text.
    void Deliver() { Post(""); }
    void SayOnWorker(const std::string& text) { Post(text); }

private:
    void Post(const std::string& job) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(job);
        m_changed.notify_all();
    }
    void EndWorker() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
            m_changed.notify_all();
        }
        if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) m_worker.join();
    }
    void Work() {
        drivers::WorkerThreadScope worker;
        for (;;) {
            std::string job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
                if (m_quit) break;
                job = m_jobs.front();
                m_jobs.pop_front();
            }
            if (!job.empty()) {
                SetStatus(job);
            } else if (drivers::RawCodeSink* receiver = m_receiver.load()) {
                receiver->DispatchRawCode(kLow, kHigh);
            }
        }
        ChangeStatus(m_name + " stopped", false);
    }

    std::string m_name;
    uint32_t m_options;
    std::atomic<uint32_t> m_option{0};
    std::atomic<int>* m_starts;
    std::atomic<int>* m_optionsSet;
    drivers::RawCodeSink* m_startedFor = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_jobs;
    bool m_quit = false;
    std::thread m_worker;
};

// The null driver, then A with four options and B with two: the test keeps their addresses (for
// as long as the receiver lives) and how often each was started and had its option set.
struct Drivers {
    ScriptedDriver* a = nullptr;
    ScriptedDriver* b = nullptr;
    std::atomic<int> aStarts{0}, bStarts{0}, aOptionsSet{0}, bOptionsSet{0};
    receiver::CReceiver::DriverFactory Factory() {
        return [this] {
            drivers::DriverList list;
            list.push_back(std::make_unique<drivers::NullIRDriver>());
            auto first = std::make_unique<ScriptedDriver>("A", 4, &aStarts, &aOptionsSet);
            auto second = std::make_unique<ScriptedDriver>("B", 2, &bStarts, &bOptionsSet);
            a = first.get();
            b = second.get();
            list.push_back(std::move(first));
            list.push_back(std::move(second));
            return list;
        };
    }
};

// A status listener that records each text and may act inside the call.
class StatusListener final : public DriverStatusCallback {
public:
    void OnDriverStatus(const char* text) override {
        std::function<void(const std::string&)> action;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_texts.emplace_back(text);
            action = m_action;
        }
        m_changed.notify_all();
        if (action) action(text);
    }
    ULONG* Address() { return reinterpret_cast<ULONG*>(static_cast<DriverStatusCallback*>(this)); }
    void SetAction(std::function<void(const std::string&)> action) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_action = std::move(action);
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    bool WaitFor(const std::string& text) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWait, [&] {
            for (const std::string& t : m_texts)
                if (t == text) return true;
            return false;
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_texts;
    std::function<void(const std::string&)> m_action;
};

// A host's lock that a waiter can give up on (a flag under a condition variable).
class HostLock {
public:
    void Lock() { LockFor(std::chrono::hours(1)); }
    bool LockFor(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [this] { return !m_held; })) return false;
        m_held = true;
        return true;
    }
    void Unlock() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
};

std::string Status(IReceiver* r) {
    BSTR b = nullptr;
    EXPECT_EQ(r->GetDriverStatus(&b), S_OK);
    std::string text = platform::WideToNarrow(b);
    SysFreeString(b);
    return text;
}

// What the readings answer, in one line: driver, option count, supports, option (or -1).
struct Reading {
    ULONG driver = 99;
    ULONG options = 99;
    HRESULT supports = E_FAIL;
    long option = -1;
    bool operator==(const Reading& o) const {
        return driver == o.driver && options == o.options && supports == o.supports && option == o.option;
    }
};

void PrintTo(const Reading& r, std::ostream* os) {
    *os << "driver " << r.driver << ", " << r.options << " options, supports " << r.supports << ", option " << r.option;
}

Reading Read(IReceiver* r) {
    Reading reading;
    r->GetDriver(&reading.driver);
    r->GetNumDriverOptions(&reading.options);
    reading.supports = r->SupportsDriverOptions();
    ULONG option = 0;
    if (r->GetDriverOption(&option) == S_OK) reading.option = static_cast<long>(option);
    return reading;
}

class DriverChangeRules : public ::testing::Test {
protected:
    // A receiver on driver A (index 1).
    receiver::CReceiver* Make() {
        WriteFile(m_settings.Path(), "[Remote Control]\nInput Driver=AV1\n");
        return new receiver::CReceiver(m_drivers.Factory());
    }

    TempSettings m_settings;
    Drivers m_drivers;
};

TEST_F(DriverChangeRules, AListenersChangeIsWhatEveryReadingAnswersAtOnce) {
    struct Case {
        const char* name;
        // The listener's changes, in order, each answered S_OK.
        std::function<void(IReceiver*)> change;
        Reading seen;  // what the listener reads right after, and the host once all is done
    };
    const Case cases[] = {
        {"SetDriver(0)", [](IReceiver* r) { EXPECT_EQ(r->SetDriver(0), S_OK); }, {0, 0, S_FALSE, 0}},
        {"SetDriverOption(2)", [](IReceiver* r) { EXPECT_EQ(r->SetDriverOption(2), S_OK); }, {1, 4, S_OK, 2}},
        {"SetDriver(2)", [](IReceiver* r) { EXPECT_EQ(r->SetDriver(2), S_OK); }, {2, 2, S_OK, 0}},
        // Checked against B, which the change before it selects: 3 is beyond B's two options.
        {"SetDriver(2), SetDriverOption(3)",
         [](IReceiver* r) {
             EXPECT_EQ(r->SetDriver(2), S_OK);
             EXPECT_EQ(r->SetDriverOption(3), E_INVALIDARG);
             EXPECT_EQ(r->SetDriverOption(1), S_OK);
         },
         {2, 2, S_OK, 1}},
        // Back from B to A, which has four.
        {"SetDriver(2), SetDriver(1), SetDriverOption(3)",
         [](IReceiver* r) {
             EXPECT_EQ(r->SetDriver(2), S_OK);
             EXPECT_EQ(r->SetDriver(1), S_OK);
             EXPECT_EQ(r->SetDriverOption(3), S_OK);
         },
         {1, 4, S_OK, 3}},
        // The null driver has no option to set.
        {"SetDriver(0), SetDriverOption(0)",
         [](IReceiver* r) {
             EXPECT_EQ(r->SetDriver(0), S_OK);
             EXPECT_EQ(r->SetDriverOption(0), E_INVALIDARG);
         },
         {0, 0, S_FALSE, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingListener listener;
        Reading inside;
        std::atomic<bool> done{false};
        listener.SetAction([&](RecordingListener&, IReceiver* r, ULONG, ULONG) {
            if (!done.load()) {
                c.change(r);
                // The driver's worker is this very thread: nothing has been carried out yet.
                inside = Read(r);
                done.store(true);
            }
            return S_OK;
        });
        HostReference receiver(Make());
        ASSERT_EQ(receiver->AddRawCallback(&listener), S_OK);
        m_drivers.a->Deliver();
        for (int i = 0; i < 10000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(done.load());
        EXPECT_EQ(inside, c.seen);
        // Read on the host's thread, before, during or after the hand-off: the same.
        EXPECT_EQ(Read(receiver.Get()), c.seen);
        // A host change afterwards comes after the listener's: it has been carried out by then.
        ASSERT_EQ(receiver->SetDriver(c.seen.driver), S_OK);
        EXPECT_EQ(Read(receiver.Get()), c.seen);
        EXPECT_EQ(receiver.Release(), 0u);
    }
}

TEST_F(DriverChangeRules, AStatusListenerRegisteredAfterAListenersChangeHearsTheNewDriver) {
    RecordingListener listener;
    StatusListener status;
    std::atomic<bool> done{false};
    listener.SetAction([&](RecordingListener&, IReceiver* r, ULONG, ULONG) {
        if (!done.exchange(true)) {
            EXPECT_EQ(r->SetDriver(2), S_OK);
            EXPECT_EQ(r->RegisterDriverStatusCallback(status.Address()), S_OK);
        }
        return S_OK;
    });
    HostReference receiver(Make());
    ASSERT_EQ(receiver->AddRawCallback(&listener), S_OK);
    m_drivers.a->Deliver();
    ASSERT_TRUE(status.WaitFor("B running"));
    // A's own end is not B's: the listener hears only the driver it registered on.
    EXPECT_EQ(status.Texts(), std::vector<std::string>{"B running"});
    EXPECT_EQ(Status(receiver.Get()), "B running");
    EXPECT_EQ(receiver->UnregisterDriverStatusCallback(), S_OK);
    EXPECT_EQ(receiver.Release(), 0u);
}

TEST_F(DriverChangeRules, AChangeAStatusListenerAsksForDuringAChangeIsDoneBeforeTheHostsCallReturns) {
    struct Case {
        const char* name;
        // Heard during the host's SetDriver(2); the status listener changes the driver then.
        const char* heard;
        std::function<HRESULT(IReceiver*)> change;
        const char* statusAfter;  // the status once the host's call has returned
        Reading after;
    };
    const Case cases[] = {
        // On the host's own thread, inside B's Start.
        {"B running: SetDriverOption(1)",
         "B running",
         [](IReceiver* r) { return r->SetDriverOption(1); },
         "B running",
         {2, 2, S_OK, 1}},
        {"B running: SetDriver(1)",
         "B running",
         [](IReceiver* r) { return r->SetDriver(1); },
         "A running",
         {1, 4, S_OK, 0}},
        // On A's worker, while the host's thread waits for it to end.
        {"A stopped: SetDriver(0)",
         "A stopped",
         [](IReceiver* r) { return r->SetDriver(0); },
         "Infrared reception is disabled",
         {0, 0, S_FALSE, 0}},
        {"A stopped: SetDriverOption(1)",
         "A stopped",
         [](IReceiver* r) { return r->SetDriverOption(1); },
         "B running",
         {2, 2, S_OK, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusListener status;
        HostReference receiver(Make());
        std::atomic<bool> armed{false};
        HRESULT answer = E_FAIL;
        status.SetAction([&](const std::string& text) {
            if (text == c.heard && armed.exchange(false)) answer = c.change(receiver.Get());
        });
        // On both drivers: the one stopped and the one started.
        ASSERT_EQ(receiver->RegisterDriverStatusCallback(status.Address()), S_OK);
        ASSERT_EQ(receiver->SetDriver(2), S_OK);
        ASSERT_EQ(receiver->RegisterDriverStatusCallback(status.Address()), S_OK);
        ASSERT_EQ(receiver->SetDriver(1), S_OK);
        ASSERT_EQ(receiver->RegisterDriverStatusCallback(status.Address()), S_OK);
        armed.store(true);

        ASSERT_EQ(receiver->SetDriver(2), S_OK);
        EXPECT_EQ(answer, S_OK);
        EXPECT_EQ(Status(receiver.Get()), c.statusAfter);
        EXPECT_EQ(Read(receiver.Get()), c.after);
        EXPECT_EQ(receiver->UnregisterDriverStatusCallback(), S_OK);
        EXPECT_EQ(receiver.Release(), 0u);
    }
}

TEST_F(DriverChangeRules, AStatusListenerWaitingForTheHostsLockBlocksNoReadingOfTheHostsThread) {
    // The host's own lock: its status listener takes it, and so does its thread that reads the
    // receiver. The listener's wait is bounded only so that a deadlock fails the test.
    HostLock hostLock;
    std::atomic<bool> entered{false}, gaveUp{false};
    StatusListener status;
    status.SetAction([&](const std::string& text) {
        if (text != "line trouble") return;
        entered.store(true);
        if (hostLock.LockFor(std::chrono::seconds(5)))
            hostLock.Unlock();
        else
            gaveUp.store(true);
    });
    HostReference receiver(Make());
    ASSERT_EQ(receiver->RegisterDriverStatusCallback(status.Address()), S_OK);
    {
        hostLock.Lock();
        struct Held {
            HostLock& lock;
            ~Held() { lock.Unlock(); }
        } held{hostLock};
        m_drivers.a->SayOnWorker("line trouble");
        for (int i = 0; i < 10000 && !entered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(entered.load());
        // The status text is already the new one; none of these waits for the listener.
        EXPECT_EQ(Status(receiver.Get()), "line trouble");
        EXPECT_EQ(receiver->InitOK(), S_OK);
        EXPECT_EQ(Read(receiver.Get()), (Reading{1, 4, S_OK, 0}));
        BSTR b = nullptr;
        EXPECT_EQ(receiver->GetDriverOptionInfo(0, &b), S_OK);
        SysFreeString(b);
        ULONG count = 0;
        EXPECT_EQ(receiver->GetNumDrivers(&count), S_OK);
        EXPECT_FALSE(gaveUp.load()) << "a reading waited for the status listener";
    }
    // Registering waits for the notification in progress: by then the listener has its lock.
    EXPECT_EQ(receiver->UnregisterDriverStatusCallback(), S_OK);
    EXPECT_FALSE(gaveUp.load());
    EXPECT_EQ(receiver.Release(), 0u);
}

TEST_F(DriverChangeRules, TheLastReleaseDropsAListenersChangeNotYetBegun) {
    StatusListener status;
    RecordingListener listener;
    HostReference receiver(Make());
    ASSERT_EQ(receiver->AddRawCallback(&listener), S_OK);
    // The status listener goes on B, for the host's later change to it.
    ASSERT_EQ(receiver->SetDriver(2), S_OK);
    ASSERT_EQ(receiver->RegisterDriverStatusCallback(status.Address()), S_OK);
    ASSERT_EQ(receiver->SetDriver(1), S_OK);
    // The host's second thread changes to B and is held inside B's start, so a listener's change
    // can only wait in line behind it; it goes on once the receiver is closed.
    Gate runnerBusy;
    std::atomic<bool> sawClosed{false}, giveUp{false};
    status.SetAction([&](const std::string& text) {
        if (text != "B running") return;
        runnerBusy.Open();
        sawClosed.store(WaitUntilClosed(receiver.Get(), &giveUp));
    });
    HRESULT hostChange = E_FAIL;
    JoiningThread host([&] { hostChange = receiver->SetDriver(2); }, [&] { giveUp.store(true); });
    ASSERT_TRUE(runnerBusy.WaitFor(kWait));
    std::atomic<HRESULT> asked{E_FAIL};
    listener.SetAction([&](RecordingListener&, IReceiver* r, ULONG, ULONG) {
        asked.store(r->SetDriverOption(1));
        return S_OK;
    });
    m_drivers.b->Deliver();
    for (int i = 0; i < 10000 && asked.load() == E_FAIL; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(asked.load(), S_OK);
    EXPECT_EQ(Read(receiver.Get()), (Reading{2, 2, S_OK, 1}));
    // A third host thread's change waits in line too, behind the listener's.
    HRESULT waitingChange = E_FAIL;
    JoiningThread waiting([&] { waitingChange = receiver->SetDriver(0); });
    for (int i = 0; i < 10000 && Read(receiver.Get()).driver != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Read(receiver.Get()), (Reading{0, 0, S_FALSE, 0}));

    // The last Release waits for the change under way (the host's), and drops the others; the
    // host thread whose change was dropped is told so and returns.
    const LONG locks = receiver::ModuleLockCount() - 1;
    EXPECT_EQ(receiver.Release(), 0u);
    const size_t heard = status.Texts().size();
    host.Join();
    waiting.Join();
    EXPECT_TRUE(sawClosed.load());
    EXPECT_EQ(hostChange, S_OK);
    EXPECT_EQ(waitingChange, E_UNEXPECTED);
    EXPECT_EQ(m_drivers.bOptionsSet.load(), 0);
    // The hand-off thread that would have carried it out finds nothing to do and ends.
    for (int i = 0; i < 10000 && receiver::ModuleLockCount() != locks; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(receiver::ModuleLockCount(), locks);
    EXPECT_EQ(status.Texts().size(), heard);
    EXPECT_EQ(listener.ExtraRefs(), 0);
}

TEST_F(DriverChangeRules, ALastReleaseWhileTheOldDriverStopsStartsNoOther) {
    // The host's status listener lets go of the receiver when it hears A stop, on A's worker,
    // during the host's own change to B: B is not started for a receiver that is going.
    StatusListener status;
    HostReference receiver(Make());
    ASSERT_EQ(receiver->RegisterDriverStatusCallback(status.Address()), S_OK);
    receiver.HandOver();
    std::atomic<ULONG> released{99};
    status.SetAction([&](const std::string& text) {
        if (text == "A stopped") released.store(receiver->Release());
    });
    const LONG locks = receiver::ModuleLockCount() - 1;
    EXPECT_EQ(receiver->SetDriver(2), E_UNEXPECTED);
    EXPECT_EQ(released.load(), 0u);
    for (int i = 0; i < 10000 && receiver::ModuleLockCount() != locks; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(receiver::ModuleLockCount(), locks);
    EXPECT_EQ(m_drivers.bStarts.load(), 0);
    EXPECT_EQ(status.Texts(), std::vector<std::string>{"A stopped"});
}

}  // namespace
