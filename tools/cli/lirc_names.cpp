// The tool's own read-only client of the LIRC server, and the matching of its press lines to the
// codes the receiver delivers.
#include "tools/cli/lirc_names.h"

#include <chrono>

#include "drivers/lirc/lirc_endpoint.h"
#include "drivers/lirc/lirc_protocol.h"
#include "platform/clock.h"
#include "platform/stream_socket.h"
#include "tools/cli/bindings.h"
#include "tools/cli/key_synonyms.h"

namespace cli {

namespace {

// Pauses before connecting again, as the driver's.
constexpr uint32_t kRetryMs = 1000;
// Bounds the TCP connect only; the local connect takes no timeout.
constexpr uint32_t kConnectTimeoutMs = 2000;

}  // namespace

// The parser decides first whether the line counts at all, so *press is untouched on false. The
// fields are then cut from the line a second time to keep the server's own spelling of the digits.
// seenAt is left to the caller.
bool ReadLircPress(std::string_view line, LircPress* press) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lirc::ButtonPress parsed;
    if (!lirc::ParsePressLine(line, &parsed)) return false;
    size_t pos = 0;
    press->code = parsed.code;
    press->repeat = parsed.repeat;
    // pos carries on from field to field, so these four calls must stay in the line's order.
    press->codeText = std::string(lirc::NextField(line, &pos));
    press->repeatText = std::string(lirc::NextField(line, &pos));
    press->button = std::string(lirc::NextField(line, &pos));
    press->remote = std::string(lirc::NextField(line, &pos));
    return true;
}

void LircPressLog::Add(const LircPress& press) {
    // A line pushed out here is not counted as dropped, even when it is a repeat.
    if (m_lines.size() == kMaxLines) m_lines.pop_front();
    m_lines.push_back(press);
}

// Adds to *dropped without resetting it, so the caller starts it at 0. With lines A repeat 0, A
// repeat 1, B repeat 0, taking B adds 1 and empties the log. When no line matches, log and count
// stay as they were.
bool LircPressLog::Take(uint64_t code, LircPress* press, unsigned* dropped) {
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].code != code) continue;
        for (size_t j = 0; j < i; ++j) *dropped += m_lines[j].repeat != 0 ? 1 : 0;
        *press = m_lines[i];
        // The + 1 removes the matched line too, so it must be copied out before this.
        m_lines.erase(m_lines.begin(), m_lines.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return true;
    }
    return false;
}

void LircPressLog::Expire(uint32_t now, uint32_t ageMs, unsigned* dropped) {
    // Unsigned subtraction keeps the age right when the tick count wraps: seen at 0xFFFFFF00, now
    // 0x100, age 512. Lines stand in reading order, so the first one young enough ends the search.
    while (!m_lines.empty() && static_cast<uint32_t>(now - m_lines.front().seenAt) > ageMs) {
        *dropped += m_lines.front().repeat != 0 ? 1 : 0;
        m_lines.pop_front();
    }
}

// Defined here, where the wake event's type is complete; the header only declares it, and
// unique_ptr needs the whole type to delete it.
LircWatcher::LircWatcher() = default;

LircWatcher::~LircWatcher() {
    {
        // The flag is set before the signal, so the woken thread finds it. The join comes before
        // any member the thread uses is destroyed.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    if (m_wake != nullptr) m_wake->Signal();
    if (m_thread.joinable()) m_thread.join();
}

bool LircWatcher::Start(uint32_t option, std::string* error) {
    lirc::Endpoint endpoint;
    if (!lirc::ResolveEndpoint(option, &endpoint, error)) return false;
    if (endpoint.local && !platform::StreamSocket::HasLocalSockets()) {
        *error = "this system has no local sockets";
        return false;
    }
    // Written before the thread exists and not changed by it, so Run reads these without the lock.
    // Start is for one call per watcher: assigning over a running std::thread ends the program.
    m_local = endpoint.local;
    m_path = endpoint.path;
    m_host = endpoint.host;
    m_port = endpoint.port;
    m_wake = std::make_unique<platform::SocketWakeEvent>();
    if (!m_wake->Ok()) {
        *error = "no wake-up event could be made";
        return false;
    }
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        *error = "no thread could be started";
        return false;
    }
    return true;
}

