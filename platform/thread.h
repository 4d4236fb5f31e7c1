// Threads the module starts: the IRMan reader and the hand-off of a deferred teardown.
#pragma once

#include <cstdint>

namespace platform {

class Thread {
public:
    using Entry = unsigned (*)(void* arg);

    Thread() = default;
    ~Thread();  // a thread still joinable here is detached, never waited for
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread at once. False when the platform could not create it.
    bool Start(Entry entry, void* arg);
    bool Joinable() const { return started_; }
    // Waits without time-out for the thread to end and forgets it.
    void Join();
    // Lets the thread run on its own; nobody waits for it.
    void Detach();
    // Lowest scheduling priority the platform gives an unprivileged thread. Result not needed.
    void SetLowestPriority();
    // True when called on this thread.
    bool IsCurrent() const;

private:
    bool started_ = false;
    alignas(8) unsigned char handle_[16] = {};
};

// Starts a thread nobody waits for. The library holding entry's code stays loaded until entry has
// returned, so entry may release the last lock that keeps it loaded. False when it could not be
// created.
bool StartDetachedThread(Thread::Entry entry, void* arg);

}  // namespace platform
