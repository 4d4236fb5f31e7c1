// Listeners that wait, inside their call, for a host thread which is itself calling the receiver:
// the receiver calls no listener while it holds its lock, so such a wait never deadlocks.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/ir_driver.h"
#include "drivers/null_ir_driver.h"
#include "platform/text.h"
#include "receiver/receiver.h"
#include "tests/receiver/listener_doubles.h"
#include "tests/receiver/recording_status.h"
#include "tests/support/temp_env.h"
#include "tovarra/com_ptr.h"

namespace {

using tovarra::ComPtr;

constexpr uint32_t kPlayLow = 0x78563412, kPlayHigh = 0xBC9A;
constexpr const char* kKeys = "IRVK_PLAY 78563412 BC9A\n";

// A host thread that carries out one call at a time when a listener asks for it. The listener's
// wait is bounded only so that a deadlock fails the test instead of hanging the run: a receiver
// that held its lock through the listener's call would keep the host's call from finishing until
// the listener gave up and returned.
class HostThread {
public:
    HostThread() : m_thread([this] { Loop(); }) {}
    ~HostThread() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    // Hands the call to the host thread and waits for it; false if it did not finish in time
    // (or an earlier one has not finished yet).
    bool Call(std::function<void()> call) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_done != m_asked) return false;
        m_call = std::move(call);
        ++m_asked;
        m_changed.notify_all();
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_done == m_asked; });
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_quit || m_done != m_asked; });
            if (m_done != m_asked) {
                std::function<void()> call = std::move(m_call);
                lock.unlock();
                call();
                lock.lock();
                ++m_done;
                m_changed.notify_all();
                continue;
            }
            return;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_call;
    unsigned m_asked = 0, m_done = 0;
    bool m_quit = false;
    std::thread m_thread;
};

// What the host thread is in the middle of while the listener waits: every IReceiver method that
// takes the receiver lock, with the answer it gives on a receiver that has the key file loaded and
// `other` not registered.
struct HostCall {
    const char* name;
    HRESULT expected;
    std::function<HRESULT(receiver::CReceiver* receiver, RecordingListener* other, const std::string& keys)> call;
};

const std::vector<HostCall>& HostCalls() {
    static const std::vector<HostCall> calls = {
        {"AddCallback", S_OK,
         [](receiver::CReceiver* r, RecordingListener* other, const std::string&) { return r->AddCallback(other); }},
        {"RemoveCallback", S_FALSE,
         [](receiver::CReceiver* r, RecordingListener* other, const std::string&) { return r->RemoveCallback(other); }},
        {"AddRawCallback", S_OK,
         [](receiver::CReceiver* r, RecordingListener* other, const std::string&) { return r->AddRawCallback(other); }},
        {"RemoveRawCallback", S_FALSE,
         [](receiver::CReceiver* r, RecordingListener* other, const std::string&) {
             return r->RemoveRawCallback(other);
         }},
        {"AddPostbackWindow", S_OK,
         [](receiver::CReceiver* r, RecordingListener*, const std::string&) {
             UINT id = 0;
             // A handle is not looked at when it is registered.
             return r->AddPostbackWindow(reinterpret_cast<HWND>(uintptr_t{0x7E57}), &id);
         }},
        {"GetFilename", S_OK,
         [](receiver::CReceiver* r, RecordingListener*, const std::string& keys) {
             BSTR b = nullptr;
             const HRESULT hr = r->GetFilename(&b);
             const bool same = platform::WideToNarrow(b) == keys;
             SysFreeString(b);
             return same ? hr : E_UNEXPECTED;
         }},
        {"SetFilename", S_OK,
         [](receiver::CReceiver* r, RecordingListener*, const std::string& keys) {
             BSTR b = MakeBstr(keys);
             const HRESULT hr = r->SetFilename(b);
             SysFreeString(b);
             return hr;
         }},
    };
    return calls;
}

// A driver that sets its status when it starts and stops, on the thread that starts or stops it.
class AnnouncingDriver : public drivers::IRDriver {
public:
    explicit AnnouncingDriver(std::string ident) : m_ident(std::move(ident)) {}
    std::string GetName() override { return m_ident; }
    std::string GetIdentString() override { return m_ident; }
    void Start(drivers::RawCodeSink*) override {
        m_running = true;
        SetStatus(m_ident + " running");
    }
    void Stop() override {
        m_running = false;
        SetStatus(m_ident + " stopped");
    }
    void Detach() override {}
    bool IsInitialised() override { return m_running; }

private:
    std::string m_ident;
    bool m_running = false;
};

