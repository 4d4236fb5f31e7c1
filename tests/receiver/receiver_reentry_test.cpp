// Listeners whose last reference the receiver drops and whose destructors call the receiver
// back; the module lock count while a receiver is torn down; references taken during teardown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/text.h"
#include "receiver/module_lock.h"
#include "receiver/receiver.h"
#include "tests/receiver/listener_doubles.h"
#include "tests/support/host_reference.h"
#include "tests/support/temp_env.h"
#include "tovarra/com_object.h"
#include "tovarra/com_ptr.h"

namespace {

using tovarra::ComPtr;
using tovarra::MakeComObject;

constexpr uint32_t kLow = 0x78563412, kHigh = 0xBC9A;

// A listener on the heap that deletes itself when its last reference goes, running a hook from
// its destructor as an object that calls the receiver while it is destroyed would. With an
// owner it is a tear-off interface: counted on its own, but naming the owner as its identity.
class DyingListener final : public tovarra::ComObject<IReceiverCallback> {
public:
    using Hook = std::function<void()>;
    using OnMessage = std::function<HRESULT(DyingListener& self, IReceiver* receiver)>;

    explicit DyingListener(Hook onDestroy, IReceiverCallback* owner = nullptr)
        : m_onDestroy(std::move(onDestroy)), m_owner(owner) {}
    void SetOnMessage(OnMessage onMessage) { m_onMessage = std::move(onMessage); }

    // A tear-off answers IUnknown with its owner's.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv != nullptr && m_owner && IsEqualIID(riid, IID_IUnknown)) return m_owner->QueryInterface(riid, ppv);
        return ComObject::QueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver* pReceiver, ULONG, ULONG) override {
        return m_onMessage ? m_onMessage(*this, pReceiver) : S_OK;
    }

private:
    // The owner's reference goes after the hook has run.
    ~DyingListener() override {
        if (m_onDestroy) m_onDestroy();
    }

    Hook m_onDestroy;
    OnMessage m_onMessage;
    ComPtr<IReceiverCallback> m_owner;
};

