// The one clock for tests and benchmarks: its ticks move only when the test moves them (or, when
// asked, by a fixed step at every read), and its pauses are either virtual (recorded, and moving
// the ticks on at once) or real sleeps that leave the ticks alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"

class FakeClock final : public platform::Clock {
public:
    enum class Pauses {
        Virtual,  // Sleep records the pause and moves the ticks on by it, at once
        Real,     // Sleep really sleeps (a device on the other side needs the time); ticks stay
    };

    explicit FakeClock(uint32_t start = 0, Pauses pauses = Pauses::Virtual) : m_now(start), m_pauses(pauses) {}

    uint32_t TickCount() override {
        const uint32_t step = m_stepPerRead.load();
        return step == 0 ? m_now.load() : m_now.fetch_add(step) + step;
    }
    void Sleep(uint32_t ms) override {
        if (m_pauses == Pauses::Real) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sleeps.push_back(ms);
        }
        m_now.fetch_add(ms);
    }

    void Advance(uint32_t ms) { m_now.fetch_add(ms); }
    void Set(uint32_t now) { m_now.store(now); }
    // Every later tick read is this much later than the one before (0: reads do not move it).
    void SetStepPerRead(uint32_t ms) { m_stepPerRead.store(ms); }
    // The virtual pauses taken so far.
    std::vector<uint32_t> Sleeps() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps;
    }

private:
    std::atomic<uint32_t> m_now;
    std::atomic<uint32_t> m_stepPerRead{0};
    const Pauses m_pauses;
    std::mutex m_mutex;
    std::vector<uint32_t> m_sleeps;
};

// Installs a clock for a scope and restores the system clock after it.
class ScopedClock {
public:
    explicit ScopedClock(platform::Clock& clock) { platform::SetClock(&clock); }
    ~ScopedClock() { platform::SetClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};
