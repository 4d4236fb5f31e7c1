// The waits a host's thread may make inside a call of ours (its turn for a driver change, a
// notification in progress on another thread): a lock with a condition, and a recursive lock
// built on it. On Windows such a wait dispatches the messages that other threads send to the
// waiting thread's windows meanwhile, as COM's modal waits do, so a listener that calls
// SendMessage to a host's UI thread cannot deadlock with that thread waiting for the listener's.
// POSIX has no sent messages: there they are plain waits.
#pragma once

#include <cstdint>

namespace platform {

class Monitor {
public:
    Monitor();
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Not recursive.
    void Lock();
    void Unlock();
    // With the lock held: lets it go, waits until NotifyAll (or for no reason: callers test their
    // condition again), and takes it again.
    void Wait();
    // As Wait, for at most timeoutMs of real time: false when the time was up first. Callers
    // test their condition again either way, and keep their own deadline across calls.
    bool WaitFor(uint32_t timeoutMs);
    // With the lock held: wakes every waiting thread.
    void NotifyAll();

private:
    alignas(16) unsigned char m_storage[160];
};

class MonitorGuard {
public:
    explicit MonitorGuard(Monitor& monitor) : m_monitor(monitor) { m_monitor.Lock(); }
    ~MonitorGuard() { m_monitor.Unlock(); }
    MonitorGuard(const MonitorGuard&) = delete;
    MonitorGuard& operator=(const MonitorGuard&) = delete;

private:
    Monitor& m_monitor;
};

// A recursive lock whose wait is a Monitor's. For locks held across a call out of the module,
// which a host's thread may have to wait for.
class ModalLock {
public:
    ModalLock() = default;
    ModalLock(const ModalLock&) = delete;
    ModalLock& operator=(const ModalLock&) = delete;

    void Lock();
    void Unlock();

private:
    Monitor m_monitor;
    uint64_t m_owner = 0;  // the holder's CurrentThreadToken, 0 when free
    unsigned m_depth = 0;
};

class ModalLockGuard {
public:
    explicit ModalLockGuard(ModalLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~ModalLockGuard() { m_lock.Unlock(); }
    ModalLockGuard(const ModalLockGuard&) = delete;
    ModalLockGuard& operator=(const ModalLockGuard&) = delete;

private:
    ModalLock& m_lock;
};

// A number for the calling thread, never 0, that no other thread has while it runs.
uint64_t CurrentThreadToken();

}  // namespace platform
