// The clock every pause and tick read goes through. Tests replace it to run timing logic
// without real sleeps.
#pragma once

#include <cstdint>

namespace platform {

// A wait without time-out, wherever a wait takes milliseconds.
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start, unsigned 32 bits, wrapping to 0.
    virtual uint32_t TickCount() = 0;
    // A pause of at least this long.
    virtual void Sleep(uint32_t ms) = 0;
};

// The clock in use: the system clock unless a test has set another.
Clock& CurrentClock();
// The system's own clock (each system's backend provides it).
Clock& SystemClockOfThisSystem();
// Replaces the clock in use; null restores the system clock. Not for use while threads read it.
void SetClock(Clock* clock);

}  // namespace platform
