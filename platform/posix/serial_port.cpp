// Serial ports on POSIX: COMn is mapped to a tty device, opened exclusively without becoming the
// controlling terminal, driven through termios and the modem-control ioctls. A read with a
// time-out blocks in poll() on the port and an eventfd, the wake-up event; it never polls on a
// timer. On Linux the wait for the first byte of a code is a plain blocking read() instead, one
// system call where poll() and read() take two: the wake-up event ends it by making the file
// non-blocking and nudging the line discipline (see PosixWakeEvent::Signal). A frame's later bytes
// are waited for in read() as well (ReadWithinGap), the gap checked when a byte comes.
#include "platform/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/posix/poll_wait.h"
#include "platform/serial_port_map.h"

namespace platform {
namespace {

// Opens a tty under exclusive use, then moves settings, modem lines and bytes through its
// descriptor. GetSettings stores the whole termios record in the settings and SetSettings starts
// from that record, so a caller reads the settings first, edits fields and hands them back. The
// descriptor stays non-blocking, which leaves the waiting to PollFor. Read waits on the port and a
// wake event together, so another thread can end it by signalling. Port and event each own their
// descriptor and close it when destroyed.
static_assert(sizeof(termios) <= sizeof(SerialSettings::native), "termios does not fit");

class PosixWakeEvent final : public SerialWakeEvent {
public:
    explicit PosixWakeEvent(int fd) : m_fd(fd) {}
    ~PosixWakeEvent() override { close(m_fd); }

    void Signal() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
        const uint64_t one = 1;
        // The counter only has to become non-zero; a full counter is signalled already.
        while (write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {}
        if (m_blockedFd >= 0 && !m_released) {
            ReleaseBlockedRead(m_blockedFd, m_blockedFlags);
            m_released = true;
        }
    }

    // False covers a time-out, a failed poll, and a signal that another waiter consumed first.
    bool Wait(uint32_t timeoutMs) override {
        pollfd p{m_fd, POLLIN, 0};
        if (PollFor(&p, 1, timeoutMs) <= 0) return false;
        return Consume();
    }

    // Resets the event; true when it was signalled.
    bool Consume() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = false;
        uint64_t value = 0;
        for (;;) {
            if (read(m_fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) return true;
            if (errno != EINTR) return false;
        }
    }

    int Fd() const { return m_fd; }

    // A blocking read of `fd` (whose status flags, blocking, are `flags`) is about to begin:
    // from now until EndBlockingRead a signal ends it. False, and nothing registered, when the
    // event is signalled already.
    bool BeginBlockingRead(int fd, int flags) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_signalled) return false;
        m_blockedFd = fd;
        m_blockedFlags = flags;
        m_released = false;
        return true;
    }

    // The read has returned: true when a signal made the file non-blocking to end it.
    bool EndBlockingRead() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blockedFd = -1;
        return m_released;
    }

private:
    // A tty read blocked in the line discipline goes back to sleep after any wake-up that brings
    // no data, unless the file has become non-blocking: then it returns EAGAIN. Setting the
    // terminal's attributes wakes every reader of the tty, and setting them to what they are
    // changes nothing. The flag is set first, so a read that has not begun to wait yet returns
    // at once instead.
    static void ReleaseBlockedRead(int fd, int flags) {
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        termios t{};
        if (tcgetattr(fd, &t) == 0) tcsetattr(fd, TCSANOW, &t);
    }

    int m_fd;
    std::mutex m_mutex;
    bool m_signalled = false;
    int m_blockedFd = -1;
    int m_blockedFlags = 0;
    bool m_released = false;
};

uint32_t BaudOf(speed_t speed) {
    switch (speed) {
        case B50: return 50;
        case B75: return 75;
        case B110: return 110;
        case B134: return 134;
        case B150: return 150;
        case B200: return 200;
        case B300: return 300;
        case B600: return 600;
        case B1200: return 1200;
        case B1800: return 1800;
        case B2400: return 2400;
        case B4800: return 4800;
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        case B230400: return 230400;
        // A speed outside the table reads as 0. SetSettings derives the same 0 from the record, so
        // a caller that leaves the field alone keeps the port's real speed.
        default: return 0;
    }
}

