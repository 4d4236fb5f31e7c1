// The simulated IRMan device: a pty (or an attached tty) served by one thread that watches the
// host's bytes and answers the handshake, plus thread-safe sending of codes.
#include "tools/irman_sim/irman_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace irmansim {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string ErrorText(const std::string& what, int err) {
    return what + ": " + std::error_code(err, std::generic_category()).message();
}

// The status flags are added to those already set, while the descriptor flags are replaced by
// FD_CLOEXEC.
bool SetFdFlags(int fd, int flags) {
    const int old = fcntl(fd, F_GETFL);
    if (old < 0) return false;
    if (fcntl(fd, F_SETFL, old | flags) != 0) return false;
    return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// Raw, 9600 baud, 8N1, no flow control, modem lines ignored: every byte passes unchanged and the
// line discipline neither echoes nor holds anything back.
bool MakeRaw(int fd, std::string* error) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        *error = ErrorText("tcgetattr", errno);
        return false;
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // One byte is enough to satisfy a read, with no timer between bytes.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        *error = ErrorText("tcsetattr", errno);
        return false;
    }
    return true;
}

// Setting the caller's variable to -1 makes a second close do nothing, so ~State can follow Stop.
void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

const char* HandshakeName(Handshake handshake) {
    switch (handshake) {
        case Handshake::Ok: return "OK";
        case Handshake::NoAnswer: return "no answer";
        case Handshake::WrongAnswer: return "wrong answer \"NO\"";
        case Handshake::OneByte: return "one byte \"O\"";
        case Handshake::Late: return "OK, late";
    }
    return "?";
}

const char* LateAnswerText(LateAnswer what) {
    switch (what) {
        case LateAnswer::Sent: return "sent";
        case LateAnswer::HostClosed: return "dropped: the host closed its port first";
        case LateAnswer::InputFlushed: return "dropped: the host discarded its input first";
        case LateAnswer::NextHandshake: return "dropped: the host began another handshake first";
    }
    return "?";
}

// Least significant byte first: low 0x04030201 and high 0x0605 give 01 02 03 04 05 06. The upper
// 16 bits of high are dropped.
void CodeBytes(uint32_t low, uint32_t high, uint8_t out[6]) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(low >> (8 * i));
    out[4] = static_cast<uint8_t>(high);
    out[5] = static_cast<uint8_t>(high >> 8);
}

struct Device::State {
    std::string path;
    int fd = -1;             // the pty master, or the attached tty
    int keepSlave = -1;      // pty only: a slave kept open so the master never reads as hung up
                             // while the host's port is closed
    int wake[2] = {-1, -1};  // readable once the device stops; stays readable from then on
    bool packet = false;     // pty only: the master is in packet mode, so it reads the host's flushes
    int closes = -1;         // pty only: readable when the slave path was closed (inotify), or -1

    std::thread thread;
    // Kept separately because thread.get_id() no longer names the thread once it has been joined.
    std::thread::id threadId;

    mutable std::mutex mutex;  // everything below
    std::condition_variable changed;
    Options options;
    int handshakes = 0;
    bool stopping = false;
    bool hungUp = false;
    std::function<void(int, Handshake)> listener;
    std::function<void(int, LateAnswer)> lateListener;

    // Serialises writes to fd (the answering thread and the senders) and guards closing it.
    std::mutex writeMutex;

    ~State() {
        CloseFd(fd);
        CloseFd(keepSlave);
        CloseFd(wake[0]);
        CloseFd(wake[1]);
        CloseFd(closes);
    }

    bool Init(std::string* error) {
        if (pipe(wake) != 0) {
            *error = ErrorText("pipe", errno);
            return false;
        }
        if (!SetFdFlags(wake[0], O_NONBLOCK) || !SetFdFlags(wake[1], O_NONBLOCK)) {
            *error = ErrorText("fcntl", errno);
            return false;
        }
        return true;
    }

    bool Stopping() const {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }

