// A thread a test starts that is always waited for, also when an ASSERT leaves the test early: a
// plain std::thread still joinable at its end ends the whole test program. A thread the test did
// not join itself is one it left early: before waiting for it, the destructor runs the optional
// `unblock` action, which lets a thread stuck on the test's own gate or listener go on.
#pragma once

#include <functional>
#include <thread>
#include <utility>

class JoiningThread {
public:
    JoiningThread() = default;
    template <typename Function>
    explicit JoiningThread(Function&& function) : m_thread(std::forward<Function>(function)) {}
    template <typename Function>
    JoiningThread(Function&& function, std::function<void()> unblock)
        : m_unblock(std::move(unblock)), m_thread(std::forward<Function>(function)) {}
    ~JoiningThread() { UnblockAndJoin(); }

    JoiningThread(JoiningThread&&) = default;
    JoiningThread& operator=(JoiningThread&& other) noexcept {
        UnblockAndJoin();
        m_unblock = std::move(other.m_unblock);
        m_thread = std::move(other.m_thread);
        return *this;
    }
    JoiningThread(const JoiningThread&) = delete;
    JoiningThread& operator=(const JoiningThread&) = delete;

    bool Joinable() const { return m_thread.joinable(); }
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    void UnblockAndJoin() {
        if (!m_thread.joinable()) return;
        if (m_unblock) m_unblock();
        m_thread.join();
    }

    std::function<void()> m_unblock;
    std::thread m_thread;
};
