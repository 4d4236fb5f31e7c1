// platform::Monitor and platform::ModalLock: a wait ends at NotifyAll, the lock is one thread's at
// a time and recursive on it; on Windows a thread waiting for either, or joining a thread, still
// handles the messages other threads send to its windows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/modal_wait.h"
#include "platform/thread.h"
#include "tests/support/gate.h"
#include "tests/support/joining_thread.h"

#ifdef _WIN32
#include "tests/support/answering_window.h"
#endif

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

TEST(Monitor, ATimedWaitEndsWhenNotifiedOrWhenItsTimeIsUp) {
    platform::Monitor monitor;
    {
        platform::MonitorGuard guard(monitor);
        EXPECT_FALSE(monitor.WaitFor(5));  // nobody notifies
        monitor.NotifyAll();               // with no waiter left listed
    }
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
    bool notified = false;
    while (!ready) notified = monitor.WaitFor(60000);
    EXPECT_TRUE(notified);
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
// Another thread sends this thread's window a message while this thread waits for it: the wait
// must handle it, or neither thread goes on (the send gives up after 10 s, failing the test).
TEST(ModalLock, AWaitingThreadHandlesMessagesSentToIt) {
    AnsweringWindow window;
    ASSERT_NE(window.Handle(), nullptr);
    platform::ModalLock lock;
    Gate held;
    bool answered = false;
    JoiningThread holder([&] {
        platform::ModalLockGuard guard(lock);
        held.Open();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let this thread begin to wait
        answered = window.Ask();
    });
    held.Wait();
    lock.Lock();
    lock.Unlock();
    holder.Join();
    EXPECT_TRUE(answered);
}

TEST(Monitor, ATimedWaitHandlesMessagesSentToTheWaitingThread) {
    AnsweringWindow window;
    ASSERT_NE(window.Handle(), nullptr);
    platform::Monitor monitor;
    bool answered = false;
    bool done = false;
    JoiningThread asker([&] {
        const bool got = window.Ask();
        platform::MonitorGuard guard(monitor);
        answered = got;
        done = true;
        monitor.NotifyAll();
    });
    platform::MonitorGuard guard(monitor);
    while (!done) monitor.WaitFor(60000);
    EXPECT_TRUE(answered);
}

TEST(PlatformThreadJoin, HandlesMessagesSentToTheJoiningThread) {
    AnsweringWindow window;
    ASSERT_NE(window.Handle(), nullptr);
    struct Asking {
        AnsweringWindow* window;
        bool answered = false;
    } asking{&window};
    platform::Thread thread;
    ASSERT_TRUE(thread.Start(
        [](void* p) -> unsigned {
            auto* a = static_cast<Asking*>(p);
            a->answered = a->window->Ask();
            return 0;
        },
        &asking));
    thread.Join();
    EXPECT_TRUE(asking.answered);
}
#endif

}  // namespace
