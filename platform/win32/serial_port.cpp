// Serial ports on Win32: COMn opened for overlapped transfers, driven through the DCB and
// EscapeCommFunction. A waiting read is a one-byte overlapped read waited for together with the
// wake-up event; the bytes queued behind that first one are then taken with a fixed-count read.
#include "platform/serial_port.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/serial_port_map.h"
#include "platform/win32/serial_port_open.h"

namespace platform {
namespace {

static_assert(sizeof(DCB) <= sizeof(SerialSettings::native), "DCB does not fit");
static_assert(kWaitForever == INFINITE, "a wait without time-out is INFINITE");

// How long a write may wait for room in the output buffer.
constexpr DWORD kWriteRoomMs = 1000;
// How long bytes the port already reports queued may take to become readable (under Wine an
// overlapped read of arrived bytes stays pending for a moment).
constexpr DWORD kArrivedWaitMs = 50;

class Win32WakeEvent final : public SerialWakeEvent {
public:
    explicit Win32WakeEvent(HANDLE event) : m_event(event) {}
    ~Win32WakeEvent() override { CloseHandle(m_event); }

    void Signal() override { SetEvent(m_event); }

    bool Wait(uint32_t timeoutMs) override { return WaitForSingleObject(m_event, timeoutMs) == WAIT_OBJECT_0; }

    HANDLE Handle() const { return m_event; }

private:
    HANDLE m_event;
};

// The outcome of an overlapped transfer that has finished (its buffer is free again).
struct Transfer {
    bool ok = false;
    DWORD bytes = 0;
    DWORD error = ERROR_SUCCESS;
};

// Finishes a transfer ReadFile or WriteFile has started (`started` is their result): waits up to
// waitMs for it, cancels it after that, and always returns with it completed, so the OVERLAPPED
// and the buffer may go. What was transferred before a cancellation is counted.
Transfer Finish(HANDLE file, OVERLAPPED* ov, BOOL started, DWORD waitMs) {
    Transfer t;
    if (!started) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            t.error = error;
            return t;
        }
        if (WaitForSingleObject(ov->hEvent, waitMs) != WAIT_OBJECT_0) CancelIoEx(file, ov);
    }
    t.ok = GetOverlappedResult(file, ov, &t.bytes, TRUE) != FALSE;
    if (!t.ok) t.error = GetLastError();
    return t;
}

// What a failed read says about the line.
SerialRead ReadErrorOf(DWORD error) {
    switch (error) {
        case ERROR_BROKEN_PIPE:  // hang-up (Wine, a pty whose other end closed)
        case ERROR_HANDLE_EOF:
        case ERROR_OPERATION_ABORTED:  // purged or closed under the read
        case ERROR_ACCESS_DENIED:      // USB adapters, once unplugged
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED: return SerialRead::HungUp;
        default: return SerialRead::Failed;
    }
}

// The port drives a line itself when it handshakes with it, or holds back output (or drops
// input) on the partner's lines; false means both lines and the flow are left to us.
bool DrivesDtr(const DCB& dcb) {
    return dcb.fDtrControl == DTR_CONTROL_HANDSHAKE || dcb.fOutxDsrFlow || dcb.fDsrSensitivity;
}

bool DrivesRts(const DCB& dcb) {
    return dcb.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE || dcb.fOutxCtsFlow;
}

bool IsRaw(const DCB& dcb) {
    return dcb.fBinary && !dcb.fOutX && !dcb.fInX && !dcb.fErrorChar && !dcb.fNull && !dcb.fAbortOnError;
}

// The fields as a port with this record reports them.
void Describe(const DCB& dcb, SerialSettings* s) {
    s->baudRate = dcb.BaudRate;
    s->byteSize = dcb.ByteSize;
    s->parity = dcb.Parity <= SPACEPARITY ? static_cast<SerialParity>(dcb.Parity) : SerialParity::None;
    s->stopBits = dcb.StopBits <= TWOSTOPBITS ? static_cast<SerialStopBits>(dcb.StopBits) : SerialStopBits::One;
    s->dtrControl = DrivesDtr(dcb);
    s->rtsControl = DrivesRts(dcb);
    s->raw = IsRaw(dcb);
}

static_assert(NOPARITY == static_cast<int>(SerialParity::None) && ODDPARITY == static_cast<int>(SerialParity::Odd) &&
                  EVENPARITY == static_cast<int>(SerialParity::Even) &&
                  MARKPARITY == static_cast<int>(SerialParity::Mark) &&
                  SPACEPARITY == static_cast<int>(SerialParity::Space),
              "parity values are the DCB's");
static_assert(ONESTOPBIT == static_cast<int>(SerialStopBits::One) &&
                  ONE5STOPBITS == static_cast<int>(SerialStopBits::OnePointFive) &&
                  TWOSTOPBITS == static_cast<int>(SerialStopBits::Two),
              "stop-bit values are the DCB's");

