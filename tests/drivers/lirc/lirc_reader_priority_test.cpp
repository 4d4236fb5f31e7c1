// The LIRC reader runs at the IRMan reader's priority: two nice steps below the thread that
// started the driver, or that began a chain of restarts, seen from the reader itself as it
// delivers (Linux only).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/driver_settings.h"
#include "drivers/lirc/lirc_driver.h"
#include "hostlibs/gorvik/gorvik.h"
#include "module/standard_drivers.h"
#include "receiver/receiver.h"
#include "tests/support/joining_thread.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stream_listener.h"
#include "tests/support/temp_env.h"
#include "tovarra/com_object.h"
#include "tovarra/com_ptr.h"

namespace {

int OwnNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }

// Records the reader's nice value at its first delivery.
class NiceSink final : public drivers::RawCodeSink {
public:
    void DispatchRawCode(uint32_t, uint32_t) override {
        if (m_nice.load() == -100) m_nice.store(OwnNice());
    }
    int Nice() const { return m_nice.load(); }

private:
    std::atomic<int> m_nice{-100};
};

// A raw listener that runs its action inside each call, on the reader thread.
class NiceListener final : public tovarra::ComObject<IReceiverCallback, tovarra::Lifetime::OwnedByCreator> {
public:
    explicit NiceListener(std::function<void(IReceiver*)> action) : m_action(std::move(action)) {}
    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver* pReceiver, ULONG, ULONG) override {
        m_action(pReceiver);
        return S_OK;
    }

private:
    std::function<void(IReceiver*)> m_action;
};

}  // namespace

TEST(LircReaderPriority, TwoStepsBelowTheThreadThatStartedIt) {
    struct Case {
        int starter;
        int reader;
    };
    for (const Case c : {Case{0, 2}, Case{10, 12}, Case{18, 19}}) {
        SCOPED_TRACE(c.starter);
        if (OwnNice() > c.starter) continue;  // raising a priority needs privilege
        TempSettings settings;
        auto listener = StreamListener::Tcp();
        ASSERT_NE(listener, nullptr);
        ScopedEnv address(lirc::kAddressVariable, "127.0.0.1:" + std::to_string(listener->Port()));
        GV_SetIntA(lirc::kSection, lirc::kOptionKey, static_cast<int32_t>(lirc::kOptionNetwork));
        drivers::LircDriver driver;
        NiceSink sink;
        int starterAfter = -100;
        JoiningThread starter([&] {
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), c.starter);
            driver.Start(&sink);
            starterAfter = OwnNice();
        });
        starter.Join();
        ASSERT_TRUE(listener->Accept(10000));
        ASSERT_TRUE(listener->Send("1 00 KEY_1 r\n"));
        for (int i = 0; i < 10000 && sink.Nice() == -100; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(sink.Nice(), c.reader);
        EXPECT_EQ(starterAfter, c.starter);  // the starter keeps its own
        driver.Stop();
    }
}

// Through the receiver: a listener restarts the driver from its reader, again and again (each
// restart connects anew); every reader of the chain runs two steps below the host's thread.
TEST(LircReaderPriority, EveryReaderOfAChainOfListenersRestartsRunsTwoStepsBelowTheHost) {
    const int host = OwnNice();
    TempSettings settings;
    auto listener = StreamListener::Tcp();
    ASSERT_NE(listener, nullptr);
    ScopedEnv address(lirc::kAddressVariable, "127.0.0.1:" + std::to_string(listener->Port()));
    const std::string ident = driver_settings::kLircIdent;
    ASSERT_TRUE(GV_SetTStringA("Remote Control", "Input Driver", &ident));
    GV_SetIntA(lirc::kSection, lirc::kOptionKey, static_cast<int32_t>(lirc::kOptionNetwork));
    constexpr int kRestarts = 5;
    std::mutex mutex;
    std::vector<int> seen;
    std::atomic<int> calls{0};
    NiceListener restarter([&](IReceiver* receiver) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(OwnNice());
        }
        if (++calls <= kRestarts) {
            EXPECT_EQ(receiver->SetDriverOption(lirc::kOptionNetwork), S_OK);
        }
    });
    {
        tovarra::ComPtr<receiver::CReceiver> receiver(new receiver::CReceiver(com_server::MakeStandardDrivers));
        ASSERT_EQ(receiver->AddRawCallback(&restarter), S_OK);
        for (int call = 1; call <= kRestarts + 1; ++call) {
            SCOPED_TRACE(call);
            // Each restart connects again; its reader hears the next press.
            ASSERT_TRUE(listener->Accept(10000));
            ASSERT_TRUE(listener->Send("1 00 KEY_1 r\n"));
            for (int i = 0; i < 10000 && calls.load() < call; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(calls.load(), call);
        }
    }
    const int expected = host + 2 > 19 ? 19 : host + 2;
    EXPECT_EQ(seen, std::vector<int>(kRestarts + 1, expected));
    EXPECT_EQ(OwnNice(), host);
}
