// What lircd says of each press beside its code: the button and remote names and the code's
// digits as it sent them. The receiver hands its listeners only the 64-bit code, so the tool reads
// the server's broadcasts itself, over a read-only connection of its own as irw does (lircd and
// WinLIRC-style servers send every press to every client), and matches each delivered code to the
// line it came from.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace platform {
class SocketWakeEvent;
}

namespace cli {

// One press line as the server sent it: "000000037ff07bef 00 KEY_PLAY mceusb".
struct LircPress {
    uint64_t code = 0;
    uint32_t repeat = 0;
    std::string codeText;    // the code's digits as sent
    std::string repeatText;  // the repeat count's digits as sent
    std::string button;
    std::string remote;
    uint32_t seenAt = 0;  // the tick it was read at
};

// Reads a press line as the LIRC driver reads it; false when the driver would take it for none.
bool ReadLircPress(std::string_view line, LircPress* press);

// The press lines read and not yet matched to a delivery, oldest first. The receiver delivers
// the presses of one connection in order, so a delivery matches the oldest line with its code,
// and the lines before it were not delivered: the receiver's gate dropped them.
class LircPressLog {
public:
    // The most lines kept: older ones are forgotten.
    static constexpr size_t kMaxLines = 64;

    void Add(const LircPress& press);
    // Takes the oldest line with `code` into *press and drops the lines before it; the repeats
    // among those (the presses the gate drops are held buttons' repeats) are counted in
    // *dropped. False when no line has the code.
    bool Take(uint64_t code, LircPress* press, unsigned* dropped);
    // Drops the lines read before `now - ageMs` that no delivery took; the repeats among them
    // are counted in *dropped.
    void Expire(uint32_t now, uint32_t ageMs, unsigned* dropped);
    bool Empty() const { return m_lines.empty(); }

private:
    std::deque<LircPress> m_lines;
};

// The tool's own connection to the LIRC server of the LIRC driver's option, read on a thread of
// its own; it connects again after a loss, as the driver does.
class LircWatcher {
public:
    LircWatcher();
    ~LircWatcher();
    LircWatcher(const LircWatcher&) = delete;
    LircWatcher& operator=(const LircWatcher&) = delete;

    // Starts reading from the endpoint of `option` (the one the driver uses). False with *error
    // when the endpoint cannot be read or no thread can be started.
    bool Start(uint32_t option, std::string* error);
    // Waits up to waitMs for the line of a delivered code (while connected; not at all when
    // not). The repeats passed over, which the gate dropped, are counted in *dropped.
    bool LineFor(uint64_t code, uint32_t waitMs, LircPress* press, unsigned* dropped);
    // Counts in *dropped the repeats read more than ageMs ago that were not delivered; true when
    // lines are still waiting for a delivery.
    bool ExpireUndelivered(uint32_t ageMs, unsigned* dropped);
    // Why the last connection attempt failed; empty while connected or before the first attempt.
    std::string Problem() const;

private:
    void Run();

    std::unique_ptr<platform::SocketWakeEvent> m_wake;
    std::thread m_thread;
    bool m_local = false;
    std::string m_path, m_host;
    uint16_t m_port = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_connected = false;
    std::string m_problem;
    LircPressLog m_log;
};

// The line a monitor prints for a press lircd named: its digits, repeat count, button and remote
// as irw shows them ("000000037ff07bef 00 KEY_PLAY mceusb"), with the code in key-file form
// instead when `raw`.
std::string LircPressText(const LircPress& press, bool raw);

// For a button lircd named and no key file binds: " (key file entry: IRVK_PLAY 7FF07BEF 0003)"
// when the button's name stands for an IRVK_ key, else "".
std::string SuggestedEntry(const LircPress& press);

}  // namespace cli
