// The listener registries and the delivery of raw codes: results, identity, references, order,
// the stop rule, dead windows and listeners that change the registries while they are called.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "receiver/receiver.h"
#include "tests/receiver/listener_doubles.h"
#include "tests/support/joining_thread.h"
#include "tests/support/temp_env.h"
#include "tovarra/com_ptr.h"
#include "tovarra/host.h"

namespace {

using tovarra::ComPtr;

// Raw codes and what the key files below bind them to.
constexpr uint32_t kPlayLow = 0x78563412, kPlayHigh = 0xBC9A;
constexpr uint32_t kStopLow = 0x0A0B0C0D, kStopHigh = 0xF00F;
constexpr uint32_t kUnboundLow = 0x11223344, kUnboundHigh = 0x5566;

constexpr const char* kKeys =
    "Name Lounge remote\n"
    "IRVK_PLAY 78563412 BC9A\n"
    "IRVK_STOP 0A0B0C0D F00F\n";
// The same remote with the play button rebound.
constexpr const char* kOtherKeys = "IRVK_STOP 78563412 BC9A\n";

class ReceiverTest : public ::testing::Test {
protected:
    void SetUp() override { m_receiver = ComPtr<receiver::CReceiver>(new receiver::CReceiver(m_drivers.Factory())); }
    void TearDown() override { Drop(); }

    // Declared after a test's listeners: the receiver goes first, however the test ends.
    class DropFirst {
    public:
        explicit DropFirst(ReceiverTest* test) : m_test(test) {}
        ~DropFirst() { m_test->Drop(); }

    private:
        ReceiverTest* m_test;
    };

    receiver::CReceiver* R() { return m_receiver.Get(); }
    IReceiver* Self() { return static_cast<IReceiver*>(m_receiver.Get()); }
    void Drop() { m_receiver.Reset(); }

    // Writes a key file and names it; false while the receiver cannot load key files.
    bool LoadKeys(const std::string& text, const std::string& name = "keys.txt") {
        const std::string path = m_settings.Dir().File(name);
        WriteFile(path, text);
        BSTR b = MakeBstr(path);
        const HRESULT hr = m_receiver->SetFilename(b);
        SysFreeString(b);
        return hr == S_OK;
    }

