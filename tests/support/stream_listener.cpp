// The test listener on POSIX: a blocking listening socket, TCP on the loopback or a Unix socket.
#include "tests/support/stream_listener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

std::unique_ptr<StreamListener> StreamListener::Tcp(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    std::unique_ptr<StreamListener> listener(new StreamListener);
    // From here the listener owns the descriptor, so the early returns below close it through the
    // destructor.
    listener->m_listener = fd;
    const int on = 1;
    // Set on every listener: the connections it accepted linger on its port once closed.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // With port 0 the system picks a free port at bind, so the real number has to be read back
    // with getsockname.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return nullptr;
    listener->m_port = ntohs(address.sin_port);
    return listener;
}

std::unique_ptr<StreamListener> StreamListener::Local(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy below adds no terminator; refusing a path that fills sun_path leaves at least one
    // zero byte from the initialisation after it.
    if (path.size() >= sizeof address.sun_path) return nullptr;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    std::unique_ptr<StreamListener> listener(new StreamListener);
    listener->m_listener = fd;
    // bind creates the socket's file and fails when the path already exists, which gives null
    // here.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) return nullptr;
    return listener;
}

StreamListener::~StreamListener() {
    Hangup();
    StopListening();
}

// Takes one connection as the current client. A time-out or failure leaves the previous client
// connected, since it is hung up only after a new one has been accepted.
bool StreamListener::Accept(uint32_t timeoutMs) {
    if (m_listener < 0) return false;
    // 0xFFFFFFFF means no limit: the poll is skipped and accept4 itself blocks.
    if (timeoutMs != 0xFFFFFFFFu) {
        pollfd ready{static_cast<int>(m_listener), POLLIN, 0};
        int n;
        do n = poll(&ready, 1, static_cast<int>(timeoutMs));
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
    }
    int fd;
    do fd = accept4(static_cast<int>(m_listener), nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    Hangup();
    m_client = fd;
    return true;
}

// Accepts and closes whatever is queued, without waiting for more, and returns how many there
// were. When at least one was waiting, the current client is closed too, because Accept replaces
// it.
int StreamListener::DropWaitingClients() {
    int dropped = 0;
    for (;;) {
        pollfd waiting{static_cast<int>(m_listener), POLLIN, 0};
        if (m_listener < 0 || poll(&waiting, 1, 0) != 1 || !Accept()) break;
        Hangup();
        ++dropped;
    }
    return dropped;
}

// send may take only part of the data, so the loop goes on from `done`: if 6 of 10 bytes go, the
// next call offers the last 4.
bool StreamListener::Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer an error return here instead of a SIGPIPE that would
        // end the test program.
        const ssize_t n = send(static_cast<int>(m_client), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Makes one successful read at most, so the result may be shorter than `max`. Empty means the peer
// closed or the read failed.
std::string StreamListener::Receive(size_t max) {
    std::string bytes(max, '\0');
    ssize_t n;
    do n = recv(static_cast<int>(m_client), &bytes[0], max, 0);
    while (n < 0 && errno == EINTR);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

void StreamListener::Hangup(bool reset) {
    if (m_client < 0) return;
    if (reset) {
        // A zero linger time makes the close send a reset instead of an orderly end.
        linger l{1, 0};
        setsockopt(static_cast<int>(m_client), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close(static_cast<int>(m_client));
    // Marks the client as gone, so a repeated call cannot close a descriptor number that has since
    // been reused.
    m_client = -1;
}

// An accepted client stays connected; only further calls to Accept fail.
void StreamListener::StopListening() {
    if (m_listener < 0) return;
    close(static_cast<int>(m_listener));
    m_listener = -1;
}