class Win32SerialPort final : public SerialPort {
public:
    Win32SerialPort(HANDLE file, HANDLE readDone, HANDLE writeDone)
        : m_file(file), m_readDone(readDone), m_writeDone(writeDone) {}

    ~Win32SerialPort() override {
        // Closing the port ends whatever is still pending on it.
        CloseHandle(m_file);
        CloseHandle(m_readDone);
        CloseHandle(m_writeDone);
    }

    bool GetSettings(SerialSettings* settings) override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(m_file, &dcb)) return false;
        *settings = SerialSettings{};
        std::memcpy(settings->native, &dcb, sizeof dcb);
        Describe(dcb, settings);
        return true;
    }

    bool SetSettings(const SerialSettings& settings) override {
        DCB dcb{};
        std::memcpy(&dcb, settings.native, sizeof dcb);
        // A record that was never read from a port: start from the port's own.
        if (dcb.DCBlength != sizeof dcb) {
            dcb = DCB{};
            dcb.DCBlength = sizeof dcb;
            if (!GetCommState(m_file, &dcb)) return false;
        }
        SerialSettings reported;
        Describe(dcb, &reported);
        if (settings.raw) {
            dcb.fBinary = TRUE;
            dcb.fOutX = FALSE;
            dcb.fInX = FALSE;
            dcb.fErrorChar = FALSE;
            dcb.fNull = FALSE;
            dcb.fAbortOnError = FALSE;
        }
        if (settings.baudRate != reported.baudRate) {
            if (settings.baudRate == 0) return false;
            dcb.BaudRate = settings.baudRate;
        }
        if (settings.byteSize != reported.byteSize) {
            if (settings.byteSize < 5 || settings.byteSize > 8) return false;
            dcb.ByteSize = settings.byteSize;
        }
        if (settings.parity != reported.parity) {
            if (static_cast<unsigned>(settings.parity) > SPACEPARITY) return false;
            dcb.Parity = static_cast<BYTE>(settings.parity);
            dcb.fParity = settings.parity != SerialParity::None;
        }
        if (settings.stopBits != reported.stopBits) {
            if (static_cast<unsigned>(settings.stopBits) > TWOSTOPBITS) return false;
            dcb.StopBits = static_cast<BYTE>(settings.stopBits);
        }
        if (settings.dtrControl != reported.dtrControl) {
            dcb.fDtrControl = settings.dtrControl ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_DISABLE;
            dcb.fOutxDsrFlow = settings.dtrControl;
            dcb.fDsrSensitivity = FALSE;
        }
        if (settings.rtsControl != reported.rtsControl) {
            dcb.fRtsControl = settings.rtsControl ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
            dcb.fOutxCtsFlow = settings.rtsControl;
        }
        return SetCommState(m_file, &dcb) != FALSE;
    }

    void Escape(SerialLine function) override {
        DWORD code = CLRDTR;
        switch (function) {
            case SerialLine::ClearDtr: code = CLRDTR; break;
            case SerialLine::ClearRts: code = CLRRTS; break;
            case SerialLine::SetDtr: code = SETDTR; break;
            case SerialLine::SetRts: code = SETRTS; break;
        }
        // Error 50 under Wine on a pseudo-terminal, which has no modem lines: nothing happened,
        // as intended.
        EscapeCommFunction(m_file, code);
    }

    void Purge() override { PurgeComm(m_file, PURGE_RXABORT | PURGE_TXABORT | PURGE_RXCLEAR | PURGE_TXCLEAR); }

    bool WriteByte(uint8_t byte) override {
        OVERLAPPED ov{};
        ov.hEvent = m_writeDone;
        // A write that finds no room within the bound is given up: it only shows as a missing answer.
        const Transfer t = Finish(m_file, &ov, WriteFile(m_file, &byte, 1, nullptr, &ov), kWriteRoomMs);
        return t.bytes == 1;
    }

    bool ReadNow(uint8_t* buffer, size_t count) override {
        if (count == 0) return true;
        if (QueuedBytes() < count) return false;
        if (count > MAXDWORD) return false;
        OVERLAPPED ov{};
        ov.hEvent = m_readDone;
        const DWORD want = static_cast<DWORD>(count);
        const Transfer t = Finish(m_file, &ov, ReadFile(m_file, buffer, want, nullptr, &ov), kArrivedWaitMs);
        if (!t.ok) ClearLineErrors();
        return t.bytes == want;
    }

    SerialRead Read(uint8_t* buffer, size_t max, size_t* got, uint32_t timeoutMs, SerialWakeEvent& wake) override {
        *got = 0;
        auto* event = dynamic_cast<Win32WakeEvent*>(&wake);
        if (event == nullptr || max == 0) return SerialRead::Failed;
        // The wake-up goes first: a stop must not wait behind a stream of codes.
        if (WaitForSingleObject(event->Handle(), 0) == WAIT_OBJECT_0) return SerialRead::WokenUp;

        OVERLAPPED ov{};
        ov.hEvent = m_readDone;
        DWORD fired = WAIT_OBJECT_0 + 1;  // the read, when it completes at once
        if (!ReadFile(m_file, buffer, 1, nullptr, &ov)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) return Broken(error);
            HANDLE handles[2] = {event->Handle(), m_readDone};
            fired = WaitForMultipleObjects(2, handles, FALSE, timeoutMs);
            if (fired != WAIT_OBJECT_0 + 1) CancelIoEx(m_file, &ov);
        }
        // Always waited for, so the byte (if it came all the same) is not lost.
        DWORD n = 0;
        const bool ok = GetOverlappedResult(m_file, &ov, &n, TRUE) != FALSE;
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        if (n == 0) {
            if (fired == WAIT_OBJECT_0) return SerialRead::WokenUp;
            if (fired == WAIT_TIMEOUT) return SerialRead::TimedOut;
            if (fired != WAIT_OBJECT_0 + 1) return SerialRead::Failed;
            // A read that ends without its byte and without an error (other time-outs than ours).
            return ok ? SerialRead::Failed : Broken(error);
        }
        // The byte came with the wake-up, which took the event: keep it for the next read.
        if (fired == WAIT_OBJECT_0) event->Signal();
        *got = 1;

        // Then what has arrived behind it, without waiting for more.
        if (max > 1) {
            const size_t queued = std::min(QueuedBytes(), max - 1);
            if (queued > 0) {
                OVERLAPPED rest{};
                rest.hEvent = m_readDone;
                const DWORD want = static_cast<DWORD>(std::min<size_t>(queued, MAXDWORD));
                const Transfer t =
                    Finish(m_file, &rest, ReadFile(m_file, buffer + 1, want, nullptr, &rest), kArrivedWaitMs);
                // A failure here shows again at the next read; what was taken counts.
                if (!t.ok) ClearLineErrors();
                *got += t.bytes;
            }
        }
        return SerialRead::Data;
    }