    TempSettings m_settings;
    TestDrivers m_drivers;
    ComPtr<receiver::CReceiver> m_receiver;
};

#define LOAD_KEYS_OR_SKIP(...) \
    if (!LoadKeys(__VA_ARGS__)) GTEST_SKIP() << "key files cannot be loaded by this build"

TEST_F(ReceiverTest, CallbackRegistryResultsFollowIdentityAndKeepOneReference) {
    RecordingListener listener, other;
    const DropFirst dropFirst(this);
    EXPECT_EQ(R()->AddCallback(nullptr), E_INVALIDARG);
    EXPECT_EQ(R()->RemoveCallback(nullptr), E_INVALIDARG);
    EXPECT_EQ(R()->AddRawCallback(nullptr), E_INVALIDARG);
    EXPECT_EQ(R()->RemoveRawCallback(nullptr), E_INVALIDARG);

    EXPECT_EQ(R()->AddCallback(&listener), S_OK);
    EXPECT_EQ(listener.ExtraRefs(), 1);
    // The same object through its other interface pointer, and again through the first.
    EXPECT_EQ(R()->AddCallback(listener.SecondInterface()), S_FALSE);
    EXPECT_EQ(R()->AddCallback(&listener), S_FALSE);
    EXPECT_EQ(listener.ExtraRefs(), 1);
    EXPECT_EQ(R()->AddCallback(&other), S_OK);

    // The lists are independent: not found in the raw list, but it may join it too.
    EXPECT_EQ(R()->RemoveRawCallback(&listener), S_FALSE);
    EXPECT_EQ(R()->AddRawCallback(listener.SecondInterface()), S_OK);
    EXPECT_EQ(listener.ExtraRefs(), 2);

    EXPECT_EQ(R()->RemoveCallback(listener.SecondInterface()), S_OK);
    EXPECT_EQ(R()->RemoveCallback(&listener), S_FALSE);
    EXPECT_EQ(listener.ExtraRefs(), 1);
    EXPECT_EQ(R()->RemoveRawCallback(&listener), S_OK);
    EXPECT_EQ(R()->RemoveRawCallback(&listener), S_FALSE);
    EXPECT_EQ(listener.ExtraRefs(), 0);
    EXPECT_EQ(other.ExtraRefs(), 1);
    Drop();
    EXPECT_EQ(other.ExtraRefs(), 0);
}

TEST_F(ReceiverTest, ObjectsThatRefuseIUnknownAreKnownOnlyByTheirPointer) {
    RecordingListener a, b;
    const DropFirst dropFirst(this);
    a.SetRefuseQueries(true);
    b.SetRefuseQueries(true);
    EXPECT_EQ(R()->AddCallback(&a), S_OK);
    EXPECT_EQ(R()->AddCallback(&b), S_OK);  // two such objects never look alike
    EXPECT_EQ(R()->AddCallback(&a), S_FALSE);
    EXPECT_EQ(R()->RemoveCallback(&b), S_OK);
    EXPECT_EQ(R()->RemoveCallback(&b), S_FALSE);
    EXPECT_EQ(a.ExtraRefs(), 1);
    EXPECT_EQ(b.ExtraRefs(), 0);
}

TEST_F(ReceiverTest, PostbackWindowResultsAndMessageId) {
    TestWindow window;
    ASSERT_NE(window.Handle(), nullptr);
    const UINT expected = RegisterWindowMessageA("WM_IRMESSAGE");
    ASSERT_GE(expected, 0xC000u);

    EXPECT_EQ(R()->AddPostbackWindow(window.Handle(), nullptr), E_POINTER);
    UINT id = 0xDEAD;
    EXPECT_EQ(R()->AddPostbackWindow(nullptr, &id), E_INVALIDARG);
    EXPECT_EQ(id, 0u);
    id = 0xDEAD;
    EXPECT_EQ(R()->AddPostbackWindow(window.Handle(), &id), S_OK);
    EXPECT_EQ(id, expected);
    id = 0xDEAD;
    EXPECT_EQ(R()->AddPostbackWindow(window.Handle(), &id), S_FALSE);
    EXPECT_EQ(id, expected);

    // A handle is not validated when it is registered; every receiver uses the same id.
    {
        ComPtr<receiver::CReceiver> second(new receiver::CReceiver(m_drivers.Factory()));
        id = 0;
        EXPECT_EQ(second->AddPostbackWindow(reinterpret_cast<HWND>(uintptr_t{0x1234}), &id), S_OK);
        EXPECT_EQ(id, expected);
    }

    // A window is not a callback: the callback methods never find it, and the reverse.
    RecordingListener listener;
    const DropFirst dropFirst(this);
    EXPECT_EQ(R()->AddCallback(&listener), S_OK);
    EXPECT_EQ(R()->RemovePostbackWindow(nullptr), E_INVALIDARG);
    EXPECT_EQ(R()->RemovePostbackWindow(window.Handle()), S_OK);
    EXPECT_EQ(R()->RemovePostbackWindow(window.Handle()), S_FALSE);
    EXPECT_EQ(R()->RemoveCallback(&listener), S_OK);
}

TEST_F(ReceiverTest, BoundCodeReachesKeyListenersAndLiveWindowsInRegistrationOrder) {
    LOAD_KEYS_OR_SKIP(kKeys);
    TestWindow w1, w2;
    RecordingListener raw, l1, l2;
    const DropFirst dropFirst(this);
    // What each callback sees of the windows when it is called tells the order of the posts.
    std::vector<std::pair<bool, bool>> seenByL1, seenByL2;
    l1.SetAction([&](RecordingListener&, IReceiver*, ULONG, ULONG) {
        seenByL1.push_back({w1.HasPending(), w2.HasPending()});
        return S_OK;
    });
    l2.SetAction([&](RecordingListener&, IReceiver*, ULONG, ULONG) {
        seenByL2.push_back({w1.HasPending(), w2.HasPending()});
        return S_OK;
    });
    UINT id = 0;
    ASSERT_EQ(R()->AddPostbackWindow(w1.Handle(), &id), S_OK);
    ASSERT_EQ(R()->AddCallback(&l1), S_OK);
    ASSERT_EQ(R()->AddPostbackWindow(w2.Handle(), &id), S_OK);
    ASSERT_EQ(R()->AddCallback(&l2), S_OK);
    ASSERT_EQ(R()->AddCallback(l1.SecondInterface()), S_FALSE);
    ASSERT_EQ(R()->AddRawCallback(&raw), S_OK);

    R()->DispatchRawCode(kPlayLow, kPlayHigh);

    ASSERT_EQ(raw.CallCount(), 1u);
    EXPECT_EQ(raw.Calls()[0].receiver, Self());
    EXPECT_EQ(raw.Calls()[0].first, kPlayLow);
    EXPECT_EQ(raw.Calls()[0].second, kPlayHigh);
    for (RecordingListener* l : {&l1, &l2}) {
        ASSERT_EQ(l->CallCount(), 1u);  // once, although offered twice
        EXPECT_EQ(l->Calls()[0].receiver, Self());
        EXPECT_EQ(l->Calls()[0].first, static_cast<ULONG>(IRVK_PLAY));
        EXPECT_EQ(l->Calls()[0].second, 0u);
    }
    ASSERT_EQ(seenByL1.size(), 1u);
    EXPECT_EQ(seenByL1[0], std::make_pair(true, false));
    ASSERT_EQ(seenByL2.size(), 1u);
    EXPECT_EQ(seenByL2[0], std::make_pair(true, true));
    for (TestWindow* w : {&w1, &w2}) {
        std::vector<MSG> got = w->Drain();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].hwnd, w->Handle());
        EXPECT_EQ(got[0].message, id);
        EXPECT_EQ(got[0].wParam, static_cast<WPARAM>(IRVK_PLAY));
        EXPECT_EQ(got[0].lParam, 0);
    }
    // The delivery's copies hold no reference once it is done.
    EXPECT_EQ(l1.ExtraRefs(), 1);
    EXPECT_EQ(raw.ExtraRefs(), 1);

    // A code the key map does not know reaches the raw listeners only.
    R()->DispatchRawCode(kUnboundLow, kUnboundHigh);
    // Differs from a bound code in its high half only.
    R()->DispatchRawCode(kPlayLow, kPlayHigh + 1);
    EXPECT_EQ(raw.CallCount(), 3u);
    EXPECT_EQ(l1.CallCount(), 1u);
    EXPECT_EQ(l2.CallCount(), 1u);
    EXPECT_FALSE(w1.HasPending());
    EXPECT_FALSE(w2.HasPending());
}

