// Stop requests on POSIX: SIGINT, SIGTERM and SIGHUP blocked and taken through a signalfd, so no
// thread is ever interrupted by them; a latch pipe keeps a taken request visible to every waiter.
#include "platform/stop_request.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <initializer_list>

#include "platform/event_wait.h"
#include "platform/posix/wait_internals.h"

namespace platform {
namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Reads every pending signal off the descriptor; true when there was one.
bool DrainSignals(int fd) {
    bool any = false;
    signalfd_siginfo info;
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) any = true;
    return any;
}

}  // namespace

bool StopRequest::State::Absorb() {
    if (requested.load(std::memory_order_acquire)) return true;
    if (signalFd < 0 || !DrainSignals(signalFd)) return requested.load(std::memory_order_acquire);
    if (!requested.exchange(true, std::memory_order_acq_rel)) {
        const char byte = 1;
        (void)!write(latch[1], &byte, 1);
    }
    return true;
}

StopRequest::StopRequest() : m_state(new State) {
    State& s = *m_state;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    s.pipeIgnored = sigaction(SIGPIPE, &ignore, &s.oldPipe) == 0;

    const sigset_t set = StopSignals();
    if (pthread_sigmask(SIG_BLOCK, &set, &s.oldMask) != 0) return;
    s.masked = true;
    if (pipe2(s.latch, O_CLOEXEC | O_NONBLOCK) != 0) {
        s.latch[0] = s.latch[1] = -1;
        return;
    }
    s.signalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

StopRequest::~StopRequest() {
    State& s = *m_state;
    if (s.masked) {
        // Requests that came after the last look are taken here, so that none is delivered (and
        // ends the program) the moment the mask is put back.
        if (s.signalFd >= 0) DrainSignals(s.signalFd);
        pthread_sigmask(SIG_SETMASK, &s.oldMask, nullptr);
    }
    for (int fd : {s.signalFd, s.latch[0], s.latch[1]})
        if (fd >= 0) close(fd);
    if (s.pipeIgnored) sigaction(SIGPIPE, &s.oldPipe, nullptr);
}

bool StopRequest::Active() const { return m_state->signalFd >= 0; }

bool StopRequest::Requested() const { return m_state->Absorb(); }

bool StopRequest::WaitFor(uint32_t timeoutMs) const {
    WaitSources sources;
    sources.stop = this;
    return WaitForEvent(sources, timeoutMs) == WaitResult::Stop;
}

}  // namespace platform
