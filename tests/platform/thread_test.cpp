// platform::Thread: which thread is current, the lowest priority (nice 19 in the normal class on
// POSIX, THREAD_PRIORITY_LOWEST on Windows) set before or after the new thread has begun, and
// joining and detaching.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/thread.h"
#include "tests/support/gate.h"

namespace {

#ifdef _WIN32
int OwnPriority() { return GetThreadPriority(GetCurrentThread()); }
int OwnPolicy() { return 0; }  // Windows has one scheduling policy
constexpr int kLowestPriority = THREAD_PRIORITY_LOWEST;
constexpr int kNormalPolicy = 0;
#else
int OwnPriority() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}
int OwnPolicy() { return sched_getscheduler(0); }
constexpr int kLowestPriority = 19;
constexpr int kNormalPolicy = SCHED_OTHER;
#endif

struct Probe {
    platform::Thread* thread = nullptr;
    Gate entered;  // opened by the thread once its entry runs
    Gate go;       // opened by the test
    std::atomic<bool> current{false};
    std::atomic<bool> currentLater{false};
    std::atomic<int> priority{-100};
    std::atomic<int> policy{-1};
};

unsigned ProbeEntry(void* p) {
    auto* probe = static_cast<Probe*>(p);
    // Asked first thing, before anything orders this thread after the rest of Start.
    probe->current = probe->thread->IsCurrent();
    probe->entered.Open();
    probe->go.Wait();
    probe->currentLater = probe->thread->IsCurrent();
    probe->priority = OwnPriority();
    probe->policy = OwnPolicy();
    return 0;
}

TEST(PlatformThread, IsCurrentOnlyOnTheThreadItself) {
    platform::Thread thread;
    EXPECT_FALSE(thread.IsCurrent());
    EXPECT_FALSE(thread.Joinable());
    Probe probe;
    probe.thread = &thread;
    ASSERT_TRUE(thread.Start(&ProbeEntry, &probe));
    EXPECT_TRUE(thread.Joinable());
    EXPECT_FALSE(thread.Start(&ProbeEntry, &probe));  // one thread per object
    EXPECT_FALSE(thread.IsCurrent());
    probe.go.Open();
    thread.Join();
    EXPECT_TRUE(probe.current.load());
    EXPECT_TRUE(probe.currentLater.load());
    EXPECT_FALSE(thread.Joinable());
    EXPECT_FALSE(thread.IsCurrent());
}

TEST(PlatformThread, LowestPriorityIsTheStartedThreadsOwnInTheNormalClass) {
    const int callerPriority = OwnPriority();
    // Asked at once after the start (usually before the thread has recorded itself) and once the
    // thread is known to run its entry: either way the thread itself ends up at the lowest.
    for (bool waitForEntry : {false, true}) {
        for (int i = 0; i < 25; ++i) {
            platform::Thread thread;
            Probe probe;
            probe.thread = &thread;
            ASSERT_TRUE(thread.Start(&ProbeEntry, &probe));
            if (waitForEntry) probe.entered.Wait();
            thread.SetLowestPriority();
            probe.go.Open();
            thread.Join();
            EXPECT_EQ(probe.priority.load(), kLowestPriority) << waitForEntry << " " << i;
            EXPECT_EQ(probe.policy.load(), kNormalPolicy) << waitForEntry << " " << i;
        }
    }
    // Only the started thread was changed.
    EXPECT_EQ(OwnPriority(), callerPriority);
}

unsigned Nothing(void*) { return 0; }

TEST(PlatformThread, LowestPriorityAfterTheEntryReturnedChangesNothing) {
    const int callerPriority = OwnPriority();
    platform::Thread thread;
    ASSERT_TRUE(thread.Start(&Nothing, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it end, not joined
    thread.SetLowestPriority();
    thread.Join();
    thread.SetLowestPriority();  // nothing left to change
    EXPECT_EQ(OwnPriority(), callerPriority);
}

TEST(PlatformThread, DetachedThreadRunsOnAfterTheObjectIsGone) {
    Gate done;
    std::atomic<bool> ran{false};
    struct Args {
        Gate* go;
        Gate* done;
        std::atomic<bool>* ran;
    };
    Gate go;
    Args args{&go, &done, &ran};
    {
        platform::Thread thread;
        ASSERT_TRUE(thread.Start(
            [](void* p) -> unsigned {
                auto* a = static_cast<Args*>(p);
                a->go->Wait();
                *a->ran = true;
                a->done->Open();
                return 0;
            },
            &args));
        thread.SetLowestPriority();
        thread.Detach();
        EXPECT_FALSE(thread.Joinable());
    }
    go.Open();
    done.Wait();
    EXPECT_TRUE(ran.load());
}

TEST(PlatformThreadDeathTest, DestroyingAThreadNeitherJoinedNorDetachedEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Gate never;
            platform::Thread thread;
            thread.Start(
                [](void* p) -> unsigned {
                    static_cast<Gate*>(p)->Wait();
                    return 0;
                },
                &never);
        },
        "");
}

}  // namespace