// Must list the same speeds as BaudOf, or a reported speed could not be set again. On false,
// *speed is not written.
bool SpeedOf(uint32_t baud, speed_t* speed) {
    switch (baud) {
        case 50: *speed = B50; return true;
        case 75: *speed = B75; return true;
        case 110: *speed = B110; return true;
        case 134: *speed = B134; return true;
        case 150: *speed = B150; return true;
        case 200: *speed = B200; return true;
        case 300: *speed = B300; return true;
        case 600: *speed = B600; return true;
        case 1200: *speed = B1200; return true;
        case 1800: *speed = B1800; return true;
        case 2400: *speed = B2400; return true;
        case 4800: *speed = B4800; return true;
        case 9600: *speed = B9600; return true;
        case 19200: *speed = B19200; return true;
        case 38400: *speed = B38400; return true;
        case 57600: *speed = B57600; return true;
        case 115200: *speed = B115200; return true;
        case 230400: *speed = B230400; return true;
        default: return false;
    }
}

uint8_t ByteSizeOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
        case CS5: return 5;
        case CS6: return 6;
        case CS7: return 7;
        default: return 8;
    }
}

SerialParity ParityOf(tcflag_t cflag) {
    if ((cflag & PARENB) == 0) return SerialParity::None;
#ifdef CMSPAR
    // Tested before odd and even, because PARODD has another meaning here: with CMSPAR it selects
    // mark, without it space.
    if ((cflag & CMSPAR) != 0) return (cflag & PARODD) != 0 ? SerialParity::Mark : SerialParity::Space;
#endif
    return (cflag & PARODD) != 0 ? SerialParity::Odd : SerialParity::Even;
}

// The fields as a port with this record reports them.
void Describe(const termios& t, SerialSettings* s) {
    // The output speed stands for both directions.
    s->baudRate = BaudOf(cfgetospeed(&t));
    s->byteSize = ByteSizeOf(t.c_cflag);
    s->parity = ParityOf(t.c_cflag);
    s->stopBits = (t.c_cflag & CSTOPB) != 0 ? SerialStopBits::Two : SerialStopBits::One;
    // One termios flag covers both controls, so they are reported together, both true or both
    // false.
    const bool hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
    s->dtrControl = hardwareFlow;
    s->rtsControl = hardwareFlow;
    s->raw = false;
}

class PosixSerialPort final : public SerialPort {
public:
    // `flags`: the file's status flags as opened (non-blocking).
    PosixSerialPort(int fd, int flags) : m_fd(fd), m_flags(flags & ~O_NONBLOCK) {}

    ~PosixSerialPort() override {
        // Exclusive mode outlives us on a tty another process keeps open; give it back first.
        ioctl(m_fd, TIOCNXCL);
        close(m_fd);
    }

    bool GetSettings(SerialSettings* settings) override {
        termios t{};
        if (tcgetattr(m_fd, &t) != 0) return false;
        *settings = SerialSettings{};
        // The full record keeps flags that have no field of their own. Handing the settings back
        // unedited therefore restores the port's earlier state exactly.
        std::memcpy(settings->native, &t, sizeof t);
        Describe(t, settings);
        return true;
    }

