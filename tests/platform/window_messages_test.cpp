// Window messages of the shared runtime: registered names, message-only windows and their
// handles, per-thread queues with their filters, and posting across threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gate.h"
#include "tests/support/joining_thread.h"
#include "tovarra/wintypes.h"

namespace {

HWND NewWindow() { return CreateWindowExA(0, "Message", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr); }

// A window of this thread that goes, with everything left in the thread's queue, when the test
// ends, also when an ASSERT ends it early.
class ScopedWindow {
public:
    ScopedWindow() : m_handle(NewWindow()) {}
    ~ScopedWindow() {
        DestroyWindow(m_handle);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {}
    }
    ScopedWindow(const ScopedWindow&) = delete;
    ScopedWindow& operator=(const ScopedWindow&) = delete;
    HWND Handle() const { return m_handle; }

private:
    HWND m_handle;
};

// As many messages as a thread's queue holds, here as on Windows.
constexpr WPARAM kQueueLimit = 10000;

TEST(WindowMessages, RegisteredNamesKeepTheirIds) {
    const UINT a = RegisterWindowMessageA("TovarraTest.Alpha");
    const UINT b = RegisterWindowMessageA("TovarraTest.Beta");
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_GE(b, 0xC000u);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterWindowMessageA("TovarraTest.Alpha"), a);
    EXPECT_EQ(RegisterWindowMessageA("tovarratest.ALPHA"), a);  // names ignore ASCII case
    std::thread([&] { EXPECT_EQ(RegisterWindowMessageA("TovarraTest.Beta"), b); }).join();
    EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
}