TEST_F(ReceiverTest, RawListenerThatDoesNotAcceptKeepsTheCodeFromKeyListeners) {
    LOAD_KEYS_OR_SKIP(kKeys);
    TestWindow window;
    RecordingListener key, refusing, accepting;
    const DropFirst dropFirst(this);
    UINT id = 0;
    ASSERT_EQ(R()->AddPostbackWindow(window.Handle(), &id), S_OK);
    ASSERT_EQ(R()->AddCallback(&key), S_OK);
    for (HRESULT answer : {S_FALSE, E_FAIL, E_NOTIMPL, static_cast<HRESULT>(2)}) {
        SCOPED_TRACE(answer);
        refusing.SetAnswer(answer);
        refusing.ClearCalls();
        accepting.ClearCalls();
        ASSERT_EQ(R()->AddRawCallback(&refusing), S_OK);
        ASSERT_EQ(R()->AddRawCallback(&accepting), S_OK);
        R()->DispatchRawCode(kPlayLow, kPlayHigh);
        R()->DispatchRawCode(kStopLow, kStopHigh);
        // Every raw listener hears every code, whatever the others answer.
        EXPECT_EQ(refusing.CallCount(), 2u);
        ASSERT_EQ(accepting.CallCount(), 2u);
        EXPECT_EQ(accepting.Calls()[1].first, kStopLow);
        EXPECT_EQ(accepting.Calls()[1].second, kStopHigh);
        EXPECT_EQ(key.CallCount(), 0u);
        EXPECT_FALSE(window.HasPending());

        refusing.SetAnswer(S_OK);
        R()->DispatchRawCode(kStopLow, kStopHigh);
        ASSERT_EQ(key.CallCount(), 1u);
        EXPECT_EQ(key.Calls()[0].first, static_cast<ULONG>(IRVK_STOP));
        EXPECT_EQ(window.Drain().size(), 1u);
        key.ClearCalls();
        ASSERT_EQ(R()->RemoveRawCallback(&refusing), S_OK);
        ASSERT_EQ(R()->RemoveRawCallback(&accepting), S_OK);
    }
}

