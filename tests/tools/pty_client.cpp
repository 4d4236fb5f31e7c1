// Test-side access to a simulated device's tty.
#include "tests/tools/pty_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace simtest {

// Opens a tty as a non-blocking client and moves bytes over it, leaving the waiting to poll.
// ReadFor and ReadUntil each turn their timeout into one steady-clock deadline and call ReadSome
// in a loop until they have what they want, the deadline passes or the line ends. The loops count
// on O_NONBLOCK: a read or write that finds the tty not ready answers EAGAIN, and the loop goes
// round again.
int OpenClient(const std::string& path, bool raw) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || !raw) return fd;
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        close(fd);
        return -1;
    }
    cfmakeraw(&tio);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const void* bytes, size_t n) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // The tty has no room: waits up to a second for some, then tries the same bytes again
        // whatever poll answered.
        if (w < 0 && errno == EAGAIN) {
            pollfd pfd{fd, POLLOUT, 0};
            poll(&pfd, 1, 1000);
            continue;
        }
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

namespace {

// Reads what is there into out (at most `limit` bytes); false when the wait ran out or the line
// ended.
bool ReadSome(int fd, std::vector<uint8_t>& out, size_t limit, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(left));
    // An interrupted wait adds nothing but is no end either; the caller comes back with the time
    // that is left.
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    uint8_t buffer[4096];
    const size_t want = limit < sizeof buffer ? limit : sizeof buffer;
    const ssize_t n = read(fd, buffer, want);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) return false;
    out.insert(out.end(), buffer, buffer + n);
    return true;
}

}  // namespace

std::vector<uint8_t> ReadFor(int fd, size_t n, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> out;
    while (out.size() < n && ReadSome(fd, out, n - out.size(), deadline)) {}
    return out;
}

std::vector<uint8_t> ReadUntil(int fd, uint8_t marker, int timeoutMs, bool* found) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> out;
    *found = false;
    for (;;) {
        std::vector<uint8_t> one;
        // Takes one byte at a time, so whatever follows the marker stays in the tty for the next
        // read.
        if (!ReadSome(fd, one, 1, deadline)) return out;
        if (one.empty()) continue;
        if (one[0] == marker) {
            *found = true;
            return out;
        }
        out.push_back(one[0]);
    }
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void ScopedFd::Close() {
    if (m_fd >= 0) close(m_fd);
    // Makes a second Close, such as the destructor's after an explicit one, do nothing.
    m_fd = -1;
}

}  // namespace simtest
