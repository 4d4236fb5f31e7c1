// platform::Thread: which thread is current, the lowest priority (THREAD_PRIORITY_LOWEST on
// Windows; on POSIX two nice steps below the thread that started it, in the normal class) set
// before or after the new thread has begun, and joining and detaching.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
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
// What a thread started by one at `starter` runs at once lowered.
int LowestFrom(int) { return THREAD_PRIORITY_LOWEST; }
constexpr int kNormalPolicy = 0;
#else
int OwnPriority() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}
int OwnPolicy() { return sched_getscheduler(0); }
// Two steps below the starter, as THREAD_PRIORITY_LOWEST is two below normal; 19 is the bottom.
int LowestFrom(int starter) { return std::min(starter + 2, 19); }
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
            EXPECT_EQ(probe.priority.load(), LowestFrom(callerPriority)) << waitForEntry << " " << i;
            EXPECT_EQ(probe.policy.load(), kNormalPolicy) << waitForEntry << " " << i;
        }
    }
    // Only the started thread was changed.
    EXPECT_EQ(OwnPriority(), callerPriority);
}

#ifndef _WIN32
// A thread started at one nice value and lowered from another (the test's): what it runs at, and
// what its starter keeps. Lowering one's own priority needs no privilege; raising it does, so a
// case below the test's own nice value cannot be set up and is left out.
struct StarterCase {
    int starterNice;
    int lowest;  // the started thread's nice value once lowered
};
constexpr StarterCase kStarterCases[] = {{0, 2}, {5, 7}, {16, 18}, {18, 19}, {19, 19}};

TEST(PlatformThread, LowestPriorityCountsFromTheThreadThatStartedIt) {
    const int own = OwnPriority();
    int checked = 0;
    for (const StarterCase& c : kStarterCases) {
        if (c.starterNice < own) continue;
        platform::Thread thread;
        Probe probe;
        probe.thread = &thread;
        int starterAfter = -100;
        bool started = false;
        std::thread starter([&] {
            if (setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), c.starterNice) != 0) return;
            started = thread.Start(&ProbeEntry, &probe);
            probe.entered.Wait();
            starterAfter = OwnPriority();
        });
        starter.join();
        ASSERT_TRUE(started) << c.starterNice;
        // Lowered from this thread, after the starter has gone: the starter's value still counts.
        thread.SetLowestPriority();
        probe.go.Open();
        thread.Join();
        EXPECT_EQ(probe.priority.load(), c.lowest) << "started at nice " << c.starterNice;
        EXPECT_EQ(probe.policy.load(), kNormalPolicy) << "started at nice " << c.starterNice;
        EXPECT_EQ(starterAfter, c.starterNice);
        ++checked;
    }
    EXPECT_EQ(OwnPriority(), own);
    if (checked == 0) GTEST_SKIP() << "the test runs at nice " << own << ", above every case";
}
#endif

// A chain of threads of ours: each lowered thread starts a detached one (as a reader's listener
// hands a restart to a hand-off thread), which starts and lowers the next.
struct Chain {
    static constexpr int kLinks = 6;
    platform::Thread threads[kLinks];
    Gate lowered[kLinks];  // opened by the starter once it has lowered the thread
    std::atomic<int> priority[kLinks];
    std::atomic<int> link{0};
    Gate done;
};

unsigned ChainLowered(void* p);

unsigned ChainHandOff(void* p) {
    auto* chain = static_cast<Chain*>(p);
    const int next = chain->link.load();
    if (!chain->threads[next].Start(&ChainLowered, chain)) {
        chain->done.Open();
        return 0;
    }
    chain->threads[next].SetLowestPriority();
    chain->lowered[next].Open();
    chain->threads[next].Detach();
    return 0;
}

unsigned ChainLowered(void* p) {
    auto* chain = static_cast<Chain*>(p);
    const int self = chain->link.load();
    chain->lowered[self].Wait();
    chain->priority[self] = OwnPriority();
    chain->link.store(self + 1);
    if (self + 1 == Chain::kLinks || !platform::StartDetachedThread(&ChainHandOff, chain)) chain->done.Open();
    return 0;
}

TEST(PlatformThread, LowestPriorityThroughAChainOfOurThreadsCountsFromTheHostsThread) {
    const int host = OwnPriority();
    Chain chain;
    ASSERT_TRUE(platform::StartDetachedThread(&ChainHandOff, &chain));
    ASSERT_TRUE(chain.done.WaitFor(std::chrono::seconds(20)));
    ASSERT_EQ(chain.link.load(), Chain::kLinks);
    for (int i = 0; i < Chain::kLinks; ++i) EXPECT_EQ(chain.priority[i].load(), LowestFrom(host)) << i;
    EXPECT_EQ(OwnPriority(), host);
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
