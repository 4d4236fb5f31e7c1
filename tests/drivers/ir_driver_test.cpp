// The driver base: identity from the ident string, status text and its listener, option defaults.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/ir_driver.h"
#include "tests/support/gate.h"
#include "tests/support/joining_thread.h"

namespace {

// Supplies only what every driver must; everything else is the base's.
class BareDriver : public drivers::IRDriver {
public:
    std::string GetName() override { return "Bare"; }
    std::string GetIdentString() override { return "BareV1"; }
    void Start(drivers::RawCodeSink*) override {}
    void Stop() override {}
    void Detach() override {}
    bool IsInitialised() override { return false; }
};

// Notifications arrive on whichever thread calls SetStatus, while the test reads from its own, so
// the list is guarded and Texts hands out a copy.
class RecordingStatus : public DriverStatusCallback {
public:
    void OnDriverStatus(const char* text) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_texts.push_back(text);
        }
        // Runs after the lock is released: an action that calls SetStatus re-enters this method on
        // the same thread, and locking the std::mutex a second time there could hang.
        if (onCall) onCall(text);
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    // Not guarded by the mutex, so it has to be set before the listener is registered. Left empty,
    // the listener only records.
    std::function<void(const char*)> onCall;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

}  // namespace

TEST(IRDriver, IdentityComesFromTheIdentString) {
    BareDriver driver;
    // BareDriver does not override GetIdent, so the base has to build the identity from
    // GetIdentString.
    const drivers::IRDriverIdent ident = driver.GetIdent();
    EXPECT_FALSE(ident.IsUnset());
    EXPECT_EQ(ident.Text(), "BareV1");
}

TEST(IRDriver, BaseOptionsMeanNoOptions) {
    BareDriver driver;
    EXPECT_FALSE(driver.SupportsOptions());
    EXPECT_EQ(driver.GetNumOptions(), 0u);
    EXPECT_EQ(driver.GetOptionName(0), nullptr);
    EXPECT_EQ(driver.GetOption(), 0u);
    // Without options a set is ignored, whether the value equals the reported 0 or, like 7, lies
    // outside the range.
    driver.SetOption(0);
    driver.SetOption(7);
    EXPECT_EQ(driver.GetOption(), 0u);
}

TEST(IRDriver, StatusIsEmptyUntilSetAndStoredWithoutAListener) {
    BareDriver driver;
    EXPECT_EQ(driver.GetStatus(), "");
    driver.SetStatus("Driver is initialising");
    EXPECT_EQ(driver.GetStatus(), "Driver is initialising");
    driver.SetStatus("");
    EXPECT_EQ(driver.GetStatus(), "");
}

TEST(IRDriver, ListenerHearsEachSetStatusOnceAlsoTheSameTextAgain) {
    BareDriver driver;
    RecordingStatus listener;
    driver.SetStatusCallback(&listener);
    driver.SetStatus("one");
    driver.SetStatus("one");
    driver.SetStatus("");
    driver.SetStatus("two");
    // Four sets give four entries in call order: neither the repeated "one" nor the empty text is
    // filtered out.
    EXPECT_EQ(listener.Texts(), (std::vector<std::string>{"one", "one", "", "two"}));
    driver.SetStatusCallback(nullptr);
    driver.SetStatus("unheard");
    // With the listener gone its count stays at four, yet the driver still stores the new text.
    EXPECT_EQ(listener.Texts().size(), 4u);
    EXPECT_EQ(driver.GetStatus(), "unheard");
}

TEST(IRDriver, ListenerMayReadTheStatusAgainFromInsideTheCall) {
    BareDriver driver;
    RecordingStatus listener;
    std::vector<std::string> seen;
    // GetStatus is called while SetStatus is still on this thread's stack. The text must already
    // be stored by then, and the read must not wait for the notification to end.
    listener.onCall = [&](const char*) { seen.push_back(driver.GetStatus()); };
    driver.SetStatusCallback(&listener);
    driver.SetStatus("Driver is not running");
    EXPECT_EQ(seen, (std::vector<std::string>{"Driver is not running"}));
}

