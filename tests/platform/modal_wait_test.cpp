// platform::Monitor and platform::ModalLock: a wait ends at NotifyAll, the lock is one thread's at
// a time and recursive on it; on Windows a thread waiting for either, or joining a thread, still
// handles the messages other threads send to its windows.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/modal_wait.h"
#include "platform/thread.h"
#include "tests/support/gate.h"
#include "tests/support/joining_thread.h"

namespace {

TEST(Monitor, AWaitEndsWhenAnotherThreadNotifies) {
    platform::Monitor monitor;
    bool ready = false;
    Gate waiting;
    JoiningThread notifier([&] {
        waiting.Wait();
        platform::MonitorGuard guard(monitor);
        ready = true;
        monitor.NotifyAll();
    });
    platform::MonitorGuard guard(monitor);
    waiting.Open();
    while (!ready) monitor.Wait();
    EXPECT_TRUE(ready);
}

TEST(ModalLock, IsOneThreadsAtATimeAndRecursiveOnIt) {
    platform::ModalLock lock;
    long counter = 0;  // guarded by the lock alone: a lock that let two in loses increments
    constexpr int kRounds = 20000;
    auto work = [&] {
        for (int i = 0; i < kRounds; ++i) {
            platform::ModalLockGuard outer(lock);
            platform::ModalLockGuard inner(lock);
            const long seen = counter;
            if (i % 64 == 0) std::this_thread::yield();
            counter = seen + 1;
        }
    };
    { JoiningThread a(work), b(work); }
    EXPECT_EQ(counter, 2L * kRounds);
}

TEST(ModalLock, AWaitingThreadGetsItWhenTheHolderLetsGo) {
    platform::ModalLock lock;
    std::atomic<bool> taken{false};
    lock.Lock();
    lock.Lock();
    JoiningThread waiter([&] {
        platform::ModalLockGuard guard(lock);
        taken.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(taken.load());
    lock.Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Still held once: the holder took it twice.
    EXPECT_FALSE(taken.load());
    lock.Unlock();
    waiter.Join();
    EXPECT_TRUE(taken.load());
}

#ifdef _WIN32
// A window of the calling thread that answers a sent message with a fixed value.
constexpr UINT kAsk = WM_APP + 7;

LRESULT CALLBACK Answer(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kAsk) return 42;
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeWindow() {
    WNDCLASSW cls = {};
    cls.lpfnWndProc = &Answer;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"TovarraModalWaitTest";
    RegisterClassW(&cls);  // fails harmlessly when already registered
    return CreateWindowExW(0, L"TovarraModalWaitTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance,
                           nullptr);
}

// The other thread sends this thread's window a message while this thread waits for it: the wait
// must handle it, or neither thread goes on. The send is bounded so that a wait that handles
// nothing fails the test instead of hanging it.
struct SentWhileWaiting {
    HWND window = nullptr;
    DWORD_PTR answer = 0;
    LRESULT sent = 0;
    void Send() { sent = SendMessageTimeoutW(window, kAsk, 0, 0, SMTO_NORMAL, 10000, &answer); }
};

TEST(ModalLock, AWaitingThreadHandlesMessagesSentToIt) {
    SentWhileWaiting send;
    send.window = MakeWindow();
    ASSERT_NE(send.window, nullptr);
    platform::ModalLock lock;
    Gate held;
    JoiningThread holder([&] {
        platform::ModalLockGuard guard(lock);
        held.Open();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let this thread begin to wait
        send.Send();
    });
    held.Wait();
    lock.Lock();
    lock.Unlock();
    holder.Join();
    EXPECT_NE(send.sent, 0);
    EXPECT_EQ(send.answer, 42u);
    DestroyWindow(send.window);
}

TEST(PlatformThreadJoin, HandlesMessagesSentToTheJoiningThread) {
    SentWhileWaiting send;
    send.window = MakeWindow();
    ASSERT_NE(send.window, nullptr);
    platform::Thread thread;
    ASSERT_TRUE(thread.Start(
        [](void* p) -> unsigned {
            static_cast<SentWhileWaiting*>(p)->Send();
            return 0;
        },
        &send));
    thread.Join();
    EXPECT_NE(send.sent, 0);
    EXPECT_EQ(send.answer, 42u);
    DestroyWindow(send.window);
}
#endif

}  // namespace
