// The fake serial system and clock of the IRMan tests.
#include "tests/drivers/irman/fake_serial.h"

#include <algorithm>
#include <chrono>

namespace {

// Simulates serial ports and a clock in memory, so a driver runs without hardware or real delays.
// Tests queue timed bytes, failures and hang-ups by port name; a read moves the clock to the next
// due item, or blocks until something changes. One mutex guards the devices, clock, log and event
// flags, and Changed() follows changes that blocked threads wait for. Port calls also leave log
// lines for tests to compare, with settings written in a form such as "set 9600 8N1 raw".
std::string Describe(const platform::SerialSettings& s) {
    static const char parity[] = {'N', 'O', 'E', 'M', 'S'};
    static const char* const stop[] = {"1", "1.5", "2"};
    std::string text = "set " + std::to_string(s.baudRate) + " " + std::to_string(s.byteSize) +
                       parity[static_cast<int>(s.parity) % 5] + stop[static_cast<int>(s.stopBits) % 3];
    if (s.raw) text += " raw";
    if (s.dtrControl) text += " dtrctl";
    if (s.rtsControl) text += " rtsctl";
    return text;
}

}  // namespace

// A wake-up flag that resets when consumed. A signal sent before anyone waits is kept, and two
// sent before a wait count as one. It uses the owner's mutex even in its destructor, so the
// FakeSerial must outlive it.
class FakeSerial::Event final : public platform::SerialWakeEvent {
public:
    explicit Event(FakeSerial* owner) : m_owner(owner) {}
    ~Event() override {
        std::lock_guard<std::mutex> lock(m_owner->m_mutex);
        m_owner->LogLocked("release event");
    }

    void Signal() override {
        std::lock_guard<std::mutex> lock(m_owner->m_mutex);
        m_signalled = true;
        m_owner->Changed();
    }

    bool Wait(uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> lock(m_owner->m_mutex);
        ++m_owner->m_eventWaits;
        const uint64_t deadline = m_owner->m_now + timeoutMs;
        for (;;) {
            // Checked before the deadline, so a signal wins even when the time is already up.
            if (m_signalled) {
                m_signalled = false;
                return true;
            }
            // Wait does not move the clock itself. With the clock at 1000 and a timeout of 50, it
            // returns false only once another call has brought the clock to 1050; a timeout of 0
            // returns at once.
            if (timeoutMs != platform::kWaitForever && m_owner->m_now >= deadline) return false;
            m_owner->BlockLocked(lock);
        }
    }

    // Public because Port::Read tests and resets it directly, already holding that mutex.
    bool m_signalled = false;  // guarded by the owner's mutex

private:
    FakeSerial* m_owner;
};

// Holds only a name; the state lives in the owner's device entry, so answers, failure switches and
// queued items outlast a close. The FakeSerial must outlive its ports.
class FakeSerial::Port final : public platform::SerialPort {
public:
    Port(FakeSerial* owner, std::string name) : m_owner(owner), m_name(std::move(name)) {}

    ~Port() override {
        std::lock_guard<std::mutex> lock(m_owner->m_mutex);
        // Frees the name, so that the port can be opened again.
        m_owner->m_devices[m_name].open = false;
        m_owner->LogLocked("close " + m_name);
        m_owner->Changed();
    }

    bool GetSettings(platform::SerialSettings* settings) override {
        std::lock_guard<std::mutex> lock(m_owner->m_mutex);
        m_owner->LogLocked("get");
        if (Dev().failGet) return false;
        // What the port had before: something quite different from what the driver wants.
        *settings = platform::SerialSettings{};
        settings->baudRate = 2400;
        settings->byteSize = 7;
        settings->parity = platform::SerialParity::Even;
        settings->stopBits = platform::SerialStopBits::Two;
        settings->dtrControl = true;
        settings->rtsControl = true;
        settings->native[0] = 0x5A;
        return true;
    }

    bool SetSettings(const platform::SerialSettings& settings) override {
        std::lock_guard<std::mutex> lock(m_owner->m_mutex);
        // Logged before the failure switch is looked at, so refused settings show up too.
        m_owner->LogLocked(Describe(settings));
        return !Dev().failSet;
    }

    void Escape(platform::SerialLine function) override {
        // Indexed by the SerialLine value, so the names must stay in the order of that enum.
        static const char* const names[] = {"clr dtr", "clr rts", "set dtr", "set rts"};
        std::lock_guard<std::mutex> lock(m_owner->m_mutex);
        m_owner->LogLocked(names[static_cast<int>(function)]);
    }

    void Purge() override {
        std::lock_guard<std::mutex> lock(m_owner->m_mutex);
        m_owner->LogLocked("purge");
        // Drops waiting answer bytes and a half-finished handshake. Items on the timeline stay and
        // still arrive.
        Dev().available.clear();
        Dev().sawI = false;
    }