TEST(WindowMessagesDeathTest, IdsRunOutAfterTheLastOneWithoutLosingOldOnes) {
    // Exhausting the ids would spoil the process for other tests, so it runs in a child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const UINT kept = RegisterWindowMessageA("TovarraTest.Kept");
            std::set<UINT> ids{kept};
            char name[64];
            for (int i = 0;; ++i) {
                std::snprintf(name, sizeof name, "TovarraTest.Fill%d", i);
                const UINT id = RegisterWindowMessageA(name);
                if (id == 0) break;
                if (id < 0xC000u || id > 0xFFFFu || !ids.insert(id).second) std::exit(2);
            }
            // Every id of the range was handed out once; known names still answer.
            const bool ok =
                ids.size() <= 0x4000 && ids.count(0xFFFF) == 1 && RegisterWindowMessageA("TovarraTest.Kept") == kept &&
                RegisterWindowMessageA("TovarraTest.Fill0") != 0 && RegisterWindowMessageA("TovarraTest.OneMore") == 0;
            std::exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(WindowMessages, OnlyMessageOnlyWindowsAreCreatedAndHandlesAreNeverReused) {
    EXPECT_EQ(CreateWindowExA(0, "Message", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    HWND w = NewWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(IsWindow(w));
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(DestroyWindow(w));
    EXPECT_FALSE(PostMessageA(w, WM_USER, 1, 2));
    HWND next = NewWindow();
    EXPECT_NE(next, w);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_TRUE(DestroyWindow(next));
    // Values that never were windows are answered, not followed.
    for (HWND bogus : {static_cast<HWND>(nullptr), HWND_MESSAGE, reinterpret_cast<HWND>(intptr_t{-1}),
                       reinterpret_cast<HWND>(uintptr_t{0xDEADBEEF}), reinterpret_cast<HWND>(uintptr_t{1})}) {
        EXPECT_FALSE(IsWindow(bogus));
        EXPECT_FALSE(DestroyWindow(bogus));
        if (bogus != nullptr) {
            EXPECT_FALSE(PostMessageA(bogus, WM_USER, 0, 0));
        }
    }
}

TEST(WindowMessages, QueueKeepsOrderAndHonoursFilters) {
    HWND a = NewWindow();
    HWND b = NewWindow();
    // Should an ASSERT end the test early, its windows go and nothing it posted stays in this
    // thread's queue for a later test to read. Destroying a window twice is answered FALSE.
    struct Leftovers {
        HWND a, b;
        ~Leftovers() {
            DestroyWindow(a);
            DestroyWindow(b);
            MSG m;
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {}
        }
    } leftovers{a, b};
    ASSERT_TRUE(PostMessageA(a, WM_USER + 1, 10, -1));
    ASSERT_TRUE(PostMessageA(b, WM_USER + 2, 20, 0));
    ASSERT_TRUE(PostMessageA(a, WM_USER + 3, 30, 0));
    ASSERT_TRUE(PostMessageA(nullptr, WM_APP, 40, 0));  // to this thread itself

    MSG m{};
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.hwnd, a);
    EXPECT_EQ(m.message, WM_USER + 1);
    EXPECT_EQ(m.wParam, 10u);
    EXPECT_EQ(m.lParam, -1);
    // Filtered by window, then by message range, then only the thread's own.
    ASSERT_TRUE(PeekMessageA(&m, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 20u);
    EXPECT_FALSE(PeekMessageA(&m, b, 0, 0, PM_REMOVE));
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
    EXPECT_EQ(m.wParam, 30u);
    ASSERT_TRUE(PeekMessageA(&m, reinterpret_cast<HWND>(intptr_t{-1}), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_EQ(m.wParam, 40u);
    ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.wParam, 10u);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));

    // WM_QUIT ends a GetMessageA loop; a window of no thread's or none at all is an error.
    ASSERT_TRUE(PostMessageA(a, WM_QUIT, 0, 0));
    EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(GetMessageA(&m, reinterpret_cast<HWND>(uintptr_t{0xDEADBEEF}), 0, 0), -1);
    EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);

    // Destroying a window discards what waits for it, and only that.
    ASSERT_TRUE(PostMessageA(a, WM_USER, 1, 0));
    ASSERT_TRUE(PostMessageA(b, WM_USER, 2, 0));
    EXPECT_TRUE(DestroyWindow(a));
    ASSERT_TRUE(TovarraWaitMessage(&m, nullptr, 0));
    EXPECT_EQ(m.hwnd, b);
    EXPECT_FALSE(TovarraWaitMessage(&m, nullptr, 0));
    EXPECT_FALSE(TovarraWaitMessage(&m, b, 1));  // times out
    EXPECT_FALSE(TovarraWaitMessage(&m, a, 0));  // not a window any more
    EXPECT_FALSE(TovarraWaitMessage(nullptr, nullptr, 0));
    EXPECT_TRUE(DestroyWindow(b));
}

TEST(WindowMessages, AFullQueueRefusesPostsAndLosesNothing) {
    ScopedWindow window;
    const HWND w = window.Handle();
    ASSERT_NE(w, nullptr);
    for (WPARAM i = 0; i < kQueueLimit; ++i) ASSERT_TRUE(PostMessageA(w, WM_USER, i, 0)) << i;
    // Full: refused from this thread, to the thread itself and from another thread, each with
    // its own last error.
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(w, WM_USER, kQueueLimit, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(nullptr, WM_APP, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    std::thread([w] {
        SetLastError(0);
        EXPECT_FALSE(PostMessageA(w, WM_APP, 0, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    }).join();
    // Looking without taking makes no room; taking one makes room for one.
    MSG m{};
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_FALSE(PostMessageA(w, WM_USER, kQueueLimit, 0));
    ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 0u);
    EXPECT_TRUE(PostMessageA(w, WM_USER, kQueueLimit, 0));
    EXPECT_FALSE(PostMessageA(w, WM_USER, kQueueLimit + 1, 0));
    // Nothing was lost or reordered, and the refused posts left nothing behind.
    for (WPARAM i = 1; i <= kQueueLimit; ++i) {
        ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << i;
        ASSERT_EQ(m.wParam, i);
        ASSERT_EQ(m.message, WM_USER);
    }
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    // A handle that names no window is another error.
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(uintptr_t{0xDEADBEEF}), WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(WindowMessages, QueueKeepsOrderOverSeveralFills) {
    ScopedWindow window;
    const HWND w = window.Handle();
    ASSERT_NE(w, nullptr);
    // Fills and part-reads of sizes that do not divide the queue, so that its oldest message
    // sits somewhere else each round and the messages run past the end of the storage.
    WPARAM posted = 0, read = 0;
    MSG m{};
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        while (PostMessageA(w, WM_USER, posted, 0)) ++posted;
        EXPECT_EQ(posted - read, kQueueLimit);
        for (int i = 0; i < 7001; ++i, ++read) {
            ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), 1);
            ASSERT_EQ(m.wParam, read);
        }
    }
    while (PeekMessageA(&m, w, 0, 0, PM_REMOVE)) {
        ASSERT_EQ(m.wParam, read);
        ++read;
    }
    EXPECT_EQ(read, posted);
    EXPECT_GT(posted, 3 * kQueueLimit);
}

TEST(WindowMessages, FilteredReadsAndDestructionKeepTheRestInOrderAcrossTheEndOfTheStorage) {
    // On a thread of its own, whose queue starts at the start of its storage; the test thread's
    // queue stands wherever earlier tests left it.
    std::thread([] {
        ScopedWindow windowA, windowB;
        const HWND a = windowA.Handle(), b = windowB.Handle();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        MSG m{};
        // Moves the oldest slot 5 before the end of the storage, so that what follows wraps.
        for (WPARAM i = 0; i < kQueueLimit - 5; ++i) ASSERT_TRUE(PostMessageA(a, WM_USER, i, 0));
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {}

        // 30 messages: windows alternate; ids repeat in the first 20 and are unique after.
        struct Posted {
            HWND hwnd;
            UINT message;
            WPARAM seq;
        };
        std::vector<Posted> expected;
        for (WPARAM i = 0; i < 30; ++i) {
            const Posted p{i % 2 == 0 ? a : b,
                           i < 20 ? WM_USER + static_cast<UINT>(i % 3) : WM_APP + static_cast<UINT>(i), i};
            ASSERT_TRUE(PostMessageA(p.hwnd, p.message, p.seq, 0));
            expected.push_back(p);
        }
        // Each read takes the oldest match from wherever it stands, near the front or the back.
        struct Filter {
            HWND hwnd;
            UINT min, max;
        };
        const Filter reads[] = {
            {b, 0, 0},                            // the second message
            {nullptr, WM_APP + 25, WM_APP + 25},  // one near the back
            {a, WM_USER + 1, WM_USER + 1},
            {nullptr, WM_USER + 2, WM_USER + 2},
            {b, WM_APP, WM_APP + 100},
            {a, WM_APP + 28, WM_APP + 29},
            {nullptr, WM_USER, WM_USER},
            {b, WM_USER, WM_USER + 2},
        };
        for (const Filter& f : reads) {
            SCOPED_TRACE(testing::Message() << "filter " << f.min << ".." << f.max);
            auto match = std::find_if(expected.begin(), expected.end(), [&](const Posted& p) {
                return (f.hwnd == nullptr || p.hwnd == f.hwnd) &&
                       ((f.min == 0 && f.max == 0) || (p.message >= f.min && p.message <= f.max));
            });
            ASSERT_NE(match, expected.end());
            ASSERT_TRUE(PeekMessageA(&m, f.hwnd, f.min, f.max, PM_REMOVE));
            EXPECT_EQ(m.wParam, match->seq);
            expected.erase(match);
        }
        // Destroying a window drops its messages from across the end too; what is posted next comes
        // after what stayed.
        ASSERT_TRUE(DestroyWindow(b));
        expected.erase(std::remove_if(expected.begin(), expected.end(), [b](const Posted& p) { return p.hwnd == b; }),
                       expected.end());
        for (WPARAM i = 30; i < 35; ++i) {
            ASSERT_TRUE(PostMessageA(a, WM_USER, i, 0));
            expected.push_back(Posted{a, WM_USER, i});
        }
        std::vector<WPARAM> want, got;
        for (const Posted& p : expected) want.push_back(p.seq);
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) got.push_back(m.wParam);
        EXPECT_EQ(got, want);
    }).join();
}

TEST(WindowMessages, MessagesAreReadOnTheOwnersThreadOnly) {
    std::atomic<HWND> window{nullptr};
    Gate finish;  // the owner (and so its window) lives on until the test has looked
    std::vector<MSG> received;
    // Should an ASSERT end the test before it posted WM_QUIT, the owner gets one then.
    JoiningThread owner(
        [&] {
            window.store(NewWindow());
            MSG m;
            // Waits without polling until the other thread posts.
            while (TovarraWaitMessage(&m, nullptr, INFINITE)) {
                if (m.message == WM_QUIT) break;
                received.push_back(m);
            }
            finish.Wait();
        },
        [&] {
            PostMessageA(window.load(), WM_QUIT, 0, 0);
            finish.Open();
        });
    while (window.load() == nullptr) std::this_thread::yield();
    const HWND w = window.load();
    MSG m;
    // Not this thread's window: not readable, not destroyable from here.
    EXPECT_FALSE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(GetMessageA(&m, w, 0, 0), -1);
    EXPECT_FALSE(DestroyWindow(w));
    for (WPARAM i = 0; i < 50; ++i) ASSERT_TRUE(PostMessageA(w, WM_USER, i, 0));
    ASSERT_TRUE(PostMessageA(w, WM_QUIT, 0, 0));
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    finish.Open();
    owner.Join();
    ASSERT_EQ(received.size(), 50u);
    for (WPARAM i = 0; i < 50; ++i) EXPECT_EQ(received[i].wParam, i);
    // The owner has ended: its window is gone with it.
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));
}

