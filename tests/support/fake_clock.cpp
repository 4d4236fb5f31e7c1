/*
 * Records each pause under the mutex, then advances the atomic tick count without really sleeping.
 */
#include "tests/support/fake_clock.h"

void FakeClock::Sleep(uint32_t ms) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sleeps_.push_back(ms);
    }
    now_.fetch_add(ms);
}

std::vector<uint32_t> FakeClock::Sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}