    // Writes all n bytes; while the other side's buffer is full it waits for room or the stop.
    bool Write(const uint8_t* bytes, size_t n) {
        // Held until the last byte is out, so a handshake answer cannot land in the middle of a
        // six-byte code.
        std::lock_guard<std::mutex> lock(writeMutex);
        if (fd < 0 || Stopping()) return false;
        size_t done = 0;
        while (done < n) {
            const ssize_t w = write(fd, bytes + done, n - done);
            if (w > 0) {
                // A write may take only part: after 4 of 6 bytes, the next one starts at offset 4
                // with 2 left.
                done += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd fds[2] = {{fd, POLLOUT, 0}, {wake[0], POLLIN, 0}};
                if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
                // Without this check, a sender facing a full line would wait forever, and Stop
                // would then wait forever for writeMutex.
                if (fds[1].revents != 0) return false;
                if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return false;
                continue;
            }
            return false;
        }
        return true;
    }

    // A late answer not yet due: when, and the number of the handshake it answers.
    struct Pending {
        SteadyClock::time_point due;
        int handshake;
    };

    void Tell(int handshake, LateAnswer what) {
        std::function<void(int, LateAnswer)> call;
        {
            std::lock_guard<std::mutex> lock(mutex);
            call = lateListener;
        }
        if (call) call(handshake, what);
    }

    // The host gave up on the handshakes these answer: sent now, they would arrive as the answer
    // to its next one.
    void DropLate(std::vector<Pending>& late, LateAnswer why) {
        for (const Pending& p : late) Tell(p.handshake, why);
        late.clear();
    }

    // True when the host closed its port since the last look. Every close counts: the device
    // keeps its own descriptor of the slave side open from before it watched.
    bool HostClosedPort() {
#ifdef __linux__
        bool closed = false;
        alignas(inotify_event) char events[1024];
        for (;;) {
            const ssize_t n = read(closes, events, sizeof events);
            if (n <= 0) break;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                if ((e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0) closed = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return closed;
#else
        return false;
#endif
    }

    void SendDueLate(std::vector<Pending>& late) {
        static const uint8_t kOk[2] = {'O', 'K'};
        const auto now = SteadyClock::now();
        for (auto it = late.begin(); it != late.end();) {
            if (it->due <= now) {
                const int handshake = it->handshake;
                Write(kOk, 2);
                it = late.erase(it);
                Tell(handshake, LateAnswer::Sent);
            } else {
                ++it;
            }
        }
    }

    void Answer(Handshake answer, std::vector<Pending>& late, uint32_t lateMs, int handshake) {
        static const uint8_t kOk[2] = {'O', 'K'};
        static const uint8_t kWrong[2] = {'N', 'O'};
        switch (answer) {
            case Handshake::Ok: Write(kOk, 2); break;
            case Handshake::NoAnswer: break;
            case Handshake::WrongAnswer: Write(kWrong, 2); break;
            case Handshake::OneByte: Write(kOk, 1); break;
            case Handshake::Late:
                late.push_back({SteadyClock::now() + std::chrono::milliseconds(lateMs), handshake});
                break;
        }
    }

    void OnHandshake(std::vector<Pending>& late) {
        Options now;
        int number;
        {
            std::lock_guard<std::mutex> lock(mutex);
            now = options;
            number = handshakes + 1;
        }
        DropLate(late, LateAnswer::NextHandshake);
        Answer(now.handshake, late, now.lateMs, number);
        // The listener runs before the count moves, so a waiter that sees the count knows the
        // listener is done. Only this thread changes the count.
        int count;
        std::function<void(int, Handshake)> call;
        {
            std::lock_guard<std::mutex> lock(mutex);
            count = handshakes + 1;
            call = listener;
        }
        if (call) call(count, now.handshake);
        {
            std::lock_guard<std::mutex> lock(mutex);
            handshakes = count;
        }
        changed.notify_all();
    }

    void LineGone() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            hungUp = true;
        }
        changed.notify_all();
    }

