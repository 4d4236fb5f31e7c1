// The replaceable clock, alike on every system.
#include "platform/clock.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<Clock*> g_clock{nullptr};
}

Clock& CurrentClock() {
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c != nullptr ? *c : SystemClockOfThisSystem();
}

void SetClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace platform
