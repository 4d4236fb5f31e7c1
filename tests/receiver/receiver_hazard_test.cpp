// The receiver's reference around a delivery: the host's last reference dropped while a worker
// delivers, a listener dropping it from inside its call, a code before the object is handed
// out; a stress run of deliveries against registry changes and key-file reloads, and one of
// listeners that their removal destroys while two threads deliver.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/text.h"
#include "receiver/module_lock.h"
#include "receiver/receiver.h"
#include "tests/receiver/listener_doubles.h"
#include "tests/support/gate.h"
#include "tests/support/host_reference.h"
#include "tests/support/joining_thread.h"
#include "tests/support/temp_env.h"
#include "tovarra/com_object.h"

namespace {

constexpr uint32_t kLow = 0x78563412, kHigh = 0xBC9A;

// Waits (bounded, so a hang fails instead of stalling) until the module lock count is back.
bool WaitForModuleLockCount(LONG expected) {
    for (int i = 0; i < 20000; ++i) {
        if (receiver::ModuleLockCount() == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class HazardTest : public ::testing::Test {
protected:
    void SetUp() override { m_baseLocks = receiver::ModuleLockCount(); }
    // The receiver has gone exactly once and the module is back where it was.
    void ExpectTornDownOnce() {
        EXPECT_TRUE(m_drivers.WaitForDestroyed(1));
        EXPECT_TRUE(WaitForModuleLockCount(m_baseLocks));
        EXPECT_EQ(m_drivers.Destroyed(), 1);
    }

    TempSettings m_settings;
    TestDrivers m_drivers;
    LONG m_baseLocks = 0;
};

// Bounded only so that a hang fails the test instead of stalling the run.
constexpr std::chrono::seconds kGateWait{20};

TEST_F(HazardTest, HostsLastReleaseWaitsForTheDeliveryUnderWayAndIsFinal) {
    TestDriver::Config config;
    config.deliverLoop = true;
    config.low = kLow;
    config.high = kHigh;
    m_drivers.SetConfig(config);
    RecordingListener listener, key;
    listener.SetKeepCalls(false);
    Gate inDelivery;
    std::atomic<bool> armed{true}, sawClosed{false}, listenerReturned{false}, released{false};
    std::atomic<int> callsAfterRelease{0};
    listener.SetAction([&](RecordingListener&, IReceiver* r, ULONG, ULONG) {
        if (released.load()) ++callsAfterRelease;
        if (armed.exchange(false)) {
            inDelivery.Open();
            sawClosed.store(WaitUntilClosed(r));
            listenerReturned.store(true);
        }
        return S_OK;
    });
    key.SetAction([&](RecordingListener&, IReceiver*, ULONG, ULONG) {
        if (released.load()) ++callsAfterRelease;
        return S_OK;
    });
    HostReference receiver(new receiver::CReceiver(m_drivers.Factory()), [&] { EXPECT_TRUE(m_drivers.Halt()); });
    ASSERT_EQ(receiver->AddRawCallback(&listener), S_OK);
    ASSERT_EQ(receiver->AddCallback(&key), S_OK);
    ASSERT_TRUE(inDelivery.WaitFor(kGateWait));
    // The host's Release is the last, though a delivery is under way: it returns 0, and only once
    // that delivery has finished with its listener.
    EXPECT_EQ(receiver.Release(), 0u);
    released.store(true);
    EXPECT_TRUE(sawClosed.load());
    EXPECT_TRUE(listenerReturned.load());
    EXPECT_EQ(m_drivers.Destroyed(), 1);
    EXPECT_EQ(receiver::ModuleLockCount(), m_baseLocks);
    EXPECT_EQ(callsAfterRelease.load(), 0);
    EXPECT_EQ(listener.ExtraRefs(), 0);
    EXPECT_EQ(key.ExtraRefs(), 0);
}

TEST_F(HazardTest, HostReleasesAtAnyMomentOfFreeRunningDeliveries) {
    TestDriver::Config config;
    config.deliverLoop = true;
    config.low = kLow;
    config.high = kHigh;
    m_drivers.SetConfig(config);
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        RecordingListener raw, key;
        raw.SetKeepCalls(false);
        HostReference receiver(new receiver::CReceiver(m_drivers.Factory()), [&] { EXPECT_TRUE(m_drivers.Halt()); });
        ASSERT_EQ(receiver->AddRawCallback(&raw), S_OK);
        ASSERT_EQ(receiver->AddCallback(&key), S_OK);
        while (raw.CallCount() < static_cast<size_t>(round * 3)) std::this_thread::yield();
        receiver.Release();
        ASSERT_TRUE(m_drivers.WaitForDestroyed(round));
        ASSERT_TRUE(WaitForModuleLockCount(m_baseLocks));
        EXPECT_EQ(m_drivers.Destroyed(), round);
        EXPECT_EQ(raw.ExtraRefs(), 0);
        EXPECT_EQ(key.ExtraRefs(), 0);
    }
}

TEST_F(HazardTest, ListenerDropsTheLastReferenceInsideItsCall) {
    // Once from the driver's own worker, once from a thread that calls the receiver directly.
    for (bool byDriver : {true, false}) {
        SCOPED_TRACE(byDriver ? "driver worker" : "plain thread");
        m_drivers = TestDrivers();
        TestDriver::Config config;
        config.deliverLoop = byDriver;
        config.low = kLow;
        config.high = kHigh;
        m_drivers.SetConfig(config);
        RecordingListener listener, key;
        listener.SetKeepCalls(false);
        std::atomic<bool> holdsReference{true};
        std::atomic<ULONG> countAfterRelease{99};
        listener.SetAction([&](RecordingListener&, IReceiver* r, ULONG, ULONG) {
            // The host handed its only reference to this listener.
            if (holdsReference.exchange(false)) countAfterRelease.store(r->Release());
            return S_OK;
        });
        HostReference receiver(new receiver::CReceiver(m_drivers.Factory()), [&] { EXPECT_TRUE(m_drivers.Halt()); });
        receiver.HandOver();
        ASSERT_EQ(receiver->AddRawCallback(&listener), S_OK);
        ASSERT_EQ(receiver->AddCallback(&key), S_OK);
        if (!byDriver) std::thread([r = receiver.Get()] { r->DispatchRawCode(kLow, kHigh); }).join();
        ExpectTornDownOnce();
        // The last Release is the last, whoever holds the receiver meanwhile.
        EXPECT_EQ(countAfterRelease.load(), 0u);
        EXPECT_EQ(listener.ExtraRefs(), 0);
        EXPECT_EQ(key.ExtraRefs(), 0);
    }
}

TEST_F(HazardTest, ALastReleaseInsideAListenerEndsTheDeliveryThere) {
    const std::string keys = m_settings.Dir().File("keys.txt");
    WriteFile(keys, "IRVK_PLAY 78563412 BC9A\n");
    RecordingListener releasing, laterRaw, key;
    HostReference receiver(new receiver::CReceiver(m_drivers.Factory()));
    BSTR name = MakeBstr(keys);
    ASSERT_EQ(receiver->SetFilename(name), S_OK);
    SysFreeString(name);
    receiver.HandOver();
    ULONG answer = 99;
    releasing.SetAction([&](RecordingListener&, IReceiver* r, ULONG, ULONG) {
        answer = r->Release();
        return S_OK;
    });
    for (RecordingListener* l : {&releasing, &laterRaw}) ASSERT_EQ(receiver->AddRawCallback(l), S_OK);
    ASSERT_EQ(receiver->AddCallback(&key), S_OK);
    std::thread([r = receiver.Get()] { r->DispatchRawCode(kLow, kHigh); }).join();
    ExpectTornDownOnce();
    EXPECT_EQ(answer, 0u);
    // Neither the raw listener after it nor the key listener is called once the host let go.
    EXPECT_EQ(releasing.CallCount(), 1u);
    EXPECT_EQ(laterRaw.CallCount(), 0u);
    EXPECT_EQ(key.CallCount(), 0u);
    for (RecordingListener* l : {&releasing, &laterRaw, &key}) EXPECT_EQ(l->ExtraRefs(), 0);
}

TEST_F(HazardTest, CodeBeforeTheFirstReferenceLeavesTheObjectAlone) {
    TestDriver::Config config;
    config.deliverInStart = true;
    config.low = kLow;
    config.high = kHigh;
    m_drivers.SetConfig(config);
    receiver::CReceiver* receiver = new receiver::CReceiver(m_drivers.Factory());
    EXPECT_EQ(m_drivers.Destroyed(), 0);
    EXPECT_EQ(receiver->AddRef(), 1u);
    EXPECT_EQ(receiver->Release(), 0u);
    EXPECT_EQ(m_drivers.Destroyed(), 1);
    EXPECT_EQ(receiver::ModuleLockCount(), m_baseLocks);
}

// Drivers whose teardown a test watches: the first counts its destruction; the second, started
// as the current driver, delivers one more code once it is detached, as a reader that read its
// back-pointer just before the detach would, and is destroyed only after that delivery.
class TeardownProbe : public drivers::IRDriver {
public:
    explicit TeardownProbe(std::atomic<bool>* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~TeardownProbe() override {
        if (m_thread.joinable()) m_thread.join();
        if (m_destroyed != nullptr) m_destroyed->store(true);
    }
    std::string GetName() override { return "Probe"; }
    std::string GetIdentString() override { return "Probe"; }
    void Start(drivers::RawCodeSink* receiver) override { m_sink = receiver; }
    void Stop() override {}
    void Detach() override {
        if (m_sink != nullptr) m_thread = std::thread([sink = m_sink] { sink->DispatchRawCode(kLow, kHigh); });
    }
    bool IsInitialised() override { return true; }

private:
    std::atomic<bool>* m_destroyed;
    drivers::RawCodeSink* m_sink = nullptr;
    std::thread m_thread;
};

TEST_F(HazardTest, ADeliveryThatBeginsDuringTeardownCallsNobody) {
    std::atomic<bool> firstDestroyed{false};
    const receiver::CReceiver::DriverFactory factory = [&] {
        drivers::DriverList list;
        list.push_back(std::make_unique<TeardownProbe>(&firstDestroyed));
        list.push_back(std::make_unique<TeardownProbe>());
        return list;
    };
    RecordingListener raw, key;
    HostReference receiver(new receiver::CReceiver(factory));
    ASSERT_EQ(receiver->SetDriver(1), S_OK);
    ASSERT_EQ(receiver->AddRawCallback(&raw), S_OK);
    ASSERT_EQ(receiver->AddCallback(&key), S_OK);
    // The second driver delivers once more after its detach, before it is destroyed.
    EXPECT_EQ(receiver.Release(), 0u);
    ASSERT_TRUE(firstDestroyed.load());
    EXPECT_EQ(raw.CallCount(), 0u);
    EXPECT_EQ(key.CallCount(), 0u);
    EXPECT_EQ(raw.ExtraRefs(), 0);
    EXPECT_EQ(key.ExtraRefs(), 0);
    EXPECT_EQ(receiver::ModuleLockCount(), m_baseLocks);
}

// Two key files binding overlapping codes: every key event must be one of their bindings.
struct StressCode {
    uint32_t low, high;
    ULONG inFirst, inSecond;  // key code each file binds it to, 0 for none
};
constexpr StressCode kStressCodes[] = {
    {0x78563412, 0xBC9A, IRVK_PLAY, IRVK_STOP},
    {0x0A0B0C0D, 0xF00F, IRVK_STOP, 0},
    {0x1F2E3D4C, 0x0, 0, IRVK_PAUSE},
    {0x11223344, 0x5566, 0, 0},
};
constexpr const char* kStressFirst = "IRVK_PLAY 78563412 BC9A\nIRVK_STOP 0A0B0C0D F00F\n";
constexpr const char* kStressSecond = "IRVK_STOP 78563412 BC9A\nIRVK_PAUSE 1F2E3D4C 0\n";

TEST_F(HazardTest, StressDeliveriesAgainstRegistryChangesAndKeyFileReloads) {
    const std::string first = m_settings.Dir().File("first.txt");
    const std::string second = m_settings.Dir().File("second.txt");
    WriteFile(first, kStressFirst);
    WriteFile(second, kStressSecond);
    BSTR names[2] = {MakeBstr(first), MakeBstr(second)};

    // A permanent raw listener notes which code is being delivered; key listeners check that
    // the key they get is one the files bind for that code.
    std::atomic<int> current{-1};
    std::atomic<int> badKeys{0};
    std::atomic<int> keyEvents{0};
    RecordingListener tracker;
    tracker.SetKeepCalls(false);
    tracker.SetAction([&](RecordingListener&, IReceiver*, ULONG low, ULONG high) {
        int found = -1;
        for (int i = 0; i < 4; ++i)
            if (kStressCodes[i].low == low && kStressCodes[i].high == high) found = i;
        current.store(found);
        return S_OK;
    });
    // The churned listeners sit in both lists: a raw event is one of the codes, a key event must
    // be a binding of the code being delivered.
    auto checkEvent = [&](ULONG first, ULONG second) {
        for (const StressCode& c : kStressCodes)
            if (c.low == first && c.high == second) return;
        const ULONG key = first, data = second;
        const int i = current.load();
        ++keyEvents;
        if (i < 0 || data != 0 || key == 0 || (key != kStressCodes[i].inFirst && key != kStressCodes[i].inSecond))
            ++badKeys;
    };
    constexpr int kListeners = 6;
    RecordingListener listeners[kListeners];
    for (RecordingListener& l : listeners) {
        l.SetKeepCalls(false);
        l.SetAction([&](RecordingListener&, IReceiver*, ULONG key, ULONG data) {
            checkEvent(key, data);
            return S_OK;
        });
    }
    HostReference receiver(new receiver::CReceiver(m_drivers.Factory()));
    ASSERT_EQ(receiver->AddRawCallback(&tracker), S_OK);

    std::atomic<bool> done{false};
    std::atomic<uint64_t> dispatched{0};
    // The deliveries keep pace with the changes, a few ahead of them: a free-running dispatcher
    // would only pile up window messages (each a round trip to the window system under Wine,
    // where such a flood slowed the test down a hundredfold).
    std::atomic<uint64_t> changes{0};
    JoiningThread dispatcher(
        [&] {
            for (unsigned n = 0; !done.load(); ++n) {
                while (dispatched.load() > 4 * changes.load() + 16 && !done.load()) std::this_thread::yield();
                const StressCode& c = kStressCodes[n % 4];
                receiver->DispatchRawCode(c.low, c.high);
                ++dispatched;
            }
        },
        [&] { done.store(true); });

    UINT id = 0;
    int badMessages = 0;
    std::vector<std::unique_ptr<TestWindow>> windows;
    auto drain = [&](TestWindow& w) {
        for (const MSG& m : w.Drain()) {
            bool known = false;
            for (const StressCode& c : kStressCodes)
                known = known || (m.wParam != 0 && (m.wParam == c.inFirst || m.wParam == c.inSecond));
            if (m.message != id || m.lParam != 0 || !known) ++badMessages;
        }
    };
    for (int i = 0; i < 20000; ++i, ++changes) {
        RecordingListener& l = listeners[i % kListeners];
        switch (i % 8) {
            case 0: receiver->AddCallback(&l); break;
            case 1: receiver->AddRawCallback(l.SecondInterface()); break;
            case 2: receiver->RemoveCallback(l.SecondInterface()); break;
            case 3: receiver->RemoveRawCallback(&l); break;
            case 4:
                windows.push_back(std::make_unique<TestWindow>());
                receiver->AddPostbackWindow(windows.back()->Handle(), &id);
                break;
            case 5:
                if (!windows.empty()) {
                    // Sometimes destroyed first and left registered, sometimes removed first.
                    TestWindow& w = *windows.front();
                    drain(w);
                    if (i % 16 == 5) {
                        w.Destroy();
                        receiver->RemovePostbackWindow(w.Handle());
                    } else {
                        receiver->RemovePostbackWindow(w.Handle());
                        w.Destroy();
                    }
                    windows.erase(windows.begin());
                }
                break;
            case 6: receiver->SetFilename(names[(i / 8) % 2]); break;
            case 7:
                for (auto& w : windows) drain(*w);
                std::this_thread::yield();
                break;
        }
    }
    // Let deliveries overlap the last changes before stopping.
    const uint64_t seen = dispatched.load();
    changes.store(seen);
    while (dispatched.load() < seen + 100) std::this_thread::yield();
    done.store(true);
    dispatcher.Join();
    for (auto& w : windows) drain(*w);

    EXPECT_EQ(badKeys.load(), 0);
    EXPECT_GT(keyEvents.load(), 0);
    EXPECT_EQ(badMessages, 0);
    receiver.Release();
    EXPECT_EQ(tracker.ExtraRefs(), 0);
    for (RecordingListener& l : listeners) EXPECT_EQ(l.ExtraRefs(), 0);
    SysFreeString(names[0]);
    SysFreeString(names[1]);
}

// A listener on the heap that only the receiver keeps alive once the test lets go of it: it
// counts its destruction and any call after it (a use after free, which the sanitizers report and
// the mark shows without them).
class MortalListener final : public tovarra::ComObject<IReceiverCallback> {
public:
    MortalListener(std::atomic<int>* destroyed, std::atomic<int>* calls, std::atomic<int>* callsAfterDeath)
        : m_destroyed(destroyed), m_calls(calls), m_callsAfterDeath(callsAfterDeath) {}
    ~MortalListener() override {
        m_mark.store(0);
        m_destroyed->fetch_add(1);
    }
    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver*, ULONG, ULONG) override {
        if (m_mark.load() != kAlive) m_callsAfterDeath->fetch_add(1);
        m_calls->fetch_add(1);
        return S_OK;
    }

private:
    static constexpr uint32_t kAlive = 0xA11FE;
    std::atomic<uint32_t> m_mark{kAlive};
    std::atomic<int>* m_destroyed;
    std::atomic<int>* m_calls;
    std::atomic<int>* m_callsAfterDeath;
};

// Deliveries on two threads hold the raw list while the host adds listeners and removes them,
// each removal dropping what may be the listener's last reference (or leaving it to a delivery
// that still walks the list it was in): every listener is destroyed exactly once, none is called
// after that, and the lists a delivery walks are never changed under it.
TEST_F(HazardTest, StressListenersTheirRemovalDestroysWhileTwoThreadsDeliver) {
    HostReference receiver(new receiver::CReceiver(m_drivers.Factory()));
    std::atomic<int> destroyed{0}, calls{0}, callsAfterDeath{0};
    std::atomic<bool> done{false};
    const auto deliver = [&] {
        while (!done.load()) receiver->DispatchRawCode(kLow, kHigh);
    };
    JoiningThread first(deliver, [&] { done.store(true); });
    JoiningThread second(deliver, [&] { done.store(true); });

    constexpr int kListeners = 4000;
    constexpr size_t kRegistered = 3;  // listeners registered at once
    std::vector<IReceiverCallback*> registered;
    for (int i = 0; i < kListeners; ++i) {
        {
            auto listener = tovarra::MakeComObject<MortalListener>(&destroyed, &calls, &callsAfterDeath);
            ASSERT_EQ(receiver->AddRawCallback(listener.Get()), S_OK);
            registered.push_back(listener.Get());
        }
        if (registered.size() > kRegistered) {
            // Alive until this returns: the registry holds it.
            ASSERT_EQ(receiver->RemoveRawCallback(registered.front()), S_OK);
            registered.erase(registered.begin());
        }
        if (i % 64 == 0) std::this_thread::yield();
    }
    for (IReceiverCallback* listener : registered) ASSERT_EQ(receiver->RemoveRawCallback(listener), S_OK);
    done.store(true);
    first.Join();
    second.Join();

    EXPECT_EQ(destroyed.load(), kListeners);
    EXPECT_EQ(callsAfterDeath.load(), 0);
    EXPECT_GT(calls.load(), 0);
}

}  // namespace