    // The serving thread: blocks in poll on the line and the wake-up pipe; the only timed wait
    // is for a late answer that is due.
    void Serve() {
        bool afterI = false;
        std::vector<Pending> late;
        uint8_t buffer[512];
        for (;;) {
            if (Stopping()) return;
            int timeout = -1;
            if (!late.empty()) {
                auto first = late.front().due;
                for (const Pending& p : late) first = std::min(first, p.due);
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - SteadyClock::now()).count();
                timeout = static_cast<int>(std::max<long long>(0, left));
            }
            // A negative descriptor (no close watch) is passed over by poll.
            pollfd fds[3] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}, {closes, POLLIN, 0}};
            const int ready = poll(fds, 3, timeout);
            if (ready < 0) {
                if (errno == EINTR) continue;
                LineGone();
                return;
            }
            if (fds[1].revents != 0) return;

            // What the host did comes first: a late answer that came due meanwhile is sent only
            // if the host has not given up on its handshake. A close comes before the bytes of
            // the host's next opening, so it is looked at before them.
            if (fds[2].revents != 0 && HostClosedPort()) DropLate(late, LateAnswer::HostClosed);
            if ((fds[0].revents & POLLIN) != 0) {
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    const uint8_t* data = buffer;
                    size_t count = static_cast<size_t>(n);
                    if (packet) {
                        // Each read begins with a byte: 0 before the host's data, else what the
                        // host did to its queues.
                        const uint8_t header = buffer[0];
                        ++data;
                        --count;
                        if (header != TIOCPKT_DATA) {
                            if ((header & TIOCPKT_FLUSHREAD) != 0) DropLate(late, LateAnswer::InputFlushed);
                            count = 0;
                        }
                    }
                    for (size_t i = 0; i < count; ++i) {
                        if (afterI && data[i] == 'R') OnHandshake(late);
                        afterI = (data[i] == 'I');
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    LineGone();  // end of file or an error: the line went away, stop serving it
                    return;
                }
            } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                LineGone();
                return;
            }
            SendDueLate(late);
        }
    }

    // Call this last in the set-up: the thread uses fd and wake at once, and destroying a State
    // whose thread is still joinable would terminate the program.
    void Start() {
        thread = std::thread([this] { Serve(); });
        threadId = thread.get_id();
    }

    void Stop(bool hangUp) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A repeated stop ends here, as when the destructor follows HangUp; hungUp keeps its
            // earlier value.
            if (stopping && fd < 0) return;
            stopping = true;
            if (hangUp) hungUp = true;
        }
        const char byte = 1;
        // Nobody reads this byte, so the pipe stays readable and wakes both the serving thread and
        // a sender waiting for room.
        if (wake[1] >= 0) (void)!write(wake[1], &byte, 1);
        // The listener runs on the serving thread, which cannot join itself; in that case Serve
        // ends after the listener returns and the loop sees the flag.
        if (thread.joinable() && std::this_thread::get_id() != threadId) thread.join();
        {
            // Waits for a Write in progress, so its descriptor is not closed, and the number
            // perhaps reused, under it.
            std::lock_guard<std::mutex> lock(writeMutex);
            CloseFd(fd);
            CloseFd(keepSlave);
        }
        changed.notify_all();
    }
};

Device::Device(std::unique_ptr<State> state) : m_state(std::move(state)) {}

Device::~Device() {
    m_state->Stop(false);
    if (m_state->thread.joinable()) {
        if (std::this_thread::get_id() == m_state->threadId) {
            // Destroyed from its own listener (which it must not be): the serving thread cannot
            // wait for itself, so it is left to end on its own and its state is kept for it.
            m_state->thread.detach();
            m_state.release();
        } else {
            // Reached when the listener called HangUp: the line is closed but the thread was not
            // joined, and the Stop above returned early.
            m_state->thread.join();
        }
    }
}