    bool SetSettings(const SerialSettings& settings) override {
        termios t{};
        std::memcpy(&t, settings.native, sizeof t);
        SerialSettings reported;
        // The baseline is taken before any edit. A field is applied below only where it differs
        // from this.
        Describe(t, &reported);
        if (settings.raw) {
            // Done before the fields are applied, since cfmakeraw sets eight data bits and no
            // parity and would overwrite a requested change.
            cfmakeraw(&t);
            // CLOCAL ignores the carrier line, so a device that does not raise it still works;
            // CREAD enables the receiver.
            t.c_cflag |= CLOCAL | CREAD;
            // At least one byte per read, with no timer. With a minimum of 0 an empty read could
            // return 0, which Read takes for a hang-up.
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
        }
        if (settings.baudRate != reported.baudRate) {
            speed_t speed;
            // Each refusal returns before tcsetattr, so a rejected request leaves the port as it
            // was.
            if (!SpeedOf(settings.baudRate, &speed)) return false;
            if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return false;
        }
        if (settings.byteSize != reported.byteSize) {
            // The size is a multi-bit field: the old bits must go before the new ones are set, or
            // the two would mix.
            t.c_cflag &= ~CSIZE;
            switch (settings.byteSize) {
                case 5: t.c_cflag |= CS5; break;
                case 6: t.c_cflag |= CS6; break;
                case 7: t.c_cflag |= CS7; break;
                case 8: t.c_cflag |= CS8; break;
                default: return false;
            }
        }
        if (settings.parity != reported.parity) {
            t.c_cflag &= ~(PARENB | PARODD);
#ifdef CMSPAR
            t.c_cflag &= ~CMSPAR;
#endif
            switch (settings.parity) {
                case SerialParity::None: break;
                case SerialParity::Odd: t.c_cflag |= PARENB | PARODD; break;
                case SerialParity::Even: t.c_cflag |= PARENB; break;
#ifdef CMSPAR
                case SerialParity::Mark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
                case SerialParity::Space: t.c_cflag |= PARENB | CMSPAR; break;
#endif
                // Where CMSPAR is not defined, mark and space end up here and are refused.
                default: return false;
            }
        }
        if (settings.stopBits != reported.stopBits) {
            // termios has only one flag for stop bits, so one and a half cannot be expressed.
            if (settings.stopBits == SerialStopBits::OnePointFive) return false;
            if (settings.stopBits == SerialStopBits::Two)
                t.c_cflag |= CSTOPB;
            else
                t.c_cflag &= ~CSTOPB;
        }
        // DTR and RTS are driven by hand unless both are left to hardware flow control.
        if (settings.dtrControl != reported.dtrControl || settings.rtsControl != reported.rtsControl) {
            // Asking for just one of the two turns hardware flow control off, because the flag
            // cannot be split.
            if (settings.dtrControl && settings.rtsControl)
                t.c_cflag |= CRTSCTS;
            else
                t.c_cflag &= ~CRTSCTS;
        }
        // TCSANOW applies the change at once, without waiting for queued output or discarding
        // unread input.
        return tcsetattr(m_fd, TCSANOW, &t) == 0;
    }

    void Escape(SerialLine function) override {
        // Both requests touch only the lines in the mask, so clearing DTR leaves RTS as it is.
        // With an unlisted function the mask stays 0 and no line changes.
        int bits = 0;
        unsigned long request = TIOCMBIC;
        switch (function) {
            case SerialLine::ClearDtr:
                bits = TIOCM_DTR;
                request = TIOCMBIC;
                break;
            case SerialLine::ClearRts:
                bits = TIOCM_RTS;
                request = TIOCMBIC;
                break;
            case SerialLine::SetDtr:
                bits = TIOCM_DTR;
                request = TIOCMBIS;
                break;
            case SerialLine::SetRts:
                bits = TIOCM_RTS;
                request = TIOCMBIS;
                break;
        }
        // ENOTTY on a pseudo-terminal, which has no modem lines: nothing happened, as intended.
        ioctl(m_fd, request, &bits);
    }

    void Purge() override {
        m_keptCount = 0;
        tcflush(m_fd, TCIOFLUSH);
    }

    bool WriteByte(uint8_t byte) override {
        if (!SetBlocking(false)) return false;
        for (;;) {
            const ssize_t n = write(m_fd, &byte, 1);
            if (n == 1) return true;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            // Output buffer full: wait for room, but not for ever (a write error only shows
            // as a missing answer).
            pollfd p{m_fd, POLLOUT, 0};
            if (PollFor(&p, 1, kWriteRoomMs) <= 0 || (p.revents & POLLOUT) == 0) return false;
        }
    }

    bool ReadNow(uint8_t* buffer, size_t count) override {
        int available = 0;
        if (ioctl(m_fd, FIONREAD, &available) != 0 || available < 0) return false;
        if (static_cast<size_t>(available) + m_keptCount < count) return false;
        size_t done = 0;
        TakeKept(buffer, count, &done);
        while (done < count) {
            const ssize_t n = read(m_fd, buffer + done, count - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return false;
            }
        }
        return true;
    }