TEST(IRDriver, ListenerMaySetTheStatusAgainFromInsideTheCall) {
    BareDriver driver;
    RecordingStatus listener;
    // Only "first" triggers another set, so the nesting ends at the second call.
    listener.onCall = [&](const char* text) {
        if (std::string(text) == "first") driver.SetStatus("second");
    };
    driver.SetStatusCallback(&listener);
    driver.SetStatus("first");
    // The listener records before it runs its action, so "first" comes ahead of "second" although
    // the nested call finishes earlier.
    EXPECT_EQ(listener.Texts(), (std::vector<std::string>{"first", "second"}));
    // The outer SetStatus must not write its own text again once the listener has returned.
    EXPECT_EQ(driver.GetStatus(), "second");
}

TEST(IRDriver, NoNotificationAfterUnregisteringFromAnotherThread) {
    // A notification that has begun completes before the unregistration returns; none starts after.
    BareDriver driver;
    std::atomic<int> calls{0};
    struct Counter : DriverStatusCallback {
        std::atomic<int>* calls;
        void OnDriverStatus(const char*) override { calls->fetch_add(1); }
    } counter;
    counter.calls = &calls;
    driver.SetStatusCallback(&counter);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (int i = 0; !stop.load(); ++i) driver.SetStatus(i % 2 == 0 ? "Driver is running" : "Driver is not running");
    });
    while (calls.load() < 100) std::this_thread::yield();
    driver.SetStatusCallback(nullptr);
    // Read only after the unregistration has returned. A notification still under way at this
    // point could raise the count later and fail the comparison below.
    const int afterUnregister = calls.load();
    // The worker goes on setting statuses during these yields, which gives a late notification the
    // chance to show.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    stop.store(true);
    worker.join();
    EXPECT_EQ(calls.load(), afterUnregister);
    EXPECT_FALSE(driver.GetStatus().empty());
}

TEST(IRDriver, UnregisteringWaitsForANotificationInProgressAndReadingTheStatusDoesNot) {
    // The listener is held inside its call on the driver's thread; meanwhile the status can be read
    // at once, and an unregistration from another thread returns only once the call has ended.
    BareDriver driver;
    // inCall reports that the listener has been entered, and release lets it return. Both are
    // declared before the threads that use them, so they are destroyed after them.
    Gate inCall, release;
    struct Holding : DriverStatusCallback {
        Gate* inCall;
        Gate* release;
        void OnDriverStatus(const char*) override {
            inCall->Open();
            release->WaitFor(std::chrono::seconds(10));
        }
    } holding;
    holding.inCall = &inCall;
    holding.release = &release;
    driver.SetStatusCallback(&holding);
    // The second function opens release, which the held listener waits for, so this thread can end
    // without sitting out the ten seconds.
    JoiningThread worker([&] { driver.SetStatus("busy"); }, [&] { release.Open(); });
    ASSERT_TRUE(inCall.WaitFor(std::chrono::seconds(10)));
    EXPECT_EQ(driver.GetStatus(), "busy");
    std::atomic<bool> unregistered{false};
    JoiningThread unregistering([&] {
        driver.SetStatusCallback(nullptr);
        unregistered.store(true);
    });
    // A blocked thread gives no signal to wait for, so a fixed pause gives the unregistration time
    // to return too early if it is going to.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(unregistered.load());
    release.Open();
    // The flag is stored after SetStatusCallback on that thread, so once the thread is joined it
    // shows that the call returned.
    unregistering.Join();
    EXPECT_TRUE(unregistered.load());
}

TEST(IRDriver, StatusLockStress) {
    BareDriver driver;
    RecordingStatus a, b;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) driver.SetStatus("status " + std::to_string(t) + "/" + std::to_string(i));
        });
    threads.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) {
            // Goes round null, a, b: i = 0 registers none, 1 registers a, 2 registers b, 3 none
            // again.
            driver.SetStatusCallback(i % 3 == 0 ? nullptr : (i % 3 == 1 ? &a : &b));
            const std::string status = driver.GetStatus();
            // Empty is possible only before the first set. From then on each read must give a text
            // with the writers' prefix; rfind with position 0 can match only at the start.
            EXPECT_TRUE(status.empty() || status.rfind("status ", 0) == 0);
        }
    });
    // The writers end by themselves after 2000 sets each. The third thread runs until stop is set,
    // so it has to be joined last.
    threads[0].join();
    threads[1].join();
    stop.store(true);
    threads[2].join();
    for (const std::string& text : a.Texts()) EXPECT_EQ(text.rfind("status ", 0), 0u);
}
