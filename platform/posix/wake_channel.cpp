// The wake-up channel on POSIX: a non-blocking pipe. Messages of at most PIPE_BUF bytes are
// written whole or not at all, so none is ever torn.
#include "platform/wake_channel.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/wait_internals.h"

namespace platform {

static_assert(WakeChannel::kMaxMessage <= PIPE_BUF, "a message must be written whole");

WakeChannel::WakeChannel() : m_state(new State) {
    if (pipe2(m_state->fds, O_CLOEXEC | O_NONBLOCK) != 0) m_state->fds[0] = m_state->fds[1] = -1;
}

WakeChannel::~WakeChannel() {
    for (int fd : m_state->fds)
        if (fd >= 0) close(fd);
}

bool WakeChannel::Ok() const { return m_state->fds[0] >= 0; }

bool WakeChannel::Post(const void* data, size_t size) {
    if (m_state->fds[1] < 0 || size == 0 || size > kMaxMessage) return false;
    for (;;) {
        const ssize_t n = write(m_state->fds[1], data, size);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(size);
    }
}

bool WakeChannel::Take(void* data, size_t size) {
    if (m_state->fds[0] < 0 || size == 0) return false;
    // Every message was written whole and is read in its own size, so a read gets all of one or
    // nothing.
    for (;;) {
        const ssize_t n = read(m_state->fds[0], data, size);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(size);
    }
}

}  // namespace platform
