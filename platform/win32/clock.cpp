// The system clock: GetTickCount and Sleep.
#include "platform/clock.h"

#include <windows.h>

namespace platform {
namespace {

// The performance counter, in its own ticks; it is fine-grained where GetTickCount is not.
int64_t PreciseNow() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Counter ticks as milliseconds, rounded up; split at whole seconds so that nothing overflows
// whatever the counter's rate.
DWORD MillisecondsUp(int64_t ticks, int64_t perSecond) {
    return static_cast<DWORD>(ticks / perSecond * 1000 + ((ticks % perSecond) * 1000 + perSecond - 1) / perSecond);
}

class SystemClock final : public Clock {
public:
    // Milliseconds since the system started, wrapping after 49.7 days: exactly the contract.
    uint32_t TickCount() override { return GetTickCount(); }

    // Sleep may end up to a timer tick early, so what is left is slept again, measured on the
    // performance counter.
    void Sleep(uint32_t ms) override {
        if (ms == 0 || ms == INFINITE) {
            ::Sleep(ms);
            return;
        }
        LARGE_INTEGER rate;
        QueryPerformanceFrequency(&rate);
        const int64_t perSecond = rate.QuadPart;
        // Split at whole seconds, as above.
        const int64_t end = PreciseNow() + static_cast<int64_t>(ms / 1000) * perSecond +
                            (static_cast<int64_t>(ms % 1000) * perSecond + 999) / 1000;
        for (DWORD wait = ms; wait > 0;) {
            ::Sleep(wait);
            const int64_t left = end - PreciseNow();
            wait = left > 0 ? MillisecondsUp(left, perSecond) : 0;
        }
    }
};

// At namespace scope, initialised before any code runs: a static inside the function would be
// guarded at its first use, and on MinGW that guard makes a mutex and a condition variable (two
// handles) in each library that first asks, which then stay for the library's life.
SystemClock g_systemClock;

}  // namespace

Clock& SystemClockOfThisSystem() { return g_systemClock; }

}  // namespace platform