TEST_F(ReceiverTest, DestroyedWindowIsSkippedAndStaysRegisteredUntilRemoved) {
    LOAD_KEYS_OR_SKIP(kKeys);
    TestWindow dead, live;
    RecordingListener after;
    const DropFirst dropFirst(this);
    UINT id = 0;
    ASSERT_EQ(R()->AddPostbackWindow(dead.Handle(), &id), S_OK);
    ASSERT_EQ(R()->AddCallback(&after), S_OK);
    ASSERT_EQ(R()->AddPostbackWindow(live.Handle(), &id), S_OK);
    const HWND deadHandle = dead.Handle();
    dead.Destroy();
    ASSERT_FALSE(IsWindow(deadHandle));

    R()->DispatchRawCode(kPlayLow, kPlayHigh);
    // The dead window is passed over; those behind it are served.
    EXPECT_EQ(after.CallCount(), 1u);
    EXPECT_EQ(live.Drain().size(), 1u);

    EXPECT_EQ(R()->AddPostbackWindow(deadHandle, &id), S_FALSE);
    EXPECT_EQ(R()->RemovePostbackWindow(deadHandle), S_OK);
    EXPECT_EQ(R()->RemovePostbackWindow(deadHandle), S_FALSE);
}

TEST_F(ReceiverTest, ListenersMayChangeTheRegistriesWhileTheyAreCalled) {
    LOAD_KEYS_OR_SKIP(kKeys);
    RecordingListener quitter, remover, removed, latecomer, adder;
    const DropFirst dropFirst(this);
    std::vector<HRESULT> quitterResults, removerResults;
    quitter.SetAction([&](RecordingListener& self, IReceiver* r, ULONG, ULONG) {
        quitterResults.push_back(r->RemoveCallback(&self));
        return S_OK;
    });
    // Removes the listener behind it: that one still hears this code, from the delivery's copy,
    // which keeps it alive for the call.
    remover.SetAction([&](RecordingListener&, IReceiver* r, ULONG, ULONG) {
        removerResults.push_back(r->RemoveCallback(&removed));
        return S_OK;
    });
    long refsDuringCall = -1;
    removed.SetAction([&](RecordingListener& self, IReceiver*, ULONG, ULONG) {
        refsDuringCall = self.ExtraRefs();
        return S_OK;
    });
    // A raw listener adds a key listener: it is in the list when the key phase copies it.
    adder.SetAction([&](RecordingListener&, IReceiver* r, ULONG, ULONG) {
        r->AddCallback(&latecomer);
        return S_OK;
    });
    ASSERT_EQ(R()->AddCallback(&quitter), S_OK);
    ASSERT_EQ(R()->AddCallback(&remover), S_OK);
    ASSERT_EQ(R()->AddCallback(&removed), S_OK);
    ASSERT_EQ(R()->AddRawCallback(&adder), S_OK);

    R()->DispatchRawCode(kPlayLow, kPlayHigh);
    EXPECT_EQ(quitterResults, std::vector<HRESULT>{S_OK});
    EXPECT_EQ(removed.CallCount(), 1u);
    EXPECT_EQ(refsDuringCall, 1);  // no longer registered, held by the copy only
    EXPECT_EQ(removed.ExtraRefs(), 0);
    ASSERT_EQ(latecomer.CallCount(), 1u);
    EXPECT_EQ(latecomer.Calls()[0].first, static_cast<ULONG>(IRVK_PLAY));

    R()->DispatchRawCode(kPlayLow, kPlayHigh);
    EXPECT_EQ(quitter.CallCount(), 1u);
    EXPECT_EQ(removed.CallCount(), 1u);
    EXPECT_EQ(removerResults, (std::vector<HRESULT>{S_OK, S_FALSE}));
    EXPECT_EQ(latecomer.CallCount(), 2u);
    EXPECT_EQ(quitter.ExtraRefs(), 0);
}

TEST_F(ReceiverTest, KeyIsLookedUpAfterTheRawPhase) {
    LOAD_KEYS_OR_SKIP(kKeys);
    // A raw listener that names another key file from inside its call: the key phase finds the
    // new binding, and nothing deadlocks on the receiver lock.
    const std::string other = m_settings.Dir().File("other.txt");
    WriteFile(other, kOtherKeys);
    RecordingListener reloader, key;
    const DropFirst dropFirst(this);
    reloader.SetAction([&](RecordingListener&, IReceiver* r, ULONG, ULONG) {
        BSTR b = MakeBstr(other);
        r->SetFilename(b);
        SysFreeString(b);
        return S_OK;
    });
    ASSERT_EQ(R()->AddRawCallback(&reloader), S_OK);
    ASSERT_EQ(R()->AddCallback(&key), S_OK);
    R()->DispatchRawCode(kPlayLow, kPlayHigh);
    ASSERT_EQ(key.CallCount(), 1u);
    EXPECT_EQ(key.Calls()[0].first, static_cast<ULONG>(IRVK_STOP));
}