    SerialRead Read(uint8_t* buffer, size_t max, size_t* got, uint32_t timeoutMs, SerialWakeEvent& wake) override {
        *got = 0;
        auto* event = dynamic_cast<PosixWakeEvent*>(&wake);
        if (event == nullptr || max == 0) return SerialRead::Failed;
        if (TakeKept(buffer, max, got)) return SerialRead::Data;
#ifdef __linux__
        if (timeoutMs == kWaitForever) return ReadBlocking(buffer, max, got, *event);
#endif
        // The first byte of a code is waited for without time-out: that wait reads no clock.
        const uint64_t deadline = DeadlineAfter(timeoutMs);
        for (;;) {
            pollfd fds[2] = {{event->Fd(), POLLIN, 0}, {m_fd, POLLIN, 0}};
            const int r = PollUntil(fds, 2, deadline);
            if (r < 0) return SerialRead::Failed;
            if (r == 0) return SerialRead::TimedOut;
            // The wake-up goes first: a stop must not wait behind a stream of codes.
            if ((fds[0].revents & POLLIN) != 0 && event->Consume()) return SerialRead::WokenUp;
            if ((fds[1].revents & POLLNVAL) != 0) return SerialRead::Failed;
            if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            // With data waiting a read returns at once in either mode; without, only non-blocking.
            if ((fds[1].revents & POLLIN) == 0 && !SetBlocking(false)) return SerialRead::Failed;
            const ssize_t n = read(m_fd, buffer, max);
            if (n > 0) {
                *got = static_cast<size_t>(n);
                return SerialRead::Data;
            }
            if (n == 0) return SerialRead::HungUp;
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                if ((fds[1].revents & POLLHUP) != 0) return SerialRead::HungUp;
                // An error condition with nothing to read would wake poll again at once.
                if ((fds[1].revents & POLLERR) != 0) return SerialRead::Failed;
                continue;
            }
            return FailedReadResult(errno);
        }
    }

#ifdef __linux__
    // One read() per byte, as for the first byte, rather than poll() and read(): the bytes of a
    // frame come 1 ms apart at 9600 baud, each waking the reader.
    SerialRead ReadWithinGap(uint8_t* buffer, size_t max, size_t* got, uint32_t gapMs, SerialWakeEvent& wake) override {
        *got = 0;
        auto* event = dynamic_cast<PosixWakeEvent*>(&wake);
        if (event == nullptr || max == 0) return SerialRead::Failed;
        if (TakeKept(buffer, max, got)) return SerialRead::Data;
        const uint64_t start = MonotonicMs();
        const SerialRead result = ReadBlocking(buffer, max < sizeof m_kept ? max : sizeof m_kept, got, *event);
        if (result != SerialRead::Data || MonotonicMs() - start <= gapMs) return result;
        // They came after the gap: the caller learns of the silence now, and gets them next.
        std::memcpy(m_kept, buffer, *got);
        m_keptCount = *got;
        *got = 0;
        return SerialRead::TimedOut;
    }
#endif

private:
    // Bytes ReadWithinGap kept back, taken before anything the file has: true when there were any.
    bool TakeKept(uint8_t* buffer, size_t max, size_t* got) {
        if (m_keptCount == 0) return false;
        const size_t n = m_keptCount < max ? m_keptCount : max;
        std::memcpy(buffer, m_kept, n);
        std::memmove(m_kept, m_kept + n, m_keptCount - n);
        m_keptCount -= n;
        *got += n;
        return true;
    }

