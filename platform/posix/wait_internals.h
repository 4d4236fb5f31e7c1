// What the POSIX wait sees of a stop request and a wake-up channel: their descriptors.
#pragma once

#include <signal.h>

#include <atomic>

#include "platform/stop_request.h"
#include "platform/wake_channel.h"

namespace platform {

struct StopRequest::State {
    int signalFd = -1;        // readable while one of the signals is pending
    int latch[2] = {-1, -1};  // a byte is written once a request was taken: readable for good
    std::atomic<bool> requested{false};
    bool masked = false;  // the signals were blocked; oldMask puts them back
    sigset_t oldMask;
    bool pipeIgnored = false;  // SIGPIPE was ignored; oldPipe puts it back
    struct sigaction oldPipe;

    // Takes the pending signals, if any, and tells whether a stop was requested. Any thread may
    // call it: the one that takes a signal writes the latch, which wakes every other waiter.
    bool Absorb();
};

struct WakeChannel::State {
    int fds[2] = {-1, -1};  // a non-blocking pipe: read end, write end
};

namespace detail {

struct WaitAccess {
    static StopRequest::State* Of(const StopRequest& stop) { return stop.m_state.get(); }
    static WakeChannel::State* Of(const WakeChannel& channel) { return channel.m_state.get(); }
};

}  // namespace detail
}  // namespace platform