TEST_F(ReceiverTest, DeliveryNestedInAListenerLeavesTheOuterDeliveryIntact) {
    LOAD_KEYS_OR_SKIP(kKeys);
    // A listener that makes a receiver deliver from inside its call (as a test harness or a
    // chained driver might), once this one and once another with a longer list: the outer
    // delivery still reaches everyone behind it.
    RecordingListener nester, behind, others[16];
    ComPtr<receiver::CReceiver> second(new receiver::CReceiver(m_drivers.Factory()));
    {
        BSTR b = MakeBstr(m_settings.Dir().File("keys.txt"));
        ASSERT_EQ(second->SetFilename(b), S_OK);
        SysFreeString(b);
    }
    for (RecordingListener& l : others) ASSERT_EQ(second->AddCallback(&l), S_OK);
    const DropFirst dropFirst(this);
    std::atomic<int> round{0};
    nester.SetAction([&](RecordingListener&, IReceiver*, ULONG key, ULONG) {
        if (key != IRVK_PLAY) return S_OK;
        if (round.load() == 0) R()->DispatchRawCode(kStopLow, kStopHigh);
        if (round.load() == 1) second->DispatchRawCode(kStopLow, kStopHigh);
        return S_OK;
    });
    ASSERT_EQ(R()->AddCallback(&nester), S_OK);
    ASSERT_EQ(R()->AddCallback(&behind), S_OK);
    R()->DispatchRawCode(kPlayLow, kPlayHigh);
    round.store(1);
    R()->DispatchRawCode(kPlayLow, kPlayHigh);
    std::vector<ULONG> keys;
    for (const ListenerCall& c : behind.Calls()) keys.push_back(c.first);
    EXPECT_EQ(keys, (std::vector<ULONG>{IRVK_STOP, IRVK_PLAY, IRVK_PLAY}));
    for (RecordingListener& l : others) {
        ASSERT_EQ(l.CallCount(), 1u);
        EXPECT_EQ(l.Calls()[0].first, static_cast<ULONG>(IRVK_STOP));
    }
    EXPECT_EQ(nester.ExtraRefs(), 1);
    EXPECT_EQ(behind.ExtraRefs(), 1);
}

TEST_F(ReceiverTest, WindowOfAnotherThreadReadsItsMessagesThere) {
    LOAD_KEYS_OR_SKIP(kKeys);
    std::atomic<HWND> handle{nullptr};
    std::atomic<bool> registered{false};
    MSG received{};
    bool got = false;
    // Ended early, the test lets the owner go on and wakes it with a message of its own.
    JoiningThread owner(
        [&] {
            TestWindow window;
            handle.store(window.Handle());
            while (!registered.load()) std::this_thread::yield();
            // Bounded only so that a lost message fails the test instead of hanging it.
            got = tovarra::WaitMessage(&received, nullptr, 20000);
        },
        [&] {
            registered.store(true);
            PostMessageA(handle.load(), WM_USER, 0, 0);
        });
    while (handle.load() == nullptr) std::this_thread::yield();
    UINT id = 0;
    ASSERT_EQ(R()->AddPostbackWindow(handle.load(), &id), S_OK);
    MSG none;
    // Another thread's window: its messages are not in this thread's queue.
    R()->DispatchRawCode(kPlayLow, kPlayHigh);
    EXPECT_FALSE(PeekMessageA(&none, nullptr, 0, 0, PM_REMOVE));
    registered.store(true);
    owner.Join();
    ASSERT_TRUE(got);
    EXPECT_EQ(received.hwnd, handle.load());
    EXPECT_EQ(received.message, id);
    EXPECT_EQ(received.wParam, static_cast<WPARAM>(IRVK_PLAY));
    // The owner has ended and its window with it; the entry stays and is skipped.
    EXPECT_FALSE(IsWindow(handle.load()));
    R()->DispatchRawCode(kPlayLow, kPlayHigh);
    EXPECT_EQ(R()->RemovePostbackWindow(handle.load()), S_OK);
}