    // An 'I' followed by an 'R' queues the device's answer for ReadNow. Other bytes in between do
    // not cancel the 'I', but the 'R' uses it up: "IRR" yields one answer, not two.
    bool WriteByte(uint8_t byte) override {
        std::lock_guard<std::mutex> lock(m_owner->m_mutex);
        m_owner->LogLocked(std::string("write ") + static_cast<char>(byte));
        Device& d = Dev();
        if (byte == 'I') {
            d.sawI = true;
        } else if (byte == 'R' && d.sawI) {
            d.sawI = false;
            d.available.insert(d.available.end(), d.answer.begin(), d.answer.end());
        }
        return true;
    }

    // All or nothing: with 3 bytes available and 4 wanted, it returns false and leaves the 3 in
    // place. It takes handshake answers only, whereas Read takes timeline items only.
    bool ReadNow(uint8_t* buffer, size_t count) override {
        std::lock_guard<std::mutex> lock(m_owner->m_mutex);
        m_owner->LogLocked("readnow " + std::to_string(count));
        Device& d = Dev();
        if (d.available.size() < count) return false;
        std::copy(d.available.begin(), d.available.begin() + static_cast<long>(count), buffer);
        d.available.erase(d.available.begin(), d.available.begin() + static_cast<long>(count));
        return true;
    }

    platform::SerialRead Read(uint8_t* buffer, size_t max, size_t* got, uint32_t timeoutMs,
                              platform::SerialWakeEvent& wake) override {
        *got = 0;
        // The event must come from CreateWakeEvent of this fake, since the cast is unchecked.
        auto& event = static_cast<Event&>(wake);
        std::unique_lock<std::mutex> lock(m_owner->m_mutex);
        ++m_owner->m_reads;
        m_owner->m_lastReadTimeout = timeoutMs;
        const bool timed = timeoutMs != platform::kWaitForever;
        const uint64_t deadline = m_owner->m_now + (timed ? timeoutMs : 0);
        for (;;) {
            Device& d = Dev();
            // Comes first in every round, so a wake-up beats bytes that are already due; they stay
            // queued for the next read.
            if (event.m_signalled) {
                event.m_signalled = false;
                return platform::SerialRead::WokenUp;
            }
            // Lasting, like the failure below: later reads give the same answer until the port is
            // reopened, or, for a failure, StopFailing is called.
            if (d.hungUp) return platform::SerialRead::HungUp;
            if (d.failing) return platform::SerialRead::Failed;
            if (!d.timeline.empty()) {
                const Item front = d.timeline.front();
                if (front.time <= m_owner->m_now) {
                    // The item becomes a lasting flag and the loop runs again, so this same call
                    // reports the failure.
                    if (front.kind == Item::Fail) {
                        d.timeline.pop_front();
                        d.failing = true;
                        continue;
                    }
                    if (front.kind == Item::HangUp) {
                        d.timeline.pop_front();
                        d.hungUp = true;
                        continue;
                    }
                    // Gathers bytes already due, up to max, and stops at a failure or hang-up, so
                    // bytes queued ahead of it are delivered before it is reported.
                    while (*got < max && !d.timeline.empty() && d.timeline.front().kind == Item::Byte &&
                           d.timeline.front().time <= m_owner->m_now) {
                        buffer[(*got)++] = d.timeline.front().byte;
                        d.timeline.pop_front();
                    }
                    return platform::SerialRead::Data;
                }
                // With the clock at 1000 and a timeout of 100, a byte due at 1040 moves the clock
                // to 1040 and is returned. One due at 1200 moves it to 1100 and the read times
                // out.
                if (!timed || front.time <= deadline) {
                    m_owner->m_now = front.time;  // wait for it: time moves on to its arrival
                    m_owner->Changed();
                    continue;
                }
                m_owner->m_now = deadline;
                m_owner->Changed();
                return platform::SerialRead::TimedOut;
            }
            // Reached only with an empty timeline. Time then stands still until another thread
            // advances it, queues an item or signals the event.
            if (timed && m_owner->m_now >= deadline) return platform::SerialRead::TimedOut;
            m_owner->BlockLocked(lock);
        }
    }

private:
    // Call with the owner's mutex held: it looks up the shared map.
    Device& Dev() { return m_owner->m_devices[m_name]; }

    FakeSerial* m_owner;
    std::string m_name;
};

FakeSerial::FakeSerial(uint32_t start) : m_now(start) {}
FakeSerial::~FakeSerial() = default;

uint32_t FakeSerial::TickCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cut to 32 bits, so the count a driver sees wraps to 0 after 4294967295 while deadlines here
    // go on in 64 bits.
    return static_cast<uint32_t>(m_now);
}

// Returns at once. The pause is logged, and moves the clock only if SetPausesMoveTime allows it.
void FakeSerial::Sleep(uint32_t ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    LogLocked("sleep " + std::to_string(ms));
    if (m_pausesMoveTime) m_now += ms;
    Changed();
}

std::unique_ptr<platform::SerialWakeEvent> FakeSerial::CreateWakeEvent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failEvents) {
        LogLocked("event failed");
        return nullptr;
    }
    LogLocked("event");
    return std::make_unique<Event>(this);
}