std::unique_ptr<Device> Device::OpenPty(const Options& options, std::string* error) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    auto state = std::make_unique<State>();
    state->options = options;
    if (!state->Init(error)) return nullptr;

    state->fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (state->fd < 0) {
        *error = ErrorText("posix_openpt", errno);
        return nullptr;
    }
    if (!SetFdFlags(state->fd, O_NONBLOCK)) {
        *error = ErrorText("fcntl", errno);
        return nullptr;
    }
    if (grantpt(state->fd) != 0) {
        *error = ErrorText("grantpt", errno);
        return nullptr;
    }
    if (unlockpt(state->fd) != 0) {
        *error = ErrorText("unlockpt", errno);
        return nullptr;
    }
    char name[128];
    if (ptsname_r(state->fd, name, sizeof name) != 0) {
        *error = ErrorText("ptsname", errno);
        return nullptr;
    }
    state->path = name;
    state->keepSlave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (state->keepSlave < 0) {
        *error = ErrorText(std::string("open ") + name, errno);
        return nullptr;
    }
    if (!MakeRaw(state->keepSlave, error)) {
        *error = state->path + ": " + *error;
        return nullptr;
    }
    // Packet mode tells the device when the host discards its input, and a watch on the slave
    // path when the host closes its port. Without them the device still works; a late answer is
    // then dropped only at the host's next handshake.
    int on = 1;
    state->packet = ioctl(state->fd, TIOCPKT, &on) == 0;
#ifdef __linux__
    state->closes = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state->closes >= 0 && inotify_add_watch(state->closes, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        CloseFd(state->closes);
#endif
    state->Start();
    return std::unique_ptr<Device>(new Device(std::move(state)));
}

std::unique_ptr<Device> Device::Attach(const std::string& path, const Options& options, std::string* error) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    auto state = std::make_unique<State>();
    state->options = options;
    state->path = path;
    if (!state->Init(error)) return nullptr;

    // Non-blocking, so opening a serial line does not wait for carrier.
    state->fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (state->fd < 0) {
        *error = ErrorText(path, errno);
        return nullptr;
    }
    if (!isatty(state->fd)) {
        *error = path + ": not a terminal";
        return nullptr;
    }
    if (!MakeRaw(state->fd, error)) {
        *error = path + ": " + *error;
        return nullptr;
    }
    // Discards bytes queued before the attach, so an old handshake request is not answered or
    // counted.
    tcflush(state->fd, TCIOFLUSH);
    state->Start();
    return std::unique_ptr<Device>(new Device(std::move(state)));
}

const std::string& Device::DevicePath() const { return m_state->path; }

// Takes effect from the next handshake; a late answer already queued keeps its due time.
void Device::SetOptions(const Options& options) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->options = options;
}

bool Device::WaitForHandshake(uint32_t timeoutMs) { return WaitForHandshakes(1, timeoutMs); }

bool Device::WaitForHandshakes(int count, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_state->handshakes >= count || m_state->stopping || m_state->hungUp; });
    // A stop or hang-up ends the wait early, but the count decides: true if enough handshakes came
    // before it, false otherwise.
    return m_state->handshakes >= count;
}

int Device::HandshakeCount() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->handshakes;
}

void Device::SetHandshakeListener(std::function<void(int, Handshake)> listener) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->listener = std::move(listener);
}

void Device::SetLateAnswerListener(std::function<void(int, LateAnswer)> listener) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->lateListener = std::move(listener);
}

bool Device::SendCode(const uint8_t bytes[6]) { return m_state->Write(bytes, 6); }

bool Device::SendBytes(const uint8_t* bytes, size_t n) {
    // An empty send does not touch bytes or the line and just reports whether the line is still
    // up.
    if (n == 0) return !IsHungUp();
    return m_state->Write(bytes, n);
}

int Device::Descriptor() const {
    std::lock_guard<std::mutex> lock(m_state->writeMutex);
    return m_state->fd;
}

void Device::HangUp() { m_state->Stop(true); }

bool Device::IsHungUp() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->hungUp;
}

}  // namespace irmansim