TEST(WindowMessages, StressPostersAgainstReaderAndDestruction) {
    // Several threads post to one window while its owner reads; then to windows that are being
    // destroyed. Every message posted with success is read, in each poster's order.
    constexpr int kPosters = 4, kEach = 2000;
    std::atomic<HWND> window{nullptr};
    std::vector<int> lastSeen(kPosters, -1);
    int outOfOrder = 0, total = 0;
    std::thread owner([&] {
        window.store(NewWindow());
        MSG m;
        while (total < kPosters * kEach && TovarraWaitMessage(&m, nullptr, INFINITE)) {
            const int poster = static_cast<int>(m.lParam), n = static_cast<int>(m.wParam);
            if (n != lastSeen[poster] + 1) ++outOfOrder;
            lastSeen[poster] = n;
            ++total;
        }
        DestroyWindow(window.load());
    });
    while (window.load() == nullptr) std::this_thread::yield();
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int n = 0; n < kEach; ++n) PostMessageA(window.load(), WM_USER, static_cast<WPARAM>(n), p);
        });
    }
    for (auto& t : posters) t.join();
    owner.join();
    EXPECT_EQ(total, kPosters * kEach);
    EXPECT_EQ(outOfOrder, 0);

    // Posting and asking after windows that their owner destroys meanwhile.
    std::atomic<bool> stop{false};
    std::vector<HWND> made;
    std::thread churn([&] {
        for (int i = 0; i < 500; ++i) {
            HWND w = NewWindow();
            made.push_back(w);
            window.store(w);
            std::this_thread::yield();
            // Discards whatever the poster got in meanwhile.
            DestroyWindow(w);
        }
        stop.store(true);
    });
    std::thread poster([&] {
        while (!stop.load()) {
            HWND w = window.load();
            if (IsWindow(w)) PostMessageA(w, WM_USER, 0, 0);
        }
    });
    churn.join();
    poster.join();
    for (HWND w : made) EXPECT_FALSE(IsWindow(w));
}

}  // namespace
