// Driver changes through the receiver with the IRMan driver on the fake serial system: made by a
// listener inside OnIRMessage on the reader thread, which cannot stop itself, and made by several
// host threads at once while others read; the host's last Release after a listener's change; the
// readers' priority through a chain of listeners' restarts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "module/standard_drivers.h"
#include "platform/text.h"
#include "receiver/module_lock.h"
#include "tests/drivers/irman/irman_test_support.h"
#include "tests/support/gate.h"
#include "tests/support/host_reference.h"
#include "tests/support/proc_stat.h"

#ifdef _WIN32
#include "tests/support/answering_window.h"
#endif
#include "tovarra/com_object.h"

namespace {

const std::vector<uint8_t> kCode = {1, 2, 3, 4, 5, 6};
const char* const kDisabled = "Infrared reception is disabled";
const char* const kPorts[] = {"COM1", "COM2", "COM3", "COM4"};

// A raw listener counting the codes it hears; its action runs inside the call, on the reader
// thread, with the number of the call.
class CountingListener final : public tovarra::ComObject<IReceiverCallback, tovarra::Lifetime::OwnedByCreator> {
public:
    using Action = std::function<void(IReceiver* receiver, int call)>;
    explicit CountingListener(Action action) : m_action(std::move(action)) {}
    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver* pReceiver, ULONG, ULONG) override {
        const int call = ++m_calls;
        m_action(pReceiver, call);
        return S_OK;
    }
    int Calls() const { return m_calls.load(); }

private:
    Action m_action;
    std::atomic<int> m_calls{0};
};

ULONG* StatusAddress(DriverStatusCallback* callback) { return reinterpret_cast<ULONG*>(callback); }

class DriverChangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_baseLocks = receiver::ModuleLockCount();
        irman::SetLastDeliveryTime(m_fake.TickCount() - 100000u);
        const std::string ident = "IRManDriverV1";
        ASSERT_TRUE(GV_SetTStringA("Remote Control", "Input Driver", &ident));
    }
    // A receiver with the standard drivers, the IRMan driver's reader to wait on COM1.
    static receiver::CReceiver* Create() {
        SetOptionSetting(0);
        return new receiver::CReceiver(com_server::MakeStandardDrivers);
    }
    void ExpectRunning(receiver::CReceiver* r) {
        EXPECT_TRUE(m_fake.WaitIdle());
        EXPECT_EQ(r->InitOK(), S_OK);
    }
    static std::string Status(receiver::CReceiver* r) {
        BSTR b = nullptr;
        EXPECT_EQ(r->GetDriverStatus(&b), S_OK);
        std::string text = platform::WideToNarrow(b);
        SysFreeString(b);
        return text;
    }
    static ULONG Current(receiver::CReceiver* r) {
        ULONG index = 99;
        EXPECT_EQ(r->GetDriver(&index), S_OK);
        return index;
    }
    // Drops the test's reference and waits (bounded) for the teardown: a hand-off thread that
    // had nothing left to do may hold the last reference for a moment and tear down on its own.
    void Release(HostReference& r) {
        r.Release();
        for (int i = 0; i < 20000 && receiver::ModuleLockCount() != m_baseLocks; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(receiver::ModuleLockCount(), m_baseLocks);
    }
    // One code on `port`; waits until the reader has dealt with it.
    void Send(const char* port) {
        m_fake.Send(port, 600, kCode);
        ASSERT_TRUE(m_fake.WaitIdle());
    }

    LONG m_baseLocks = 0;
    TempSettings m_settings;
    FakeSerial m_fake;
    FakeSerialScope m_scope{m_fake};
};

