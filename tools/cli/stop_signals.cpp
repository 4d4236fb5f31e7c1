// Signals taken through a descriptor, and a non-blocking wake-up pipe.
#include "tools/cli/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace cli {

// Turns stop signals and cross-thread messages into descriptors that a waiting thread can poll.
// Both kinds are non-blocking, so Take and the pipe's calls return at once. A descriptor that
// could not be set up stays -1, and calls on it return 0 or false.
StopSignals::StopSignals() {
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // The signals are blocked first; otherwise their default action would end the process instead
    // of leaving them for the descriptor to report.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0) fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

StopSignals::~StopSignals() {
    if (fd_ >= 0) close(fd_);
}

int StopSignals::Take() {
    if (fd_ < 0) return 0;
    signalfd_siginfo info;
    if (read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
}

WakePipe::WakePipe() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

WakePipe::~WakePipe() {
    for (int fd : fds_)
        if (fd >= 0) close(fd);
}

bool WakePipe::Write(const void* data, unsigned size) {
    if (fds_[1] < 0) return false;
    return write(fds_[1], data, size) == static_cast<ssize_t>(size);
}

bool WakePipe::Read(void* data, unsigned size) {
    if (fds_[0] < 0) return false;
    return read(fds_[0], data, size) == static_cast<ssize_t>(size);
}

}  // namespace cli
