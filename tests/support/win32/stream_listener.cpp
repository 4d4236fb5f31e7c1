// The test listener on Windows: a blocking Winsock socket listening on the loopback. Windows has
// no Unix sockets here, so Local gives none.
#include "tests/support/stream_listener.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

SOCKET Of(intptr_t s) { return static_cast<SOCKET>(s); }

// Winsock stays started for the test program once a listener was made.
bool Started() {
    // A function-local static is initialised once, even when threads arrive together, so
    // WSAStartup runs a single time; its result is kept, a failure too.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

}  // namespace

std::unique_ptr<StreamListener> StreamListener::Tcp(uint16_t port) {
    if (!Started()) return nullptr;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return nullptr;
    std::unique_ptr<StreamListener> listener(new StreamListener);
    // From here the listener owns the socket, so the early return below closes it through the
    // destructor.
    listener->m_listener = static_cast<intptr_t>(s);
    // Set on every listener: the connections it accepted linger on its port once closed.
    const BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return nullptr;
    // getsockname has overwritten the address with the bound one, so for port 0 this is the port
    // the system picked.
    listener->m_port = ntohs(address.sin_port);
    return listener;
}

std::unique_ptr<StreamListener> StreamListener::Local(const std::string&) { return nullptr; }

StreamListener::~StreamListener() {
    // Both calls do nothing when their socket is -1, so a listener without a client or already
    // stopped ends the same way.
    Hangup();
    StopListening();
}

bool StreamListener::Accept(uint32_t timeoutMs) {
    if (m_listener == -1) return false;
    if (timeoutMs != 0xFFFFFFFFu) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(Of(m_listener), &ready);
        // Splits the time into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
        timeval limit{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000 * 1000)};
        // Winsock ignores the first argument. A time-out (0) and an error (negative) both end as
        // false.
        if (select(0, &ready, nullptr, nullptr, &limit) <= 0) return false;
    }
    const SOCKET s = accept(Of(m_listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return false;
    // The client before is closed only once a new one was accepted; an Accept that fails leaves it
    // connected.
    Hangup();
    m_client = static_cast<intptr_t>(s);
    return true;
}

int StreamListener::DropWaitingClients() {
    int dropped = 0;
    for (;;) {
        if (m_listener == -1) break;
        fd_set waiting;
        FD_ZERO(&waiting);
        FD_SET(Of(m_listener), &waiting);
        timeval now{0, 0};
        // The zero time-out only polls, and Accept, which has no limit here, is called once a
        // client is known to wait.
        if (select(0, &waiting, nullptr, nullptr, &now) != 1 || !Accept()) break;
        Hangup();
        ++dropped;
    }
    return dropped;
}

bool StreamListener::Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t left = bytes.size() - done;
        // send takes an int length and may take less than offered, so the bytes go in pieces of at
        // most 64 KiB until none is left.
        const int n = send(Of(m_client), bytes.data() + done, left > 0x10000 ? 0x10000 : static_cast<int>(left), 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string StreamListener::Receive(size_t max) {
    std::string bytes(max, '\0');
    const int n = recv(Of(m_client), &bytes[0], static_cast<int>(max), 0);
    // recv gives 0 when the client has closed and a negative number on an error; both become an
    // empty string.
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

void StreamListener::Hangup(bool reset) {
    if (m_client == -1) return;
    if (reset) {
        // A zero linger time makes the close send a reset instead of an orderly end.
        linger l{1, 0};
        setsockopt(Of(m_client), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    }
    closesocket(Of(m_client));
    m_client = -1;
}

void StreamListener::StopListening() {
    if (m_listener == -1) return;
    closesocket(Of(m_listener));
    m_listener = -1;
}
