// The one wait on POSIX: poll on the stop request's descriptors, the channel's pipe and
// standard input.
#include "platform/event_wait.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/posix/wait_internals.h"

namespace platform {

// Polls the wanted sources together, building the descriptor set anew on each turn, until one is
// ready or the deadline passes. A stop is reported only when Absorb confirms it, before polling or
// after its descriptors show activity; otherwise the loop goes on. Testing stop, then wake, then
// input gives the order of precedence.
WaitResult WaitForEvent(const WaitSources& sources, uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    auto* stop = sources.stop != nullptr ? detail::WaitAccess::Of(*sources.stop) : nullptr;
    auto* wake = sources.wake != nullptr ? detail::WaitAccess::Of(*sources.wake) : nullptr;
    const bool forever = timeoutMs == kWaitForever;
    // Fixed once, so turns repeated after a signal or an unconfirmed stop do not lengthen the
    // wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);

    for (;;) {
        if (stop != nullptr && stop->Absorb()) return WaitResult::Stop;
        pollfd fds[4];
        nfds_t n = 0;
        int stopAt = -1, wakeAt = -1, inputAt = -1;
        if (stop != nullptr) {
            stopAt = static_cast<int>(n);
            fds[n++] = {stop->signalFd, POLLIN, 0};
            fds[n++] = {stop->latch[0], POLLIN, 0};
        }
        if (wake != nullptr) {
            wakeAt = static_cast<int>(n);
            fds[n++] = {wake->fds[0], POLLIN, 0};
        }
        if (sources.standardInput) {
            inputAt = static_cast<int>(n);
            fds[n++] = {STDIN_FILENO, POLLIN, 0};
        }
        int timeout = -1;
        if (!forever) {
            // Rounded up: with 0.4 ms left poll gets 1, where rounding down would give 0 and spin
            // until the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        const int ready = poll(fds, n, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if (ready == 0) {
            if (!forever && Clock::now() >= deadline) return WaitResult::TimedOut;
            continue;
        }
        // A signal another waiter took first shows here as the latch a moment later.
        if (stopAt >= 0 && (fds[stopAt].revents != 0 || fds[stopAt + 1].revents != 0) && stop->Absorb())
            return WaitResult::Stop;
        if (wakeAt >= 0 && fds[wakeAt].revents != 0) return WaitResult::Wake;
        // Any event bit counts, not just POLLIN, so a hang-up reported as POLLHUP also ends the
        // wait.
        if (inputAt >= 0 && fds[inputAt].revents != 0) return WaitResult::Input;
    }
}

}  // namespace platform