bool WaitFor(const std::function<bool()>& done) {
    // Bounded, so a hang fails the test instead of stalling the run.
    for (int i = 0; i < 20000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class ReentryTest : public ::testing::Test {
protected:
    void SetUp() override { m_baseLocks = receiver::ModuleLockCount(); }
    // A new receiver, for a HostReference to take its first reference.
    receiver::CReceiver* Make() { return new receiver::CReceiver(m_drivers.Factory()); }
    // Registers a new dying listener and leaves the receiver holding its only reference.
    static void HandOver(receiver::CReceiver* receiver, ComPtr<DyingListener> listener, bool raw) {
        EXPECT_EQ(raw ? receiver->AddRawCallback(listener.Get()) : receiver->AddCallback(listener.Get()), S_OK);
    }

    TempSettings m_settings;
    TestDrivers m_drivers;
    LONG m_baseLocks = 0;
};

TEST_F(ReentryTest, TeardownReleasesListenersThatCallTheReceiverFromTheirDestructors) {
    HostReference receiver(Make());
    RecordingListener late, key;
    ASSERT_EQ(receiver->AddCallback(&key), S_OK);
    int destroyed = 0;
    HRESULT lateRaw = E_FAIL, lateKey = E_FAIL;
    HandOver(receiver.Get(), MakeComObject<DyingListener>([&] {
                 ++destroyed;
                 lateRaw = receiver->AddRawCallback(&late);
                 receiver->RemoveCallback(&key);
             }),
             true);
    HandOver(receiver.Get(), MakeComObject<DyingListener>([&] {
                 ++destroyed;
                 lateKey = receiver->AddCallback(&late);
                 receiver->RemoveRawCallback(&late);
             }),
             false);
    EXPECT_EQ(receiver.Release(), 0u);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(lateRaw, S_OK);
    EXPECT_EQ(lateKey, S_OK);
    // What the destructors registered during teardown was released with the rest.
    EXPECT_EQ(late.ExtraRefs(), 0);
    EXPECT_EQ(key.ExtraRefs(), 0);
    EXPECT_EQ(m_drivers.Destroyed(), 1);
    EXPECT_EQ(receiver::ModuleLockCount(), m_baseLocks);
}

TEST_F(ReentryTest, RemovingTheReceiversLastReferenceToATearOffThatCallsBack) {
    HostReference receiver(Make());
    RecordingListener owner, a, b, c, added;
    HRESULT addedHr = E_FAIL;
    HandOver(receiver.Get(), MakeComObject<DyingListener>([&] { addedHr = receiver->AddRawCallback(&added); }, &owner),
             true);
    // Fills the list to its capacity, so an entry added from the destructor moves the storage.
    for (RecordingListener* l : {&a, &b, &c}) ASSERT_EQ(receiver->AddRawCallback(l), S_OK);
    // The owner names the same object: the entry goes, and with it the tear-off's last reference.
    EXPECT_EQ(receiver->RemoveRawCallback(&owner), S_OK);
    EXPECT_EQ(addedHr, S_OK);
    EXPECT_EQ(owner.ExtraRefs(), 0);
    receiver->DispatchRawCode(kLow, kHigh);
    for (RecordingListener* l : {&a, &b, &c, &added}) {
        EXPECT_EQ(l->CallCount(), 1u);
        EXPECT_EQ(l->ExtraRefs(), 1);
    }
    EXPECT_EQ(owner.CallCount(), 0u);
    EXPECT_EQ(receiver.Release(), 0u);
    for (RecordingListener* l : {&a, &b, &c, &added}) EXPECT_EQ(l->ExtraRefs(), 0);
}

TEST_F(ReentryTest, ARawListenerThatLeavesDuringItsCallIsReleasedBeforeTheKeyListIsRead) {
    HostReference receiver(Make());
    const std::string keys = m_settings.Dir().File("keys.txt");
    WriteFile(keys, "IRVK_PLAY 78563412 BC9A\n");
    BSTR name = MakeBstr(keys);
    ASSERT_EQ(receiver->SetFilename(name), S_OK);
    SysFreeString(name);

    RecordingListener other, k1, k2, k3;
    HRESULT addedHr = E_FAIL;
    ComPtr<DyingListener> leaving = MakeComObject<DyingListener>([&] { addedHr = receiver->AddCallback(&k3); });
    // Leaves the registry while it is called: the delivery's copy holds its last reference.
    leaving->SetOnMessage([](DyingListener& self, IReceiver* r) { return r->RemoveRawCallback(&self); });
    HandOver(receiver.Get(), std::move(leaving), true);
    ASSERT_EQ(receiver->AddRawCallback(&other), S_OK);
    // The key list at its capacity, so the destructor's addition moves its storage.
    ASSERT_EQ(receiver->AddCallback(&k1), S_OK);
    ASSERT_EQ(receiver->AddCallback(&k2), S_OK);

    receiver->DispatchRawCode(kLow, kHigh);
    EXPECT_EQ(addedHr, S_OK);
    EXPECT_EQ(other.CallCount(), 1u);
    for (RecordingListener* l : {&k1, &k2, &k3}) {
        const std::vector<ListenerCall> calls = l->Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, static_cast<ULONG>(IRVK_PLAY));
        EXPECT_EQ(calls[0].second, 0u);
        EXPECT_EQ(l->ExtraRefs(), 1);
    }
    EXPECT_EQ(receiver.Release(), 0u);
    for (RecordingListener* l : {&other, &k1, &k2, &k3}) EXPECT_EQ(l->ExtraRefs(), 0);
}

TEST_F(ReentryTest, TheModuleStaysBusyUntilTeardownHasFinished) {
    // Torn down inline by the host's Release, and handed off by a delivery holding the last one.
    for (bool handedOff : {false, true}) {
        SCOPED_TRACE(handedOff ? "handed off" : "inline");
        // Outlives the teardown, which releases it.
        RecordingListener dropper;
        std::atomic<bool> holdsReference{true};
        HostReference receiver(Make());
        EXPECT_EQ(receiver::ModuleLockCount(), m_baseLocks + 1);
        std::atomic<LONG> seen{-1};
        // Its reference is the last thing the teardown frees.
        HandOver(receiver.Get(), MakeComObject<DyingListener>([&] { seen.store(receiver::ModuleLockCount()); }), true);
        if (!handedOff) {
            EXPECT_EQ(receiver.Release(), 0u);
        } else {
            dropper.SetAction([&](RecordingListener&, IReceiver* r, ULONG, ULONG) {
                if (holdsReference.exchange(false)) r->Release();
                return S_OK;
            });
            receiver.HandOver();
            ASSERT_EQ(receiver->AddRawCallback(&dropper), S_OK);
            std::thread([r = receiver.Get()] { r->DispatchRawCode(kLow, kHigh); }).join();
        }
        ASSERT_TRUE(WaitFor([&] { return seen.load() != -1; }));
        EXPECT_EQ(seen.load(), m_baseLocks + 1);
        EXPECT_TRUE(WaitFor([&] { return receiver::ModuleLockCount() == m_baseLocks; }));
    }
}

TEST_F(ReentryTest, DriverMethodsFromADestructorDuringTeardownAnswerAsWithoutDrivers) {
    HostReference receiver(Make());
    std::vector<HRESULT> results;
    ULONG count = 99;
    std::string status;
    HandOver(receiver.Get(), MakeComObject<DyingListener>([&] {
                 BSTR name = nullptr, text = nullptr;
                 ULONG value = 0;
                 results = {receiver->GetNumDrivers(&count),
                            receiver->GetDriverInfo(0, &name),
                            receiver->GetDriver(&value),
                            receiver->SetDriver(0),
                            receiver->SetDriverOption(0),
                            receiver->GetNumDriverOptions(&value),
                            receiver->GetDriverOption(&value),
                            receiver->SupportsDriverOptions(),
                            receiver->InitOK(),
                            receiver->RegisterDriverStatusCallback(nullptr),
                            receiver->UnregisterDriverStatusCallback()};
                 if (receiver->GetDriverStatus(&text) == S_OK) status = platform::WideToNarrow(text);
                 SysFreeString(name);
                 SysFreeString(text);
             }),
             true);
    EXPECT_EQ(receiver.Release(), 0u);
    EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, E_INVALIDARG, E_INVALIDARG, E_INVALIDARG, E_INVALIDARG, S_OK,
                                             E_INVALIDARG, S_FALSE, S_FALSE, S_OK, S_OK}));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(status, "No driver configured");
    EXPECT_EQ(receiver::ModuleLockCount(), m_baseLocks);
}

TEST_F(ReentryTest, ReferencesTakenDuringTeardownNeverStartASecondOne) {
    HostReference receiver(Make());
    ULONG added = 0, released = 0, extra = 0;
    HandOver(receiver.Get(), MakeComObject<DyingListener>([&] {
                 added = receiver->AddRef();
                 released = receiver->Release();
                 // One more than it took: the count stays where teardown holds it.
                 extra = receiver->Release();
             }),
             true);
    EXPECT_EQ(receiver.Release(), 0u);
    EXPECT_EQ(added, 2u);
    EXPECT_EQ(released, 1u);
    EXPECT_EQ(extra, 1u);
    EXPECT_EQ(m_drivers.Destroyed(), 1);
    EXPECT_EQ(receiver::ModuleLockCount(), m_baseLocks);
}

}  // namespace
