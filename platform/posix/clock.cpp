// The system clock: a monotonic millisecond tick counter and nanosleep.
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

namespace platform {
namespace {

// Serves time from the monotonic clock, which setting the wall clock does not move, and pauses
// with nanosleep.
class SystemClock final : public Clock {
public:
    uint32_t TickCount() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
        // Keeps the low 32 bits, so the count wraps to 0 after 4294967296 ms.
        return static_cast<uint32_t>(ms);
    }
    void Sleep(uint32_t ms) override {
        timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        // An interrupted nanosleep writes the time left back into req, so the next turn sleeps
        // only the rest.
        while (nanosleep(&req, &req) != 0 && errno == EINTR) {}
    }
};

// At namespace scope, initialised before any code runs: a static inside the function would be
// guarded at its first use, and on MinGW that guard makes a mutex and a condition variable (two
// handles) in each library that first asks, which then stay for the library's life.
SystemClock g_systemClock;

}  // namespace

Clock& SystemClockOfThisSystem() { return g_systemClock; }

}  // namespace platform