TEST_F(ReceiverTest, TeardownReleasesEveryListenerOnceAndPostsNothing) {
    TestWindow window;
    RecordingListener both, key;
    const DropFirst dropFirst(this);
    UINT id = 0;
    ASSERT_EQ(R()->AddCallback(&both), S_OK);
    ASSERT_EQ(R()->AddRawCallback(both.SecondInterface()), S_OK);
    ASSERT_EQ(R()->AddPostbackWindow(window.Handle(), &id), S_OK);
    ASSERT_EQ(R()->AddCallback(&key), S_OK);
    EXPECT_EQ(both.ExtraRefs(), 2);
    Drop();
    EXPECT_EQ(both.ExtraRefs(), 0);
    EXPECT_EQ(key.ExtraRefs(), 0);
    EXPECT_EQ(both.CallCount() + key.CallCount(), 0u);
    EXPECT_FALSE(window.HasPending());
}

// Four entries of one list, some removed, then the code delivered: what each case keeps, and in
// which order, and where an entry added again afterwards goes.
enum class ListKind { Key, Raw, Window };

struct RemovalCase {
    std::vector<int> removed;  // indexes of the entries A B C D, in the order they are removed
    std::string kept;          // the entries that hear the code, in delivery order
};

TEST_F(ReceiverTest, RemovalKeepsTheOrderOfTheLaterEntries) {
    LOAD_KEYS_OR_SKIP(kKeys);
    const std::vector<RemovalCase> cases = {
        {{1}, "ACD"}, {{2}, "ABD"}, {{0}, "BCD"}, {{1, 2}, "AD"}, {{2, 1}, "AD"},
    };
    for (ListKind kind : {ListKind::Key, ListKind::Raw, ListKind::Window}) {
        for (const RemovalCase& c : cases) {
            SCOPED_TRACE(std::string(kind == ListKind::Key   ? "key"
                                     : kind == ListKind::Raw ? "raw"
                                                             : "window") +
                         " list, expecting " + c.kept);
            TestWindow windows[4];
            RecordingListener listeners[4];
            ComPtr<receiver::CReceiver> receiver(new receiver::CReceiver(m_drivers.Factory()));
            {
                BSTR b = MakeBstr(m_settings.Dir().File("keys.txt"));
                ASSERT_EQ(receiver->SetFilename(b), S_OK);
                SysFreeString(b);
            }
            std::string heard;
            for (int i = 0; i < 4; ++i) {
                listeners[i].SetAction([&heard, i](RecordingListener&, IReceiver*, ULONG, ULONG) {
                    heard += static_cast<char>('A' + i);
                    return S_OK;
                });
            }
            const auto add = [&](int i) {
                UINT id = 0;
                if (kind == ListKind::Key) return receiver->AddCallback(&listeners[i]);
                if (kind == ListKind::Raw) return receiver->AddRawCallback(&listeners[i]);
                return receiver->AddPostbackWindow(windows[i].Handle(), &id);
            };
            const auto remove = [&](int i) {
                if (kind == ListKind::Key) return receiver->RemoveCallback(&listeners[i]);
                if (kind == ListKind::Raw) return receiver->RemoveRawCallback(&listeners[i]);
                return receiver->RemovePostbackWindow(windows[i].Handle());
            };
            // The windows all belong to this thread, so its queue holds their messages in the
            // order they were posted.
            const auto deliver = [&] {
                heard.clear();
                receiver->DispatchRawCode(kPlayLow, kPlayHigh);
                MSG msg;
                while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    for (int i = 0; i < 4; ++i)
                        if (msg.hwnd == windows[i].Handle()) heard += static_cast<char>('A' + i);
                }
                return heard;
            };
            for (int i = 0; i < 4; ++i) ASSERT_EQ(add(i), S_OK);
            ASSERT_EQ(deliver(), "ABCD");
            for (int i : c.removed) ASSERT_EQ(remove(i), S_OK);
            EXPECT_EQ(deliver(), c.kept);
            // An entry added again joins at the end, behind those that stayed.
            ASSERT_EQ(add(c.removed[0]), S_OK);
            EXPECT_EQ(deliver(), c.kept + static_cast<char>('A' + c.removed[0]));
            receiver.Reset();
        }
    }
}

}  // namespace
