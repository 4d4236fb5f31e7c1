// A clock for tests: time moves only when the test (or a Sleep) moves it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>
#include <mutex>

#include "platform/clock.h"

class FakeClock : public platform::Clock {
public:
    explicit FakeClock(uint32_t start = 0) : now_(start) {}
    uint32_t TickCount() override { return now_.load(); }
    // Records the pause and moves time on by it, at once.
    void Sleep(uint32_t ms) override;
    void Advance(uint32_t ms) { now_.fetch_add(ms); }
    void Set(uint32_t now) { now_.store(now); }
    std::vector<uint32_t> Sleeps();

private:
    std::atomic<uint32_t> now_;
    std::mutex mutex_;
    std::vector<uint32_t> sleeps_;
};

// Installs a clock for the scope of a test and restores the system clock after it.
class ScopedClock {
public:
    explicit ScopedClock(platform::Clock& clock) { platform::SetClock(&clock); }
    ~ScopedClock() { platform::SetClock(nullptr); }
};
