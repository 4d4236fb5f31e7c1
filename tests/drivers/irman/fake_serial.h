// An in-process serial system and clock for the IRMan tests. Time is virtual: pauses move it at
// once and are logged beside every port operation, so a test sees the exact sequence. Bytes are
// scheduled at virtual times; a reader waiting for them moves time on to their arrival, so the
// real reader thread runs through a script deterministically and without real sleeps.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_port.h"

class FakeSerial final : public platform::SerialSystem, public platform::Clock {
public:
    explicit FakeSerial(uint32_t start = 1000000);
    ~FakeSerial() override;

    // Clock
    uint32_t TickCount() override;
    void Sleep(uint32_t ms) override;

    // SerialSystem
    std::unique_ptr<platform::SerialWakeEvent> CreateWakeEvent() override;
    std::unique_ptr<platform::SerialPort> OpenPort(const char* name, platform::SerialOpenError* error) override;

    // What a port opened by this name does. The handshake answer is there once I then R were
    // written; by default "OK".
    void SetAnswer(const std::string& port, std::vector<uint8_t> answer);
    void FailOpen(const std::string& port);
    void FailGetSettings(const std::string& port);
    void FailSetSettings(const std::string& port);
    void FailEvents();
    // Bytes arriving `delay` ms from now, `spacing` ms apart.
    void Send(const std::string& port, uint32_t delay, const std::vector<uint8_t>& bytes, uint32_t spacing = 0);
    // Several bursts at once, each `delay` ms from now (not from the burst before).
    struct Burst {
        uint32_t delay;
        std::vector<uint8_t> bytes;
    };
    void Send(const std::string& port, const std::vector<Burst>& bursts);
    // From `delay` ms from now, every read fails at once (until ended with StopFailing).
    void FailReads(const std::string& port, uint32_t delay = 0);
    void StopFailing(const std::string& port);
    // From `delay` ms from now, the line is gone: every read reports a hang-up.
    void HangUp(const std::string& port, uint32_t delay = 0);

    // Moves time on; ends timed waits whose time has come.
    void Advance(uint32_t ms);
    // Waits (real time, bounded) until every reader is blocked with nothing scheduled that could
    // wake it. False on time-out.
    bool WaitIdle(int readers = 1);
    // When false, pauses are logged but leave time where it is (a restart that takes no time).
    void SetPausesMoveTime(bool move);
    // The time-out of the latest read (platform::kWaitForever for none).
    uint32_t LastReadTimeout();

    std::vector<std::string> Log();
    void ClearLog();
    bool IsOpen(const std::string& port);
    int Reads();
    int EventWaits();

private:
    class Event;
    class Port;
    struct Item {
        enum Kind { Byte, Fail, HangUp } kind;
        uint64_t time;
        uint8_t byte;
    };
    struct Device {
        std::vector<uint8_t> answer{'O', 'K'};
        bool failOpen = false, failGet = false, failSet = false;
        bool open = false, sawI = false, failing = false, hungUp = false;
        std::vector<uint8_t> available;  // bytes there at once (the handshake answer)
        std::deque<Item> timeline;       // bytes and faults to come, in time order
    };

    void Schedule(const std::string& port, Item item);
    void LogLocked(std::string entry) { m_log.push_back(std::move(entry)); }
    void Changed() {
        ++m_version;
        m_cv.notify_all();
    }
    void BlockLocked(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    uint64_t m_now;  // virtual time, not wrapping; the tick count is its low 32 bits
    uint64_t m_version = 0;
    std::multiset<uint64_t> m_blockedAt;  // for each blocked reader, the version it blocked at
    bool m_failEvents = false;
    bool m_pausesMoveTime = true;
    uint32_t m_lastReadTimeout = 0;
    int m_reads = 0, m_eventWaits = 0;
    std::map<std::string, Device> m_devices;
    std::vector<std::string> m_log;
};

// Installs a FakeSerial as both the serial system and the clock for a scope.
class FakeSerialScope {
public:
    explicit FakeSerialScope(FakeSerial& fake) {
        platform::SetSerialSystem(&fake);
        platform::SetClock(&fake);
    }
    ~FakeSerialScope() {
        platform::SetClock(nullptr);
        platform::SetSerialSystem(nullptr);
    }
};
