// poll() against a deadline on the monotonic clock, going on after signals: the waits of the
// serial port and of stream sockets.
#pragma once

#include <errno.h>
#include <poll.h>
#include <time.h>

#include <cstdint>

#include "platform/clock.h"

namespace platform {

// No deadline: the wait reads no clock at all.
constexpr uint64_t kNoDeadline = UINT64_MAX;

inline uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The deadline timeoutMs from now; kNoDeadline for kWaitForever.
inline uint64_t DeadlineAfter(uint32_t timeoutMs) {
    return timeoutMs == kWaitForever ? kNoDeadline : MonotonicMs() + timeoutMs;
}

// poll() until the deadline: after EINTR the time left is worked out again.
inline int PollUntil(pollfd* fds, nfds_t n, uint64_t deadline) {
    for (;;) {
        int wait = -1;
        if (deadline != kNoDeadline) {
            const uint64_t now = MonotonicMs();
            wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
        }
        const int r = poll(fds, n, wait);
        if (r >= 0 || errno != EINTR) return r;
    }
}

inline int PollFor(pollfd* fds, nfds_t n, uint32_t timeoutMs) { return PollUntil(fds, n, DeadlineAfter(timeoutMs)); }

}  // namespace platform
