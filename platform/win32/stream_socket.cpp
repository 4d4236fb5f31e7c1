// Stream sockets on Win32 through Winsock: a name lookup on a thread of its own that the wake-up
// lets the caller leave, and the socket's network events (WSAEventSelect) as an event object
// that a connect and a read wait for with WaitForMultipleObjects, together with the wake-up.
// Windows has no Unix sockets here: a local connection fails with a error.
#include "platform/stream_socket.h"

// winsock2.h includes windows.h itself, after its own declarations.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>

#include "platform/thread.h"

namespace platform {

static_assert(kWaitForever == INFINITE, "a wait without time-out is INFINITE");

struct SocketWakeEvent::State {
    HANDLE event = nullptr;  // auto-reset
};

struct StreamSocket::State {
    SOCKET socket = INVALID_SOCKET;
    WSAEVENT events = WSA_INVALID_EVENT;  // manual-reset: set by Winsock at FD_READ / FD_CLOSE
};

namespace {

using SteadyClock = std::chrono::steady_clock;

// Winsock is started once for the process, on first use, and left to the process's end.
bool WinsockStarted() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

std::string ReasonOf(int code) {
    switch (code) {
        case WSAECONNREFUSED: return "connection refused";
        case WSAETIMEDOUT: return "timed out";
        case WSAENETUNREACH:
        case WSAENETDOWN: return "network unreachable";
        case WSAEHOSTUNREACH: return "host unreachable";
        case WSAEADDRNOTAVAIL: return "address not available";
        case WSAEACCES: return "access denied";
        case WSAHOST_NOT_FOUND:
        case WSANO_DATA:
        case WSANO_RECOVERY: return "host not found";
        case WSATRY_AGAIN: return "host lookup failed for now";
        case WSANOTINITIALISED:
        case WSASYSNOTREADY:
        case WSAVERNOTSUPPORTED: return "sockets unavailable";
        default: return "socket code " + std::to_string(code);
    }
}

// Milliseconds left until `deadline`, for a Windows wait.
DWORD MsLeft(bool forever, SteadyClock::time_point deadline) {
    if (forever) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

// Connects a new socket to `address`, waiting up to timeoutMs. On success *socket and *events
// hold the socket and its event, selected for reading and the end; otherwise *code is set.
// Stands for a connection attempt ended by the wake-up event.
constexpr int kStopped = -1;

bool ConnectTo(const addrinfo& address, uint32_t timeoutMs, HANDLE wake, SOCKET* socketOut, WSAEVENT* eventsOut,
               int* code) {
    const SOCKET s = socket(address.ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        *code = WSAGetLastError();
        return false;
    }
    // Child processes do not inherit it.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    const WSAEVENT events = WSACreateEvent();
    bool connected = false;
    if (events == WSA_INVALID_EVENT) {
        *code = WSAGetLastError();
    } else if (WSAEventSelect(s, events, FD_CONNECT) != 0) {  // also makes the socket non-blocking
        *code = WSAGetLastError();
    } else if (connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) {
        connected = true;
    } else if ((*code = WSAGetLastError()) == WSAEWOULDBLOCK) {
        const bool forever = timeoutMs == kWaitForever;
        const SteadyClock::time_point deadline =
            SteadyClock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
        const HANDLE handles[2] = {events, wake};
        for (;;) {
            const DWORD r = WaitForMultipleObjects(wake != nullptr ? 2 : 1, handles, FALSE, MsLeft(forever, deadline));
            if (r == WAIT_TIMEOUT) {
                *code = WSAETIMEDOUT;
                break;
            }
            if (r == WAIT_OBJECT_0 + 1) {  // the wake-up, an auto-reset event, is reset by the wait
                *code = kStopped;
                break;
            }
            WSANETWORKEVENTS happened{};
            if (r != WAIT_OBJECT_0 || WSAEnumNetworkEvents(s, events, &happened) != 0) {
                *code = WSAGetLastError();
                break;
            }
            if ((happened.lNetworkEvents & FD_CONNECT) != 0) {
                *code = happened.iErrorCode[FD_CONNECT_BIT];
                connected = *code == 0;
                break;
            }
        }
    }
    if (connected && WSAEventSelect(s, events, FD_READ | FD_CLOSE) != 0) {
        *code = WSAGetLastError();
        connected = false;
    }
    if (!connected) {
        if (events != WSA_INVALID_EVENT) WSACloseEvent(events);
        closesocket(s);
        return false;
    }
    *socketOut = s;
    *eventsOut = events;
    return true;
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
    HANDLE done = nullptr;  // a manual-reset event, set once the answer is in
    int result = 0;
    addrinfo* found = nullptr;
};

void Release(Lookup* lookup) {
    if (lookup->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (lookup->found != nullptr) freeaddrinfo(lookup->found);
    if (lookup->done != nullptr) CloseHandle(lookup->done);
    delete lookup;
}

unsigned RunLookup(void* arg) {
    auto* lookup = static_cast<Lookup*>(arg);
    if (const NameLookupHook hook = g_lookupHook.load()) hook(lookup->host);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    lookup->result = getaddrinfo(lookup->host.c_str(), lookup->service.c_str(), &hints, &lookup->found);
    lookup->answered.store(true, std::memory_order_release);
    SetEvent(lookup->done);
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

// Looks `host` up for `service`, waiting for the answer or until `wake` (null: none) is
// signalled. Answered: *result is getaddrinfo's, with *found set on success (the caller frees
// it).
LookupEnd LookUp(const std::string& host, const std::string& service, HANDLE wake, int* result, addrinfo** found) {
    if (g_unanswered.fetch_add(1) >= StreamSocket::kMaxUnansweredLookups) {
        g_unanswered.fetch_sub(1);
        return LookupEnd::Busy;
    }
    auto* lookup = new (std::nothrow) Lookup;
    if (lookup != nullptr) {
        lookup->host = host;
        lookup->service = service;
        lookup->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    if (lookup == nullptr || lookup->done == nullptr || !StartDetachedThread(&RunLookup, lookup)) {
        g_unanswered.fetch_sub(1);
        if (lookup != nullptr) {
            lookup->refs.store(1);
            Release(lookup);
        }
        return LookupEnd::NotStarted;
    }
    const HANDLE handles[2] = {lookup->done, wake};
    const DWORD r = WaitForMultipleObjects(wake != nullptr ? 2 : 1, handles, FALSE, INFINITE);
    // The wake-up, an auto-reset event, is reset by the wait.
    if (r == WAIT_OBJECT_0 + 1) {
        Release(lookup);
        return LookupEnd::Stopped;
    }
    if (r != WAIT_OBJECT_0 || !lookup->answered.load(std::memory_order_acquire)) {
        const int code = static_cast<int>(GetLastError());
        *result = code != 0 ? code : WSANO_RECOVERY;
        Release(lookup);
        return LookupEnd::Answered;
    }
    *result = lookup->result;
    *found = lookup->found;
    lookup->found = nullptr;
    Release(lookup);
    return LookupEnd::Answered;
}

}  // namespace

void SetNameLookupHook(NameLookupHook hook) { g_lookupHook.store(hook); }

SocketWakeEvent::SocketWakeEvent() : m_state(new (std::nothrow) State) {
    if (m_state != nullptr) m_state->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

SocketWakeEvent::~SocketWakeEvent() {
    if (m_state != nullptr && m_state->event != nullptr) CloseHandle(m_state->event);
}

bool SocketWakeEvent::Ok() const { return m_state != nullptr && m_state->event != nullptr; }

void SocketWakeEvent::Signal() {
    if (Ok()) SetEvent(m_state->event);
}

bool SocketWakeEvent::Wait(uint32_t timeoutMs) {
    return Ok() && WaitForSingleObject(m_state->event, timeoutMs) == WAIT_OBJECT_0;
}

StreamSocket::StreamSocket(std::unique_ptr<State> state) : m_state(std::move(state)) {}

StreamSocket::~StreamSocket() {
    closesocket(m_state->socket);
    WSACloseEvent(m_state->events);
}

bool StreamSocket::HasLocalSockets() { return false; }

std::unique_ptr<StreamSocket> StreamSocket::ConnectLocal(const std::string&, std::string* error) {
    *error = "not supported on Windows";
    return nullptr;
}

std::unique_ptr<StreamSocket> StreamSocket::ConnectTcp(const std::string& host, uint16_t port, uint32_t timeoutMs,
                                                       std::string* error, SocketWakeEvent* wake) {
    const HANDLE wakeEvent = wake != nullptr && wake->Ok() ? wake->m_state->event : nullptr;
    if (!WinsockStarted()) {
        *error = ReasonOf(WSASYSNOTREADY);
        return nullptr;
    }
    addrinfo* found = nullptr;
    int r = 0;
    const LookupEnd end = LookUp(host, std::to_string(port), wakeEvent, &r, &found);
    if (end != LookupEnd::Answered || r != 0) {
        if (end == LookupEnd::Stopped)
            *error = "stopped";
        else if (end == LookupEnd::Busy)
            *error = "too many host lookups unanswered";
        else if (end == LookupEnd::NotStarted)
            *error = "no thread for the host lookup";
        else
            *error = ReasonOf(r);
        return nullptr;
    }
    int code = WSAECONNREFUSED;
    auto state = std::make_unique<State>();
    bool connected = false;
    for (const addrinfo* a = found; a != nullptr && !connected && code != kStopped; a = a->ai_next)
        connected = ConnectTo(*a, timeoutMs, wakeEvent, &state->socket, &state->events, &code);
    freeaddrinfo(found);
    if (!connected) {
        *error = code == kStopped ? "stopped" : ReasonOf(code);
        return nullptr;
    }
    error->clear();
    return std::unique_ptr<StreamSocket>(new StreamSocket(std::move(state)));
}

SocketRead StreamSocket::Read(uint8_t* buffer, size_t max, size_t* got, uint32_t timeoutMs, SocketWakeEvent& wake) {
    *got = 0;
    if (!wake.Ok() || max == 0) return SocketRead::Failed;
    HANDLE handles[2] = {wake.m_state->event, m_state->events};
    // The wake-up goes first: a stop must not wait behind a stream of lines.
    if (WaitForSingleObject(handles[0], 0) == WAIT_OBJECT_0) return SocketRead::WokenUp;
    const int size = max > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(max);
    const bool forever = timeoutMs == kWaitForever;
    const SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    for (;;) {
        // Tried before each wait: a recv re-arms FD_READ, so bytes that come after this one
        // found nothing set the event again.
        const int n = recv(m_state->socket, reinterpret_cast<char*>(buffer), size, 0);
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return SocketRead::Data;
        }
        if (n == 0) return SocketRead::Closed;
        const int code = WSAGetLastError();
        if (code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAENETRESET || code == WSAESHUTDOWN ||
            code == WSAETIMEDOUT)
            return SocketRead::Closed;
        if (code != WSAEWOULDBLOCK && code != WSAEINTR) return SocketRead::Failed;

        const DWORD r = WaitForMultipleObjects(2, handles, FALSE, MsLeft(forever, deadline));
        if (r == WAIT_OBJECT_0) return SocketRead::WokenUp;
        if (r == WAIT_TIMEOUT) return SocketRead::TimedOut;
        if (r != WAIT_OBJECT_0 + 1) return SocketRead::Failed;
        WSANETWORKEVENTS happened{};
        if (WSAEnumNetworkEvents(m_state->socket, m_state->events, &happened) != 0) return SocketRead::Failed;
    }
}

bool StreamSocket::Write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const int chunk = size > 0x10000 ? 0x10000 : static_cast<int>(size);
        const int n = send(m_state->socket, bytes, chunk, 0);
        if (n > 0) {
            bytes += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        const int code = WSAGetLastError();
        if (code == WSAEINTR) continue;
        if (code != WSAEWOULDBLOCK) return false;
        // The socket's event is the reader's: room to write is waited for with select.
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(m_state->socket, &writable);
        if (select(0, nullptr, &writable, nullptr, nullptr) == SOCKET_ERROR) return false;
    }
    return true;
}

}  // namespace platform
