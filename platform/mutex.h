// Recursive mutual-exclusion lock (a critical section on Win32) and its scope guard.
#pragma once

namespace platform {

class RecursiveMutex {
public:
    RecursiveMutex();
    ~RecursiveMutex();
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void Lock();
    void Unlock();

private:
    alignas(16) unsigned char m_storage[64];
};

class LockGuard {
public:
    explicit LockGuard(RecursiveMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~LockGuard() { m_mutex.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    RecursiveMutex& m_mutex;
};

}  // namespace platform
