// Stream sockets on POSIX: non-blocking sockets (close-on-exec), a name lookup on a thread of its
// own that the wake-up lets the caller leave, a connect bounded by poll, and a read that polls the
// socket together with the wake-up's eventfd. Writes use MSG_NOSIGNAL, so a peer that went away
// raises no SIGPIPE.
#include "platform/stream_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/posix/poll_wait.h"
#include "platform/thread.h"

namespace platform {

struct SocketWakeEvent::State {
    int fd = -1;
};

struct StreamSocket::State {
    int fd = -1;
};

namespace {

// Resets the event; true when it was signalled.
bool Consume(int fd) {
    uint64_t value = 0;
    for (;;) {
        if (read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) return true;
        if (errno != EINTR) return false;
    }
}

std::string ReasonOf(int code) {
    switch (code) {
        case ECONNREFUSED: return "connection refused";
        case ENOENT: return "no such file";
        case EACCES:
        case EPERM: return "access denied";
        case ETIMEDOUT: return "timed out";
        case ENOTSOCK:
        case EPROTOTYPE: return "not a socket";
        case ENETUNREACH: return "network unreachable";
        case EHOSTUNREACH: return "host unreachable";
        case EADDRNOTAVAIL: return "address not available";
        case ENAMETOOLONG: return "path too long";
        case EAGAIN: return "server busy";  // a Unix socket whose backlog is full
        default: return std::strerror(code);
    }
}

// Stands for a connection attempt ended by the wake-up event.
constexpr int kStopped = -1;

// Connects a new socket of `family` to `address`, waiting up to timeoutMs, or until `wakeFd` (-1:
// none) is signalled; the descriptor, or -1 with *code set (kStopped when woken).
int ConnectTo(int family, const sockaddr* address, socklen_t length, uint32_t timeoutMs, int wakeFd, int* code) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *code = errno;
        return -1;
    }
    int r = connect(fd, address, length);
    // A connect interrupted by a signal goes on in the background, as one in progress does.
    if (r != 0 && (errno == EINPROGRESS || errno == EINTR)) {
        const uint64_t deadline = DeadlineAfter(timeoutMs);
        for (;;) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            const int ready = PollUntil(p, wakeFd >= 0 ? 2 : 1, deadline);
            const bool stopped = ready > 0 && (p[1].revents & POLLIN) != 0 && Consume(wakeFd);
            if (ready <= 0 || stopped) {
                *code = stopped ? kStopped : ready == 0 ? ETIMEDOUT : errno;
                close(fd);
                return -1;
            }
            if (p[0].revents != 0) break;  // the answer came: SO_ERROR tells which
        }
        int soError = 0;
        socklen_t size = sizeof soError;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size) != 0) soError = errno;
        r = soError == 0 ? 0 : -1;
        errno = soError;
    }
    if (r != 0) {
        *code = errno;
        close(fd);
        return -1;
    }
    return fd;
}

// Name lookups. getaddrinfo cannot be interrupted, and a resolver that never answers would hold
// whoever called it: each lookup runs on a detached thread of its own, which holds only its
// Lookup, and the caller waits for its answer or the wake-up. Left at the wake-up, the lookup
// finishes alone and whichever of the two is done last frees what they shared.
std::atomic<NameLookupHook> g_lookupHook{nullptr};
std::atomic<int> g_unanswered{0};

struct Lookup {
    std::atomic<int> refs{2};  // the lookup's thread and the caller
    std::atomic<bool> answered{false};
    std::string host;
    std::string service;
    int done = -1;  // an eventfd, signalled once the answer is in
    int result = 0;
    int systemError = 0;  // errno, for EAI_SYSTEM
    addrinfo* found = nullptr;
};