std::unique_ptr<platform::SerialPort> FakeSerial::OpenPort(const char* name, platform::SerialOpenError* error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An unknown name gets a fresh entry, so a port needs no setting up before it is opened.
    Device& d = m_devices[name];
    // A port already open is refused as busy, even if it was also set to fail.
    if (d.failOpen || d.open) {
        LogLocked(std::string("open ") + name + " failed");
        *error = d.open ? platform::SerialOpenError::Busy : platform::SerialOpenError::NotFound;
        return nullptr;
    }
    LogLocked(std::string("open ") + name);
    d.open = true;
    // Clears what an earlier session left behind. The timeline is kept, so bytes queued before the
    // open are still delivered.
    d.available.clear();
    d.sawI = false;
    d.failing = false;
    d.hungUp = false;
    *error = platform::SerialOpenError::None;
    return std::make_unique<Port>(this, name);
}

void FakeSerial::SetAnswer(const std::string& port, std::vector<uint8_t> answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices[port].answer = std::move(answer);
}

// The switch stays on through later attempts, as do those for reading and writing settings.
void FakeSerial::FailOpen(const std::string& port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices[port].failOpen = true;
}

void FakeSerial::FailGetSettings(const std::string& port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices[port].failGet = true;
}

void FakeSerial::FailSetSettings(const std::string& port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices[port].failSet = true;
}

void FakeSerial::FailEvents() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failEvents = true;
}

// Call with the mutex held, and call Changed() afterwards to wake blocked readers. upper_bound
// puts an item behind those of equal time, so bytes due together keep their sending order.
void FakeSerial::Schedule(const std::string& port, Item item) {
    auto& timeline = m_devices[port].timeline;
    auto at = std::upper_bound(timeline.begin(), timeline.end(), item.time,
                               [](uint64_t t, const Item& i) { return t < i.time; });
    timeline.insert(at, item);
}

// At clock 1000, a delay of 10 and a spacing of 5 make three bytes due at 1010, 1015 and 1020.
void FakeSerial::Send(const std::string& port, uint32_t delay, const std::vector<uint8_t>& bytes, uint32_t spacing) {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t t = m_now + delay;
    for (uint8_t b : bytes) {
        Schedule(port, Item{Item::Byte, t, b});
        t += spacing;
    }
    Changed();
}

// Each delay counts from the same moment, not from the previous burst. One lock covers them all,
// so no reader can move the clock halfway through.
void FakeSerial::Send(const std::string& port, const std::vector<Burst>& bursts) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Burst& burst : bursts)
        for (uint8_t b : burst.bytes) Schedule(port, Item{Item::Byte, m_now + burst.delay, b});
    Changed();
}

// Bytes queued earlier for the same time are read before the failure takes effect.
void FakeSerial::FailReads(const std::string& port, uint32_t delay) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Schedule(port, Item{Item::Fail, m_now + delay, 0});
    Changed();
}

// Ends a failure that has taken effect; one still waiting on the timeline will strike later.
void FakeSerial::StopFailing(const std::string& port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices[port].failing = false;
    Changed();
}

void FakeSerial::HangUp(const std::string& port, uint32_t delay) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Schedule(port, Item{Item::HangUp, m_now + delay, 0});
    Changed();
}

void FakeSerial::Advance(uint32_t ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_now += ms;
    Changed();
}

// Waits, with the mutex released, until the version differs from the one seen on entry. The
// version is noted under the lock, so no change can slip by unnoticed, and a spurious wake-up just
// waits on.
void FakeSerial::BlockLocked(std::unique_lock<std::mutex>& lock) {
    const uint64_t seen = m_version;
    // Several threads may block at the same version; each keeps its own entry and later erases
    // just that one.
    auto entry = m_blockedAt.insert(seen);
    // Wakes WaitIdle, which counts these entries.
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return m_version != seen; });
    m_blockedAt.erase(entry);
}

// With two threads blocked at version 7, WaitIdle(2) succeeds. Once the version is 8 they no
// longer count, even before they have run, until they block again. The limit is ten real seconds,
// after which the result is false.
bool FakeSerial::WaitIdle(int readers) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A reader counts as idle only if it blocked after the latest change.
    return m_cv.wait_for(lock, std::chrono::seconds(10),
                         [&] { return m_blockedAt.count(m_version) >= static_cast<size_t>(readers); });
}

void FakeSerial::SetPausesMoveTime(bool move) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pausesMoveTime = move;
}

uint32_t FakeSerial::LastReadTimeout() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastReadTimeout;
}

std::vector<std::string> FakeSerial::Log() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

void FakeSerial::ClearLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}

bool FakeSerial::IsOpen(const std::string& port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devices[port].open;
}

// Counts calls of Read, not of ReadNow.
int FakeSerial::Reads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reads;
}

// Counts calls of Wait on an event; a Read that watches one is not included.
int FakeSerial::EventWaits() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eventWaits;
}
