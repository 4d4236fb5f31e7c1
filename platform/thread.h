// Threads the module starts: the drivers' readers, and the hand-offs of driver changes and of a
// deferred teardown.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

namespace detail {
struct ThreadState;
}

class Thread {
public:
    using Entry = unsigned (*)(void* arg);

    Thread() = default;
    // A thread must have been joined or detached by then: destroying one that is still joinable
    // is a fault and ends the program, as with std::thread.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread at once. False when the platform could not create it.
    bool Start(Entry entry, void* arg);
    // True from a successful Start until Join or Detach. For the thread that started it.
    bool Joinable() const { return m_state.load(std::memory_order_acquire) != nullptr; }
    // Waits without time-out for the thread to end and forgets it. On Windows the wait dispatches
    // messages sent to the calling thread meanwhile.
    void Join();
    // Lets the thread run on its own; nobody waits for it.
    void Detach();
    // The lowest priority, whether the thread has begun running yet or not: as Windows'
    // THREAD_PRIORITY_LOWEST, a little below the host's threads, within the normal scheduling
    // class. POSIX: the nice value of the thread that called Start + 2, at most 19, where a
    // thread the module started counts as the thread of the host that led to it (the one that
    // started it, or started the thread that started it): however many threads of ours a chain
    // of restarts passes through, the reader is as far below the host as the first one. Result
    // not needed.
    void SetLowestPriority();
    // True when called on this thread while its entry runs.
    bool IsCurrent() const;

private:
    // What the thread and this object share; the thread records itself there before its entry
    // runs. Kept alive by both until each is done with it.
    std::atomic<detail::ThreadState*> m_state{nullptr};
    alignas(8) unsigned char m_handle[16] = {};
};

// Starts a thread nobody waits for. The library holding entry's code stays loaded until entry has
// returned, so entry may release the last lock that keeps it loaded. It counts as the calling
// thread for the priority of the threads it starts (see SetLowestPriority). False when it could
// not be created.
bool StartDetachedThread(Thread::Entry entry, void* arg);

}  // namespace platform