class CalloutTest : public ::testing::Test {
protected:
    std::string WriteKeys() {
        const std::string path = m_settings.Dir().File("keys.txt");
        WriteFile(path, kKeys);
        return path;
    }
    static bool Name(receiver::CReceiver* r, const std::string& path) {
        BSTR b = MakeBstr(path);
        const HRESULT hr = r->SetFilename(b);
        SysFreeString(b);
        return hr == S_OK;
    }

    TempSettings m_settings;
    TestDrivers m_drivers;
};

TEST_F(CalloutTest, ListenerWaitingForAHostCallInsideItsCallDoesNotDeadlock) {
    const std::string keys = WriteKeys();
    enum class Listens { Raw, Key };
    for (Listens listens : {Listens::Raw, Listens::Key}) {
        for (const HostCall& host : HostCalls()) {
            SCOPED_TRACE(std::string(listens == Listens::Raw ? "raw listener, host " : "key listener, host ") +
                         host.name);
            RecordingListener listener, other;
            ComPtr<receiver::CReceiver> receiver(new receiver::CReceiver(m_drivers.Factory()));
            // Ends before the receiver goes: a call it is still in has the receiver to itself.
            HostThread hostThread;
            if (!Name(receiver.Get(), keys)) GTEST_SKIP() << "key files cannot be loaded by this build";
            bool finished = false;
            HRESULT result = E_FAIL;  // until the host call answers
            listener.SetAction([&](RecordingListener&, IReceiver*, ULONG, ULONG) {
                if (listener.CallCount() == 1)
                    finished = hostThread.Call([&] { result = host.call(receiver.Get(), &other, keys); });
                return S_OK;
            });
            if (listens == Listens::Raw)
                ASSERT_EQ(receiver->AddRawCallback(&listener), S_OK);
            else
                ASSERT_EQ(receiver->AddCallback(&listener), S_OK);

            receiver->DispatchRawCode(kPlayLow, kPlayHigh);
            ASSERT_EQ(listener.CallCount(), 1u);
            // Once one call deadlocks, the others would only wait out their guard as well.
            ASSERT_TRUE(finished) << "the host's call did not finish while the listener waited for it";
            EXPECT_EQ(result, host.expected);
            // The delivery went on to the key listener after the raw one.
            if (listens == Listens::Key) {
                EXPECT_EQ(listener.Calls()[0].first, static_cast<ULONG>(IRVK_PLAY));
            }
        }
    }
}

TEST_F(CalloutTest, StatusListenerWaitingForAHostCallDuringADriverChangeDoesNotDeadlock) {
    const std::string keys = WriteKeys();
    // The status listener is called on the thread that changes the driver, while the old driver
    // stops; a host thread calling a listener or key-file method meanwhile must get through.
    const receiver::CReceiver::DriverFactory drivers = [] {
        drivers::DriverList list;
        list.push_back(std::make_unique<drivers::NullIRDriver>());
        list.push_back(std::make_unique<AnnouncingDriver>("AV1"));
        list.push_back(std::make_unique<AnnouncingDriver>("BV1"));
        return list;
    };
    for (const HostCall& host : HostCalls()) {
        SCOPED_TRACE(std::string("host ") + host.name);
        // Each receiver starts on A; the last one's change saved B.
        WriteFile(m_settings.Path(), "[Remote Control]\nInput Driver=AV1\n");
        RecordingListener other;
        RecordingStatus status;
        ComPtr<receiver::CReceiver> receiver(new receiver::CReceiver(drivers));
        HostThread hostThread;
        ULONG current = 0;
        ASSERT_EQ(receiver->GetDriver(&current), S_OK);
        ASSERT_EQ(current, 1u);
        if (!Name(receiver.Get(), keys)) GTEST_SKIP() << "key files cannot be loaded by this build";
        bool finished = false;
        HRESULT result = E_FAIL;  // until the host call answers
        status.onCall = [&] {
            if (status.texts.size() == 1)
                finished = hostThread.Call([&] { result = host.call(receiver.Get(), &other, keys); });
        };
        ASSERT_EQ(receiver->RegisterDriverStatusCallback(status.Address()), S_OK);

        ASSERT_EQ(receiver->SetDriver(2), S_OK);
        ASSERT_EQ(status.texts, std::vector<std::string>{"AV1 stopped"});
        ASSERT_TRUE(finished) << "the host's call did not finish while the status listener waited for it";
        EXPECT_EQ(result, host.expected);
    }
}

}  // namespace
