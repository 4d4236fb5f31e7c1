// A connected stream socket (a local Unix socket path, or a TCP host and port) and the wake-up
// event that ends a waiting read on it, for clients of line-protocol servers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace platform {

// An auto-reset event: Signal, from any thread, wakes one waiting read (or Wait), or the next
// one. POSIX: an eventfd; Windows: an event object.
class SocketWakeEvent {
public:
    SocketWakeEvent();
    ~SocketWakeEvent();
    SocketWakeEvent(const SocketWakeEvent&) = delete;
    SocketWakeEvent& operator=(const SocketWakeEvent&) = delete;

    // False when the event could not be made (then a read with it fails).
    bool Ok() const;
    void Signal();
    // Waits up to timeoutMs (kWaitForever: no limit); true (and the event reset) when signalled.
    bool Wait(uint32_t timeoutMs);

    struct State;

private:
    friend class StreamSocket;
    std::unique_ptr<State> m_state;
};

enum class SocketRead {
    Data,      // at least one byte was taken
    WokenUp,   // the wake-up event was signalled (and is reset)
    TimedOut,  // nothing arrived within the time-out
    Closed,    // the peer went away: an orderly end or a reset
    Failed,    // the system reported another error
};

// A connected socket; destroying it closes the connection.
class StreamSocket {
public:
    ~StreamSocket();
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    // True where the system has local (Unix) sockets for ConnectLocal: POSIX, not Windows.
    static bool HasLocalSockets();
    // Connects to the Unix socket at `path`. Null on failure, with *error set to a short text
    // for a status line ("no such file", "connection refused", ...). Windows has none: it fails.
    static std::unique_ptr<StreamSocket> ConnectLocal(const std::string& path, std::string* error);
    // How many name lookups may be unanswered at once, in the whole process: a lookup left at a
    // wake-up goes on alone until the resolver answers. Beyond it ConnectTcp fails at once ("too
    // many host lookups unanswered"), so a resolver that never answers cannot pile up threads.
    static constexpr int kMaxUnansweredLookups = 16;

    // Connects to `host` (a name, or an IPv4 or IPv6 address) at `port`, trying each address the
    // name resolves to, each for at most timeoutMs (kWaitForever: the system's own limit). Null
    // on failure, with *error set as above ("host not found", "timed out", ...). The name is
    // looked up on a thread of its own. With `wake`, signalling it ends the wait for the lookup
    // or for a connection attempt's answer at once ("stopped"; the event is reset): a lookup
    // left so finishes alone and its answer is dropped, so no caller waits for a resolver.
    static std::unique_ptr<StreamSocket> ConnectTcp(const std::string& host, uint16_t port, uint32_t timeoutMs,
                                                    std::string* error, SocketWakeEvent* wake = nullptr);

    // Waits for data, the wake-up or the time-out (kWaitForever: none), then takes at least one
    // and up to `max` bytes of what has arrived. *got is the number taken (0 unless Data). The
    // wake-up goes first when both are ready. The wait counts real time, not the injectable
    // clock: a caller's own back-off between reads goes through CurrentClock().
    SocketRead Read(uint8_t* buffer, size_t max, size_t* got, uint32_t timeoutMs, SocketWakeEvent& wake);
    // Sends all `size` bytes, waiting for room as long as it takes; false when the connection
    // failed (a peer that went away raises no signal).
    bool Write(const void* data, size_t size);

    struct State;

private:
    explicit StreamSocket(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// For tests: called on the lookup's own thread before each name lookup of ConnectTcp, with the
// name; a hook that blocks plays a resolver that does not answer. Null (the default): none.
using NameLookupHook = void (*)(const std::string& host);
void SetNameLookupHook(NameLookupHook hook);

}  // namespace platform