#ifdef __linux__
    // The wait for a first byte: the file is blocking while the reader waits in read() itself,
    // and stays so between codes (a frame's later bytes are read after poll(), which works on
    // either). Whatever else uses the file puts it back to non-blocking first.
    SerialRead ReadBlocking(uint8_t* buffer, size_t max, size_t* got, PosixWakeEvent& event) {
        if (!SetBlocking(true)) return SerialRead::Failed;
        for (;;) {
            if (!event.BeginBlockingRead(m_fd, m_flags)) {
                event.Consume();
                return SerialRead::WokenUp;
            }
            const ssize_t n = read(m_fd, buffer, max);
            const int err = errno;
            // A signal that ended the read left the file non-blocking.
            const bool released = event.EndBlockingRead();
            if (released) m_blocking = false;
            if (n > 0) {
                *got = static_cast<size_t>(n);
                return SerialRead::Data;
            }
            if (n == 0) return SerialRead::HungUp;
            if (released && (err == EAGAIN || err == EWOULDBLOCK)) {
                event.Consume();
                return SerialRead::WokenUp;
            }
            if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
            return FailedReadResult(err);
        }
    }
#endif

    // What a read() that failed with `err` (not EINTR or EAGAIN) means: the line is gone (a tty
    // hung up or unplugged), or the read failed.
    static SerialRead FailedReadResult(int err) {
        return err == EIO || err == ENXIO || err == ENODEV ? SerialRead::HungUp : SerialRead::Failed;
    }

    // Blocking or non-blocking mode, changed only when it differs from what the file is in.
    bool SetBlocking(bool blocking) {
        if (m_blocking == blocking) return true;
        const int flags = blocking ? m_flags : m_flags | O_NONBLOCK;
        if (fcntl(m_fd, F_SETFL, flags) != 0) return false;
        m_blocking = blocking;
        return true;
    }

    static constexpr uint32_t kWriteRoomMs = 1000;
    int m_fd;
    // The file's status flags without O_NONBLOCK, and whether the file is in blocking mode now.
    int m_flags;
    bool m_blocking = false;
    uint8_t m_kept[16] = {};
    size_t m_keptCount = 0;
};

SerialOpenError ErrorOf(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO: return SerialOpenError::NotFound;
        case EACCES:
        case EPERM: return SerialOpenError::AccessDenied;
        // Opening a tty in exclusive mode gives EBUSY, and a lock held elsewhere gives
        // EWOULDBLOCK; both mean the port is in use.
        case EBUSY:
        case EWOULDBLOCK: return SerialOpenError::Busy;
        default: return SerialOpenError::Other;
    }
}

class PosixSerialSystem final : public SerialSystem {
public:
    std::unique_ptr<SerialWakeEvent> CreateWakeEvent() override {
        // Non-blocking mode is what lets Consume return false on an unsignalled event instead of
        // hanging.
        const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0) return nullptr;
        auto* event = new (std::nothrow) PosixWakeEvent(fd);
        // No object took the descriptor over, so it is closed here and the caller gets null.
        if (event == nullptr) close(fd);
        return std::unique_ptr<SerialWakeEvent>(event);
    }

    std::unique_ptr<SerialPort> OpenPort(const char* name, SerialOpenError* error) override {
        *error = SerialOpenError::None;
        const std::string path = SerialDevicePath(name);
        if (path.empty()) {
            *error = SerialOpenError::NotFound;
            return nullptr;
        }
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            *error = ErrorOf(errno);
            return nullptr;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) {
            close(fd);
            *error = SerialOpenError::NotSerial;
            return nullptr;
        }
        // A second opener is refused, as on Windows. TIOCEXCL keeps out other openers but not
        // root; the lock keeps out every other Tovarra and any tool that honours flock.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            *error = ErrorOf(errno);
            close(fd);
            return nullptr;
        }
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0) {
            *error = ErrorOf(errno);
            close(fd);
            return nullptr;
        }
        ioctl(fd, TIOCEXCL);
        auto* port = new (std::nothrow) PosixSerialPort(fd, flags);
        if (port == nullptr) {
            close(fd);
            *error = SerialOpenError::Other;
        }
        return std::unique_ptr<SerialPort>(port);
    }
};

}  // namespace

SerialSystem& SerialSystemOfThisSystem() {
    // Built on the first call, which C++ makes happen once even when threads race. It has no
    // fields, so sharing it needs no lock.
    static PosixSerialSystem system;
    return system;
}

}  // namespace platform
