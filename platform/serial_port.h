// Serial ports by their Windows names (COM1...), the wake-up event that ends a waiting read, and
// the table of both that the driver reaches them through (a test puts a fake table in its place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace platform {

// An auto-reset event: Signal wakes one waiting read (or Wait) of the link, or the next one.
class SerialWakeEvent {
public:
    virtual ~SerialWakeEvent() = default;
    virtual void Signal() = 0;
    // Waits up to timeoutMs for the event; true (and the event reset) when it was signalled.
    virtual bool Wait(uint32_t timeoutMs) = 0;
};

enum class SerialParity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class SerialStopBits : uint8_t { One = 0, OnePointFive = 1, Two = 2 };

// A port's line settings. GetSettings fills the fields from the port and keeps the port's whole
// native record beside them, so putting back what was read restores everything; SetSettings
// changes only what the fields say differently from that record.
struct SerialSettings {
    uint32_t baudRate = 0;
    uint8_t byteSize = 0;
    SerialParity parity = SerialParity::None;
    SerialStopBits stopBits = SerialStopBits::One;
    // True when the port drives DTR / RTS itself (handshaking); false leaves them to us.
    bool dtrControl = false;
    bool rtsControl = false;
    // Raw byte transfer: no line editing, echo, signals or character translation.
    bool raw = false;
    alignas(8) unsigned char native[128] = {};
};

// The four control-line functions (EscapeCommFunction's CLRDTR, CLRRTS, SETDTR, SETRTS).
enum class SerialLine { ClearDtr, ClearRts, SetDtr, SetRts };

enum class SerialRead {
    Data,      // at least one byte was taken
    WokenUp,   // the wake-up event was signalled (and is reset)
    TimedOut,  // nothing arrived within the time-out
    Failed,    // the port reported an error
    HungUp,    // the line is gone: end of file, hang-up, device removed
};

// An open port. Destroying it closes it, which ends anything still pending on it.
//
// Reading is two calls, the only ones the reader's framing above needs (the first byte of a code
// waited for without time-out, each further byte within the inter-byte gap):
// - Read: "up to `max` bytes, waiting at most timeoutMs, or until woken". It returns as soon as
//   at least one byte has been taken and never waits for more than that first one; it may take
//   fewer bytes than have arrived (a single one, say), and the caller reads again for the rest.
//   So a backend may read one byte with a timed wait and then take what is queued.
// - ReadWithinGap: Read for a frame's later bytes, with the gap as its time-out; a backend may
//   instead wait without time-out and learn of a longer silence when the next byte comes, then
//   answering TimedOut and keeping that byte for the next read.
// - ReadNow: "exactly `count` bytes that have arrived already, or none". A backend may wait a
//   few tens of milliseconds for bytes the device has sent to become readable, never longer.
class SerialPort {
public:
    virtual ~SerialPort() = default;
    virtual bool GetSettings(SerialSettings* settings) = 0;
    virtual bool SetSettings(const SerialSettings& settings) = 0;
    // Results are not reported: a port without modem lines (a pseudo-terminal) ignores them.
    virtual void Escape(SerialLine function) = 0;
    // Ends pending transfers and empties both directions' buffers.
    virtual void Purge() = 0;
    virtual bool WriteByte(uint8_t byte) = 0;
    // Takes exactly `count` bytes when all of them have arrived; otherwise takes nothing.
    virtual bool ReadNow(uint8_t* buffer, size_t count) = 0;
    // Waits for the first byte, the wake-up or the time-out (kWaitForever: none), then takes at
    // least one and up to `max` bytes. *got is the number taken (0 unless Data).
    virtual SerialRead Read(uint8_t* buffer, size_t max, size_t* got, uint32_t timeoutMs, SerialWakeEvent& wake) = 0;
    // As Read with a time-out of gapMs, or: waits without time-out and, when the bytes came more
    // than gapMs after the call, answers TimedOut and keeps them for the next Read or
    // ReadWithinGap (so a silence longer than the gap is reported when it ends, and no byte is
    // lost). A backend that can wait for a byte in one system call, but not for a byte or a
    // time-out, saves a call per byte so.
    virtual SerialRead ReadWithinGap(uint8_t* buffer, size_t max, size_t* got, uint32_t gapMs, SerialWakeEvent& wake) {
        return Read(buffer, max, got, gapMs, wake);
    }
};

// What an opening failed on, for diagnostics only.
enum class SerialOpenError {
    None,
    NotFound,      // no such port or device
    AccessDenied,  // this user may not open it for reading and writing
    Busy,          // another program holds it
    NotSerial,     // it opened, but it is no serial line (no terminal, no line settings)
    Other,
};

// The operating system's serial services, as one replaceable table.
class SerialSystem {
public:
    virtual ~SerialSystem() = default;
    // Null when the event cannot be created.
    virtual std::unique_ptr<SerialWakeEvent> CreateWakeEvent() = 0;
    // Opens "COMn" for exclusive reading and writing; null (and *error set) on failure.
    virtual std::unique_ptr<SerialPort> OpenPort(const char* name, SerialOpenError* error) = 0;
};

// The table in use: the system's own unless a test has set another.
SerialSystem& CurrentSerialSystem();
// The system's own table (each system's backend provides it).
SerialSystem& SerialSystemOfThisSystem();
// Replaces the table in use; null restores the system's own. Not while a port is open.
void SetSerialSystem(SerialSystem* system);

}  // namespace platform