private:
    // The number of bytes received and not yet read; 0 when the port cannot say.
    size_t QueuedBytes() {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(m_file, &errors, &stat)) return 0;
        return stat.cbInQue;
    }

    // A line error (framing, overrun) would otherwise stop the reads that follow.
    void ClearLineErrors() {
        DWORD errors = 0;
        ClearCommError(m_file, &errors, nullptr);
    }

    SerialRead Broken(DWORD error) {
        ClearLineErrors();
        return ReadErrorOf(error);
    }

    HANDLE m_file;
    // Manual-reset events of the overlapped reads and writes (one transfer of each at a time).
    HANDLE m_readDone;
    HANDLE m_writeDone;
};

HANDLE NewManualResetEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

class Win32SerialSystem final : public SerialSystem {
public:
    std::unique_ptr<SerialWakeEvent> CreateWakeEvent() override {
        HANDLE handle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (handle == nullptr) return nullptr;
        auto* event = new (std::nothrow) Win32WakeEvent(handle);
        if (event == nullptr) CloseHandle(handle);
        return std::unique_ptr<SerialWakeEvent>(event);
    }

    std::unique_ptr<SerialPort> OpenPort(const char* name, SerialOpenError* error) override {
        *error = SerialOpenError::None;
        const std::string path = SerialDevicePath(name);
        if (path.empty()) {
            *error = SerialOpenError::NotFound;
            return nullptr;
        }
        const HANDLE file = OpenSerialDevice(path, error);
        if (file == INVALID_HANDLE_VALUE) return nullptr;
        // No time-outs: a read completes once its count of bytes has arrived (or is cancelled).
        // Wine completes only such fixed-count overlapped reads.
        COMMTIMEOUTS timeouts{};
        HANDLE readDone = SetCommTimeouts(file, &timeouts) ? NewManualResetEvent() : nullptr;
        HANDLE writeDone = readDone != nullptr ? NewManualResetEvent() : nullptr;
        auto* port = writeDone != nullptr ? new (std::nothrow) Win32SerialPort(file, readDone, writeDone) : nullptr;
        if (port == nullptr) {
            if (writeDone != nullptr) CloseHandle(writeDone);
            if (readDone != nullptr) CloseHandle(readDone);
            CloseHandle(file);
            *error = SerialOpenError::Other;
        }
        return std::unique_ptr<SerialPort>(port);
    }
};

}  // namespace

SerialSystem& SerialSystemOfThisSystem() {
    static Win32SerialSystem system;
    return system;
}

}  // namespace platform
