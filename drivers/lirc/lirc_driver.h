// The driver that is a client of an LIRC server (lircd on its local socket, or lircd or a
// WinLIRC-style server over TCP): any receiver such a server handles delivers its codes here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "drivers/lirc/lirc_endpoint.h"
#include "drivers/reader_driver.h"
#include "platform/modal_wait.h"
#include "platform/stream_socket.h"

namespace drivers {

class LircDriver : public ReaderDriver {
public:
    // Pauses before reconnecting: the first after a loss or failed attempt, then doubling to the
    // longest. Never shorter than a second, so a server that keeps refusing costs nothing.
    static constexpr uint32_t kFirstRetryMs = 1000;
    static constexpr uint32_t kLongestRetryMs = 8000;
    // The longest a start waits for the reader's first answer from a network server (the name
    // looked up, and the connection made or refused): one that answers within it leaves the
    // start with its status settled, as a local socket does; otherwise the start returns saying
    // the driver is connecting, and the reader settles the status later. A stop waits for no
    // lookup or connection at all: the wake-up ends the reader's wait for either at once.
    static constexpr uint32_t kFirstAnswerWaitMs = 100;
    // A TCP connection attempt (on the reader) gives up after this long; a stop ends it at once.
    static constexpr uint32_t kConnectTimeoutMs = 2000;

    LircDriver();
    ~LircDriver() override;

    std::string GetName() override;
    std::string GetIdentString() override;
    void Detach() override;
    bool SupportsOptions() override;
    uint32_t GetNumOptions() override;
    const char* GetOptionName(uint32_t index) override;
    uint32_t GetOption() override;
    void SetOption(uint32_t index) override;

    // Lines dropped because they made no sense or were too long, since construction.
    uint32_t BadLines() const { return m_badLines.load(std::memory_order_relaxed); }
    // Connections made, the first included, since construction.
    uint32_t Connections() const { return m_connections.load(std::memory_order_relaxed); }

protected:
    // Hands one accepted code to the receiver, on the reader thread.
    virtual void DeliverRawCode(RawCodeSink* receiver, uint32_t low, uint32_t high);
    // The pause before a reconnection: true when it ran its time, false when a stop ended it.
    virtual bool PauseBeforeRetry(uint32_t ms, platform::SocketWakeEvent& wake);

private:
    // Connects to the endpoint; on failure (but a stop's) the status says no server answers, and why.
    bool Connect();
    // Resolves the endpoint, connects to a local socket (a server not there yet is looked for
    // again by the reader, with its back-off) and starts the reader, which makes a network
    // connection itself: the host's thread never waits for a name lookup or a TCP connect.
    void OpenLink() override;
    void ReadLoop() override;
    void CloseLink(bool readerJoined) override;
    void SetConnected();
    // The reader's first attempt has ended (or the reader is ending): a start waiting for it
    // returns.
    void SetFirstAnswer();

    // The endpoint of the last start. The socket is the reader's once it runs: the host's thread
    // touches it only before starting the reader and after joining it.
    lirc::Endpoint m_endpoint;
    std::unique_ptr<platform::StreamSocket> m_socket;
    std::unique_ptr<platform::SocketWakeEvent> m_wake;
    // Guards m_firstAnswer, which the reader sets once its first attempt has ended.
    platform::Monitor m_firstAnswerMonitor;
    bool m_firstAnswer = false;
    std::atomic<uint32_t> m_badLines{0};
    std::atomic<uint32_t> m_connections{0};
    // When the last code was delivered (the reader's alone), and whether one was.
    uint32_t m_lastDelivery = 0;
    bool m_delivered = false;
};

}  // namespace drivers