void Release(Lookup* lookup) {
    if (lookup->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (lookup->found != nullptr) freeaddrinfo(lookup->found);
    if (lookup->done >= 0) close(lookup->done);
    delete lookup;
}

unsigned RunLookup(void* arg) {
    auto* lookup = static_cast<Lookup*>(arg);
    if (const NameLookupHook hook = g_lookupHook.load()) hook(lookup->host);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    int r = getaddrinfo(lookup->host.c_str(), lookup->service.c_str(), &hints, &lookup->found);
    // AI_ADDRCONFIG drops loopback addresses on a machine with no other interface.
    if (r == EAI_NONAME || r == EAI_ADDRFAMILY || r == EAI_NODATA) {
        hints.ai_flags = AI_NUMERICSERV;
        r = getaddrinfo(lookup->host.c_str(), lookup->service.c_str(), &hints, &lookup->found);
    }
    lookup->systemError = errno;
    lookup->result = r;
    lookup->answered.store(true, std::memory_order_release);
    const uint64_t one = 1;
    while (write(lookup->done, &one, sizeof one) < 0 && errno == EINTR) {}
    g_unanswered.fetch_sub(1);
    Release(lookup);
    return 0;
}

// How a lookup ended for its caller.
enum class LookupEnd {
    Answered,    // the resolver's answer is in (a failure included)
    Stopped,     // the wake-up came first; the answer, whenever it comes, is dropped
    Busy,        // refused: too many lookups are unanswered
    NotStarted,  // no thread to run it on
};

// Looks `host` up for `service`, waiting for the answer or until `wakeFd` (-1: none) is
// signalled. Answered: *result is getaddrinfo's, with *found set on success (the caller frees it)
// and *systemError for EAI_SYSTEM.
LookupEnd LookUp(const std::string& host, const std::string& service, int wakeFd, int* result, addrinfo** found,
                 int* systemError) {
    if (g_unanswered.fetch_add(1) >= StreamSocket::kMaxUnansweredLookups) {
        g_unanswered.fetch_sub(1);
        return LookupEnd::Busy;
    }
    auto* lookup = new (std::nothrow) Lookup;
    if (lookup != nullptr) {
        lookup->host = host;
        lookup->service = service;
        lookup->done = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    if (lookup == nullptr || lookup->done < 0 || !StartDetachedThread(&RunLookup, lookup)) {
        g_unanswered.fetch_sub(1);
        if (lookup != nullptr) {
            lookup->refs.store(1);
            Release(lookup);
        }
        return LookupEnd::NotStarted;
    }
    for (;;) {
        pollfd p[2] = {{lookup->done, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = PollFor(p, wakeFd >= 0 ? 2 : 1, kWaitForever);
        if (ready > 0 && (p[1].revents & POLLIN) != 0 && Consume(wakeFd)) {
            Release(lookup);
            return LookupEnd::Stopped;
        }
        if (lookup->answered.load(std::memory_order_acquire)) break;
        if (ready < 0) {
            *systemError = errno;
            *result = EAI_SYSTEM;
            Release(lookup);
            return LookupEnd::Answered;
        }
    }
    *result = lookup->result;
    *systemError = lookup->systemError;
    *found = lookup->found;
    lookup->found = nullptr;
    Release(lookup);
    return LookupEnd::Answered;
}

}  // namespace

void SetNameLookupHook(NameLookupHook hook) { g_lookupHook.store(hook); }

SocketWakeEvent::SocketWakeEvent() : m_state(new (std::nothrow) State) {
    if (m_state != nullptr) m_state->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SocketWakeEvent::~SocketWakeEvent() {
    if (m_state != nullptr && m_state->fd >= 0) close(m_state->fd);
}

bool SocketWakeEvent::Ok() const { return m_state != nullptr && m_state->fd >= 0; }

void SocketWakeEvent::Signal() {
    if (!Ok()) return;
    const uint64_t one = 1;
    // The counter only has to become non-zero; a full counter is signalled already.
    while (write(m_state->fd, &one, sizeof one) < 0 && errno == EINTR) {}
}

bool SocketWakeEvent::Wait(uint32_t timeoutMs) {
    if (!Ok()) return false;
    pollfd p{m_state->fd, POLLIN, 0};
    if (PollFor(&p, 1, timeoutMs) <= 0) return false;
    return Consume(m_state->fd);
}

StreamSocket::StreamSocket(std::unique_ptr<State> state) : m_state(std::move(state)) {}

StreamSocket::~StreamSocket() { close(m_state->fd); }

bool StreamSocket::HasLocalSockets() { return true; }

std::unique_ptr<StreamSocket> StreamSocket::ConnectLocal(const std::string& path, std::string* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos) {
        *error = path.empty() ? "no path" : "path too long";
        return nullptr;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    int code = 0;
    const int fd =
        ConnectTo(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), sizeof address, kWaitForever, -1, &code);
    if (fd < 0) {
        *error = ReasonOf(code);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->fd = fd;
    error->clear();
    return std::unique_ptr<StreamSocket>(new StreamSocket(std::move(state)));
}

std::unique_ptr<StreamSocket> StreamSocket::ConnectTcp(const std::string& host, uint16_t port, uint32_t timeoutMs,
                                                       std::string* error, SocketWakeEvent* wake) {
    const int wakeFd = wake != nullptr && wake->Ok() ? wake->m_state->fd : -1;
    addrinfo* found = nullptr;
    int r = 0;
    int systemError = 0;
    const LookupEnd end = LookUp(host, std::to_string(port), wakeFd, &r, &found, &systemError);
    if (end != LookupEnd::Answered || r != 0) {
        if (end == LookupEnd::Stopped)
            *error = "stopped";
        else if (end == LookupEnd::Busy)
            *error = "too many host lookups unanswered";
        else if (end == LookupEnd::NotStarted)
            *error = "no thread for the host lookup";
        else if (r == EAI_NONAME || r == EAI_NODATA || r == EAI_FAIL || r == EAI_ADDRFAMILY)
            *error = "host not found";
        else if (r == EAI_AGAIN)
            *error = "host lookup failed for now";
        else if (r == EAI_SYSTEM)
            *error = ReasonOf(systemError);
        else
            *error = gai_strerror(r);
        return nullptr;
    }
    int code = ECONNREFUSED;
    int fd = -1;
    for (const addrinfo* a = found; a != nullptr && fd < 0 && code != kStopped; a = a->ai_next)
        fd = ConnectTo(a->ai_family, a->ai_addr, a->ai_addrlen, timeoutMs, wakeFd, &code);
    freeaddrinfo(found);
    if (fd < 0) {
        *error = code == kStopped ? "stopped" : ReasonOf(code);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->fd = fd;
    error->clear();
    return std::unique_ptr<StreamSocket>(new StreamSocket(std::move(state)));
}

SocketRead StreamSocket::Read(uint8_t* buffer, size_t max, size_t* got, uint32_t timeoutMs, SocketWakeEvent& wake) {
    *got = 0;
    if (!wake.Ok() || max == 0) return SocketRead::Failed;
    const int wakeFd = wake.m_state->fd;
    const uint64_t deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {m_state->fd, POLLIN, 0}};
        const int r = PollUntil(fds, 2, deadline);
        if (r < 0) return SocketRead::Failed;
        if (r == 0) return SocketRead::TimedOut;
        if ((fds[0].revents & POLLIN) != 0 && Consume(wakeFd)) return SocketRead::WokenUp;
        if ((fds[1].revents & POLLNVAL) != 0) return SocketRead::Failed;
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = recv(m_state->fd, buffer, max, 0);
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return SocketRead::Data;
        }
        if (n == 0) return SocketRead::Closed;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        if (errno == ECONNRESET || errno == EPIPE || errno == ETIMEDOUT) return SocketRead::Closed;
        return SocketRead::Failed;
    }
}

bool StreamSocket::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = send(m_state->fd, bytes, size, MSG_NOSIGNAL);
        if (n > 0) {
            bytes += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{m_state->fd, POLLOUT, 0};
            if (PollFor(&p, 1, kWaitForever) < 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace platform