TEST_F(DriverChangeTest, AListenerOnTheReaderThreadChangesTheDriverWithFullEffect) {
    struct Case {
        const char* name;
        std::function<HRESULT(IReceiver*)> change;
        ULONG driver;      // the current driver afterwards
        const char* port;  // the port then open and delivering, or null for none
    };
    const Case cases[] = {
        {"SetDriverOption(0)", [](IReceiver* r) { return r->SetDriverOption(0); }, 1, "COM1"},
        {"SetDriverOption(1)", [](IReceiver* r) { return r->SetDriverOption(1); }, 1, "COM2"},
        {"SetDriver(1)", [](IReceiver* r) { return r->SetDriver(1); }, 1, "COM1"},
        {"SetDriver(0)", [](IReceiver* r) { return r->SetDriver(0); }, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusLog status;
        std::atomic<HRESULT> answer{E_UNEXPECTED};
        CountingListener listener([&](IReceiver* receiver, int call) {
            if (call == 1) answer.store(c.change(receiver));
        });
        HostReference r(Create());
        ExpectRunning(r.Get());
        ASSERT_EQ(r->RegisterDriverStatusCallback(StatusAddress(&status)), S_OK);
        ASSERT_EQ(r->AddRawCallback(&listener), S_OK);

        m_fake.Send("COM1", 600, kCode);
        // The change is carried out once the listener has returned and its reader has ended.
        if (c.port != nullptr) {
            ASSERT_TRUE(status.WaitFor(kRunning));
            ASSERT_TRUE(m_fake.WaitIdle());
        } else {
            ASSERT_TRUE(WaitForDriverStatus(r.Get(), kDisabled));
        }
        EXPECT_EQ(answer.load(), S_OK);
        EXPECT_EQ(listener.Calls(), 1);
        EXPECT_EQ(Current(r.Get()), c.driver);
        EXPECT_EQ(r->InitOK(), c.port != nullptr ? S_OK : S_FALSE);
        for (const char* port : {"COM1", "COM2"})
            EXPECT_EQ(m_fake.IsOpen(port), c.port != nullptr && std::strcmp(port, c.port) == 0) << port;
        int heard = 1;
        if (c.port != nullptr) {
            Send(c.port);
            EXPECT_EQ(listener.Calls(), ++heard);
        }

        // A host call after it leaves a driver that runs exactly when InitOK says so.
        ASSERT_EQ(c.driver == 0 ? r->SetDriver(1) : r->SetDriverOption(0), S_OK);
        ASSERT_TRUE(m_fake.WaitIdle());
        EXPECT_EQ(r->InitOK(), S_OK);
        EXPECT_EQ(Status(r.Get()), kRunning);
        Send("COM1");
        EXPECT_EQ(listener.Calls(), ++heard);
        Release(r);
    }
}

// A status log that, when told, holds the call that reports one text until the receiver is seen
// closed (it then answers for no drivers), as a host busy in its status listener would.
class HeldStatus final : public DriverStatusCallback {
public:
    void HoldAt(const std::string& text, IReceiver* receiver) {
        m_text = text;
        m_receiver = receiver;
    }
    void OnDriverStatus(const char* text) override {
        m_log.OnDriverStatus(text);
        if (m_receiver == nullptr || text != m_text) return;
        if (IReceiver* const receiver = m_receiver.exchange(nullptr)) WaitUntilClosed(receiver);
    }
    std::vector<std::string> Texts() { return m_log.Texts(); }
    bool WaitFor(const std::string& text) { return m_log.WaitFor(text); }

private:
    StatusLog m_log;
    std::string m_text;
    std::atomic<IReceiver*> m_receiver{nullptr};
};

TEST_F(DriverChangeTest, TheHostsLastReleaseAfterAListenersChangeIsFinal) {
    // Released at once after the listener's change was answered, or while its restart is held up
    // in the status listener until the receiver is seen closed.
    for (bool midway : {false, true}) {
        SCOPED_TRACE(midway ? "released during the restart" : "released at once");
        HeldStatus status;
        std::atomic<HRESULT> answer{E_UNEXPECTED};
        CountingListener listener([&](IReceiver* receiver, int call) {
            if (call == 1) answer.store(receiver->SetDriverOption(1));
        });
        HostReference r(Create());
        ExpectRunning(r.Get());
        ASSERT_EQ(r->RegisterDriverStatusCallback(StatusAddress(&status)), S_OK);
        ASSERT_EQ(r->AddRawCallback(&listener), S_OK);
        if (midway) status.HoldAt(kInitialising, r.Get());
        m_fake.Send("COM1", 600, kCode);
        for (int i = 0; i < 10000 && answer.load() == E_UNEXPECTED; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(answer.load(), S_OK);
        if (midway) {
            ASSERT_TRUE(status.WaitFor(kInitialising));
        }

        EXPECT_EQ(r.Release(), 0u);
        // From here on nothing of the host is called and no port is opened.
        const std::vector<std::string> heard = status.Texts();
        m_fake.ClearLog();
        for (int i = 0; i < 20000 && receiver::ModuleLockCount() != m_baseLocks; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(receiver::ModuleLockCount(), m_baseLocks);
        EXPECT_EQ(status.Texts(), heard);
        for (const std::string& line : m_fake.Log()) EXPECT_EQ(line.rfind("open", 0), std::string::npos) << line;
        for (const char* port : kPorts) EXPECT_FALSE(m_fake.IsOpen(port)) << port;
        EXPECT_EQ(listener.References(), 1u);
    }
}

TEST_F(DriverChangeTest, ALastReleaseInsideAListenerIsFinalThere) {
    // The host hands its reference to a listener, which lets go of it on the reader thread: the
    // reader's own end comes after that, and is not heard.
    StatusLog status;
    std::atomic<size_t> heardAtRelease{99};
    std::atomic<ULONG> answer{99};
    HostReference r(Create());
    ExpectRunning(r.Get());
    ASSERT_EQ(r->RegisterDriverStatusCallback(StatusAddress(&status)), S_OK);
    CountingListener listener([&](IReceiver* receiver, int call) {
        if (call != 1) return;
        answer.store(receiver->Release());
        heardAtRelease.store(status.Texts().size());
    });
    ASSERT_EQ(r->AddRawCallback(&listener), S_OK);
    r.HandOver();
    m_fake.Send("COM1", 600, kCode);
    for (int i = 0; i < 20000 && receiver::ModuleLockCount() != m_baseLocks; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(receiver::ModuleLockCount(), m_baseLocks);
    EXPECT_EQ(answer.load(), 0u);
    EXPECT_EQ(status.Texts().size(), heardAtRelease.load());
    EXPECT_FALSE(m_fake.IsOpen("COM1"));
    EXPECT_EQ(listener.References(), 1u);
}

TEST_F(DriverChangeTest, ALastReleaseInsideTheStatusListenerOfAHostsRestartOpensNothing) {
    // The host's status listener lets go of the receiver when it hears the restart begin, on the
    // host's own thread inside SetDriverOption: the port it was to open stays closed.
    StatusLog status;
    HostReference r(Create());
    ExpectRunning(r.Get());
    ASSERT_EQ(r->RegisterDriverStatusCallback(StatusAddress(&status)), S_OK);
    struct ReleasingStatus final : DriverStatusCallback {
        HostReference* receiver;
        StatusLog* log;
        void OnDriverStatus(const char* text) override {
            log->OnDriverStatus(text);
            if (std::string(text) == kInitialising) {
                EXPECT_EQ(receiver->Release(), 0u);
            }
        }
    } releasing;
    releasing.receiver = &r;
    releasing.log = &status;
    ASSERT_EQ(r->RegisterDriverStatusCallback(StatusAddress(&releasing)), S_OK);
    m_fake.ClearLog();
    // The call itself is still under way when the receiver goes: it ends as if never asked.
    r->SetDriverOption(1);
    for (int i = 0; i < 20000 && receiver::ModuleLockCount() != m_baseLocks; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(receiver::ModuleLockCount(), m_baseLocks);
    EXPECT_EQ(status.Texts(), (std::vector<std::string>{kNotRunning, kInitialising}));
    for (const std::string& line : m_fake.Log()) EXPECT_EQ(line.rfind("open", 0), std::string::npos) << line;
    for (const char* port : kPorts) EXPECT_FALSE(m_fake.IsOpen(port)) << port;
}

TEST_F(DriverChangeTest, InitOKAndTheStatusAgreeWhenARestartReturns) {
    HostReference r(Create());
    ExpectRunning(r.Get());
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(r->SetDriverOption(static_cast<ULONG>(round % 2)), S_OK);
        EXPECT_EQ(r->InitOK(), S_OK);
        EXPECT_EQ(Status(r.Get()), kRunning);
    }
    // A port without a device: both say so as the call returns.
    m_fake.SetAnswer("COM3", {});
    ASSERT_EQ(r->SetDriverOption(2), S_OK);
    EXPECT_EQ(r->InitOK(), S_FALSE);
    EXPECT_EQ(Status(r.Get()), kNoDevice);
    Release(r);
}

// The nice value of the calling thread, or -100 where it does not stand for the thread's
// priority: where /proc cannot tell, and on Windows, whose lowest priority is one fixed level of
// the process (Wine leaves the nice value alone), which the platform's thread test checks.
int OwnNice() {
#ifdef _WIN32
    return -100;
#else
    const std::string nice = ProcStatField("/proc/thread-self/stat", 19);
    return nice.empty() ? -100 : std::stoi(nice);
#endif
}

TEST_F(DriverChangeTest, EveryReaderOfAChainOfListenersRestartsRunsTwoStepsBelowTheHost) {
    const int host = OwnNice();
    if (host == -100) GTEST_SKIP() << "no nice values of threads here";
    constexpr int kRestarts = 6;
    std::mutex mutex;
    std::vector<int> seen;
    // Each code restarts the driver from the reader thread, alternately on COM1 and COM2.
    CountingListener listener([&](IReceiver* receiver, int call) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(OwnNice());
        }
        if (call <= kRestarts) {
            EXPECT_EQ(receiver->SetDriverOption(static_cast<ULONG>(call % 2)), S_OK);
        }
    });
    StatusLog status;
    HostReference r(Create());
    ExpectRunning(r.Get());
    ASSERT_EQ(r->RegisterDriverStatusCallback(StatusAddress(&status)), S_OK);
    ASSERT_EQ(r->AddRawCallback(&listener), S_OK);
    for (int call = 1; call <= kRestarts + 1; ++call) {
        SCOPED_TRACE(call);
        // Each restart is heard "running" before its port gets the next code.
        if (call > 1) {
            ASSERT_TRUE(status.WaitFor(kRunning, static_cast<size_t>(call - 1)));
        }
        ASSERT_TRUE(m_fake.WaitIdle());
        Send(kPorts[(call - 1) % 2]);
        ASSERT_EQ(listener.Calls(), call);
    }
    const int expected = host + 2 > 19 ? 19 : host + 2;
    EXPECT_EQ(seen, std::vector<int>(kRestarts + 1, expected));
    EXPECT_EQ(OwnNice(), host);
    Release(r);
}

#ifdef _WIN32
// A host's UI thread with a window and a message loop: a raw listener, on the reader thread, sends
// that window a message, while the UI thread, handling a message of its own (a click), changes
// the driver or lets go of the receiver, so the UI thread waits for the reader that waits for the
// UI thread. The wait must handle the sent message (the send gives up after 10 s, failing the
// test instead of hanging it).
TEST_F(DriverChangeTest, AListenerSendingToTheUiThreadWhileItStopsTheReaderGetsItsAnswer) {
    struct Case {
        const char* name;
        std::function<void(HostReference&)> call;
    };
    const Case cases[] = {
        {"SetDriverOption(1)", [](HostReference& r) { EXPECT_EQ(r->SetDriverOption(1), S_OK); }},
        {"SetDriver(0)", [](HostReference& r) { EXPECT_EQ(r->SetDriver(0), S_OK); }},
        {"the last Release", [](HostReference& r) { EXPECT_EQ(r.Release(), 0u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnsweringWindow window;
        ASSERT_NE(window.Handle(), nullptr);
        std::atomic<bool> answered{false};
        CountingListener listener([&](IReceiver*, int call) {
            if (call != 1) return;
            // The click reaches the UI thread just before the listener's question does.
            PostMessageW(window.Handle(), AnsweringWindow::kAct, 0, 0);
            answered.store(window.Ask());
        });
        // An earlier case chose the null driver.
        const std::string ident = "IRManDriverV1";
        ASSERT_TRUE(GV_SetTStringA("Remote Control", "Input Driver", &ident));
        HostReference r(Create());
        ExpectRunning(r.Get());
        ASSERT_EQ(r->AddRawCallback(&listener), S_OK);
        bool handled = false;
        window.SetAction([&] {
            c.call(r);
            handled = true;
            PostQuitMessage(0);
        });
        m_fake.Send("COM1", 600, kCode);
        // The UI thread's message loop, bounded by a timer so a lost message fails the test.
        const UINT_PTR timer = SetTimer(nullptr, 0, 20000, nullptr);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_TIMER && msg.hwnd == nullptr) break;
            DispatchMessageW(&msg);
        }
        KillTimer(nullptr, timer);
        EXPECT_TRUE(handled);
        EXPECT_TRUE(answered.load());
        if (!r.Released()) Release(r);
    }
}
#endif

TEST_F(DriverChangeTest, ChangesFromSeveralThreadsWhileOthersRead) {
    StatusLog status;
    std::atomic<int> bad{0};
    // Held around the listener's own changes, so that none is requested after the test stops them.
    // Each change writes the settings file, flushed to disk: their number is bounded, not time.
    std::mutex acting;
    bool listenerChanges = true;
    CountingListener listener([&](IReceiver* receiver, int call) {
        std::lock_guard<std::mutex> lock(acting);
        if (!listenerChanges || call > 40) return;
        const HRESULT hr = call % 2 != 0 ? receiver->SetDriverOption(static_cast<ULONG>(call / 2 % 4))
                                         : receiver->SetDriver(static_cast<ULONG>(call / 2 % 2));
        if (hr != S_OK && hr != E_INVALIDARG) ++bad;
    });
    HostReference r(Create());
    ExpectRunning(r.Get());
    ASSERT_EQ(r->AddRawCallback(&listener), S_OK);

    std::atomic<bool> done{false};
    std::vector<std::thread> changers, others;
    for (int t = 0; t < 3; ++t) {
        changers.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                switch ((i + t) % 4) {
                    case 0:
                        if (r->SetDriver(1) != S_OK) ++bad;
                        break;
                    case 1: {
                        // Refused while the null driver is current.
                        const HRESULT hr = r->SetDriverOption(static_cast<ULONG>((i / 4 + t) % 4));
                        if (hr != S_OK && hr != E_INVALIDARG) ++bad;
                        break;
                    }
                    case 2:
                        if (r->SetDriver(0) != S_OK) ++bad;
                        break;
                    case 3:
                        if (r->SetDriverOption(4) != E_INVALIDARG) ++bad;
                        break;
                }
            }
        });
    }
    // Codes on every port, so that whichever is open delivers.
    others.emplace_back([&] {
        while (!done.load()) {
            for (const char* port : kPorts) m_fake.Send(port, 600, kCode);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int t = 0; t < 2; ++t) {
        others.emplace_back([&] {
            while (!done.load()) {
                ULONG value = 0;
                BSTR text = nullptr;
                r->GetDriver(&value);
                r->InitOK();
                if (r->GetDriverStatus(&text) == S_OK) SysFreeString(text);
                r->GetDriverOption(&value);
                r->GetNumDriverOptions(&value);
                r->SupportsDriverOptions();
                if (r->GetDriverOptionInfo(1, &text) == S_OK) SysFreeString(text);
                r->RegisterDriverStatusCallback(StatusAddress(&status));
                // GetDriverOption reads the settings file, and on Windows a file being read cannot
                // be replaced: without a pause the readers would hold off the changes' writes.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (std::thread& t : changers) t.join();
    done.store(true);
    for (std::thread& t : others) t.join();
    {
        std::lock_guard<std::mutex> lock(acting);
        listenerChanges = false;
    }
    EXPECT_EQ(bad.load(), 0);

    // Host changes after them all, and after any the listener left to be carried out.
    ASSERT_EQ(r->SetDriver(1), S_OK);
    ASSERT_EQ(r->SetDriverOption(2), S_OK);
    ASSERT_TRUE(m_fake.WaitIdle());
    EXPECT_EQ(Current(r.Get()), 1u);
    EXPECT_EQ(r->InitOK(), S_OK);
    EXPECT_EQ(Status(r.Get()), kRunning);
    for (const char* port : kPorts) EXPECT_EQ(m_fake.IsOpen(port), std::strcmp(port, "COM3") == 0) << port;
    const int before = listener.Calls();
    Send("COM3");
    EXPECT_EQ(listener.Calls(), before + 1);
    EXPECT_EQ(r->UnregisterDriverStatusCallback(), S_OK);
    Release(r);
}

}  // namespace
