// A resolver that does not answer until the test lets it: every name lookup of StreamSocket
// blocks until Answer().
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/stream_socket.h"

class SilentResolver {
public:
    SilentResolver() {
        State& s = Shared();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.answering = false;
            s.lookups = 0;
        }
        platform::SetNameLookupHook(&Hook);
    }
    // Answers what is still waiting, and waits (bounded) until those lookups have left the hook.
    ~SilentResolver() {
        Answer();
        State& s = Shared();
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.changed.wait_for(lock, std::chrono::seconds(10), [&] { return s.waiting == 0; });
        }
        platform::SetNameLookupHook(nullptr);
    }
    SilentResolver(const SilentResolver&) = delete;
    SilentResolver& operator=(const SilentResolver&) = delete;

    // From now on every lookup is answered, those waiting included.
    void Answer() {
        State& s = Shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.answering = true;
        s.changed.notify_all();
    }
    // Waits (bounded) until `count` lookups have begun.
    bool WaitForLookups(int count) {
        State& s = Shared();
        std::unique_lock<std::mutex> lock(s.mutex);
        return s.changed.wait_for(lock, std::chrono::seconds(10), [&] { return s.lookups >= count; });
    }
    int Lookups() {
        State& s = Shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.lookups;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool answering = true;
        int lookups = 0;
        int waiting = 0;
    };
    // Never destroyed: a lookup a test left alone may still be in the hook when the test ends.
    static State& Shared() {
        static State* state = new State;
        return *state;
    }
    static void Hook(const std::string&) {
        State& s = Shared();
        std::unique_lock<std::mutex> lock(s.mutex);
        ++s.lookups;
        ++s.waiting;
        s.changed.notify_all();
        s.changed.wait(lock, [&] { return s.answering; });
        --s.waiting;
        s.changed.notify_all();
    }
};
