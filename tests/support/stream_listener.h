// A listening socket a test connects a StreamSocket to: it accepts one client, sends it bytes
// and hangs up on it, so the test plays the server's part.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class StreamListener {
public:
    // Listens on 127.0.0.1 at `port`, or (0) at one the system picks; null when it cannot. A port
    // given is bound again even while connections of an earlier listener on it linger.
    static std::unique_ptr<StreamListener> Tcp(uint16_t port = 0);
    // Listens on a Unix socket at `path` (POSIX only; null on Windows).
    static std::unique_ptr<StreamListener> Local(const std::string& path);

    ~StreamListener();
    StreamListener(const StreamListener&) = delete;
    StreamListener& operator=(const StreamListener&) = delete;

    uint16_t Port() const { return m_port; }
    // Waits for the client that connected (or connects next), at most timeoutMs (the default: as
    // long as it takes); false when none came or none can be accepted.
    bool Accept(uint32_t timeoutMs = 0xFFFFFFFFu);
    // Accepts, one after another, every client that has connected already and closes each; how
    // many there were. Clients that come and go (a program's short run) leave the queue free.
    int DropWaitingClients();
    // Sends all of `bytes` to the accepted client.
    bool Send(const std::string& bytes);
    // Reads what the client sent, up to `max` bytes, waiting for the first one.
    std::string Receive(size_t max);
    // Closes the accepted client's connection: an orderly end, or with `reset` an abortive one.
    void Hangup(bool reset = false);
    // Stops listening: nothing accepts connections at the address any more.
    void StopListening();

private:
    StreamListener() = default;
    intptr_t m_listener = -1;
    intptr_t m_client = -1;
    uint16_t m_port = 0;
};