void LircWatcher::Run() {
    platform::Clock& clock = platform::CurrentClock();
    uint8_t buffer[4096];
    // Takes m_mutex itself, so it must not be called with the lock held.
    const auto stopping = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopping;
    };
    while (!stopping()) {
        std::string reason;
        std::unique_ptr<platform::StreamSocket> socket =
            m_local ? platform::StreamSocket::ConnectLocal(m_path, &reason)
                    : platform::StreamSocket::ConnectTcp(m_host, m_port, kConnectTimeoutMs, &reason, m_wake.get());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connected = socket != nullptr;
            m_problem = socket != nullptr ? std::string() : reason;
        }
        // Also wakes a LineFor that is waiting, which gives up once the connection is gone.
        m_changed.notify_all();
        if (socket == nullptr) {
            // A stop ends the pause, and the loop's test the watcher.
            if (!stopping()) m_wake->Wait(kRetryMs);
            continue;
        }
        // A new reader for each connection, so the start of a line cut off by a loss is not joined
        // to the next connection's data.
        lirc::LineReader lines;
        for (bool open = true; open;) {
            size_t got = 0;
            const platform::SocketRead result =
                socket->Read(buffer, sizeof buffer, &got, platform::kWaitForever, *m_wake);
            if (result == platform::SocketRead::WokenUp) {
                if (stopping()) return;
                continue;
            }
            if (result != platform::SocketRead::Data) open = false;
            if (!open) break;
            bool added = false;  // a press line was logged
            const auto onLine = [&](std::string_view line, lirc::LineVerdict verdict) {
                LircPress press;
                if (verdict != lirc::LineVerdict::Press || !ReadLircPress(line, &press)) return;
                press.seenAt = clock.TickCount();
                // Locked for each line and released before the notify below, which is sent once
                // for the whole block read.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_log.Add(press);
                added = true;
            };
            lines.Feed(buffer, got, onLine, [](const lirc::ButtonPress&) {});
            if (added) m_changed.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // m_problem stays empty after a loss until a new attempt fails.
            m_connected = false;
        }
        m_changed.notify_all();
        if (!stopping()) m_wake->Wait(kRetryMs);
    }
}

bool LircWatcher::LineFor(uint64_t code, uint32_t waitMs, LircPress* press, unsigned* dropped) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Fixed once, so wake-ups for other lines do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        // Looked up before the connection is tested: a line already logged is still found after a
        // loss or with a wait of 0.
        if (m_log.Take(code, press, dropped)) return true;
        if (!m_connected || m_stopping) return false;
        // The wait releases the lock so that Run can add lines; one added just as time ran out is
        // caught by the last look.
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) return m_log.Take(code, press, dropped);
    }
}

bool LircWatcher::ExpireUndelivered(uint32_t ageMs, unsigned* dropped) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Uses the same clock as seenAt. A delivery that comes after its line has expired finds no
    // names.
    m_log.Expire(platform::CurrentClock().TickCount(), ageMs, dropped);
    return !m_log.Empty();
}

std::string LircWatcher::Problem() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_problem;
}

std::string LircPressText(const LircPress& press, bool raw) {
    // The names come from the server: shown with control characters escaped.
    return (raw ? KeyFileNumbers(press.code) : press.codeText) + " " + press.repeatText + " " +
           PrintableText(press.button) + " " + PrintableText(press.remote);
}

// The leading space lets the caller append the result as it is, and an empty one adds nothing.
std::string SuggestedEntry(const LircPress& press) {
    const std::string key = IrvkForOtherName(press.button);
    if (key.empty()) return std::string();
    return " (key file entry: " + key + " " + KeyFileNumbers(press.code) + ")";
}

}  // namespace cli
