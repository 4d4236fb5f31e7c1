// The host's side of a simulated device in tests: opens a tty path as a client would and reads
// with a bound on the wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

// Opens path O_RDWR | O_NOCTTY | O_NONBLOCK; -1 on failure. raw: also applies cfmakeraw.
int OpenClient(const std::string& path, bool raw = true);

// Writes all bytes (the pty has room for a few bytes at any time).
bool WriteAll(int fd, const void* bytes, size_t n);

// Reads until `n` bytes arrived or `timeoutMs` passed; returns what arrived.
std::vector<uint8_t> ReadFor(int fd, size_t n, int timeoutMs);

// Reads up to and including the byte `marker`; returns what came before it. Used to see exactly
// what arrived before a marker the device sent afterwards, without waiting for "nothing".
std::vector<uint8_t> ReadUntil(int fd, uint8_t marker, int timeoutMs, bool* found);

std::vector<uint8_t> Bytes(const std::string& text);

// A descriptor the test opened, closed when it goes (also when an ASSERT ends the test early)
// or earlier by Close().
class ScopedFd {
public:
    explicit ScopedFd(int fd) : m_fd(fd) {}
    ~ScopedFd() { Close(); }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int Get() const { return m_fd; }
    void Close();

private:
    int m_fd;
};

}  // namespace simtest
