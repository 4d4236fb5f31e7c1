// A simulated IRMan infrared receiver: it serves a pseudo-terminal (or an existing tty), answers
// the host's I then R with "OK" (or misbehaves on request) and sends six-byte codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace irmansim {

// How the device answers a handshake (the byte I followed by the byte R).
enum class Handshake {
    Ok,           // "OK" at once
    NoAnswer,     // nothing
    WrongAnswer,  // two other bytes ("NO")
    OneByte,      // "O" only
    Late,         // "OK" after Options::lateMs
};

struct Options {
    Handshake handshake = Handshake::Ok;
    uint32_t lateMs = 300;
};

// A short human-readable name of the answer ("OK", "no answer", ...), for logs.
const char* HandshakeName(Handshake handshake);

// What became of a late answer. One that is not yet sent when the host gives up on its handshake
// is dropped, so that it never reaches the host's next opening of the port as that one's answer.
enum class LateAnswer {
    Sent,           // "OK" went out when it was due
    HostClosed,     // dropped: the host closed its port first; pty only
    InputFlushed,   // dropped: the host discarded its input first (it purges as it opens the port); pty only
    NextHandshake,  // dropped: the host began another handshake first
};

// "sent", "dropped: the host discarded its input first", ..., for logs.
const char* LateAnswerText(LateAnswer what);

class Device {
public:
    // A new pseudo-terminal in raw mode; serves it on a background thread. Null + *error on failure.
    // The device keeps the slave side open itself, so the host may close and reopen its port at
    // will. A pty has no modem lines: the device answers whenever it sees I followed by R. It
    // does see the host close its port and discard its input (tcflush, PurgeComm).
    static std::unique_ptr<Device> OpenPty(const Options& options, std::string* error);
    // Serves an existing tty (a real serial line or a pty slave path), set to raw 9600 8N1.
    static std::unique_ptr<Device> Attach(const std::string& path, const Options& options, std::string* error);

    ~Device();  // stops serving, closes
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The path the receiver opens (e.g. /dev/pts/7); for Attach, the path given.
    const std::string& DevicePath() const;
    // How to answer the next handshake.
    void SetOptions(const Options& options);
    // True once I then R were seen and the answer was written (a late answer follows later).
    bool WaitForHandshake(uint32_t timeoutMs);
    // True once at least `count` handshakes were seen (as WaitForHandshake).
    bool WaitForHandshakes(int count, uint32_t timeoutMs);
    // Handshakes seen so far.
    int HandshakeCount() const;
    // Called on the serving thread after each handshake was answered, before it is counted: its
    // number (1, 2, ...) and the answer given. No device lock is held during the call; it must
    // not call HangUp or destroy the device.
    void SetHandshakeListener(std::function<void(int count, Handshake answer)> listener);
    // Called on the serving thread when a late answer was sent or dropped, with the number of the
    // handshake it answers; as the handshake listener otherwise.
    void SetLateAnswerListener(std::function<void(int handshake, LateAnswer what)> listener);

    // One six-byte code. False when the device is hung up or the line failed. Blocks while the
    // other side's input buffer is full (as long as nobody reads it), until HangUp or destruction.
    bool SendCode(const uint8_t bytes[6]);
    // Any bytes: partial frames, stray bytes.
    bool SendBytes(const uint8_t* bytes, size_t n);
    // The device side's descriptor (the pty master, or the attached tty; non-blocking), for a
    // caller that writes codes with its own write() to time exactly that call: a latency
    // benchmark. -1 once hung up. Such writes bypass the device's own serialisation, so they
    // must not overlap a handshake (the device answers one by writing to it).
    int Descriptor() const;
    // Closes the device side: the port sees a hang-up (POLLHUP, end of file or EIO). For a pty
    // the slave path disappears; later sends return false. Bytes the host has not read yet go
    // with the line, as when a cable is pulled: to have a code arrive first, wait until the host
    // got it.
    void HangUp();
    // True after HangUp, or when the line went away under the device (Attach).
    bool IsHungUp() const;

private:
    struct State;
    explicit Device(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// The six bytes a raw code arrives as: the low half little-endian, then the low 16 bits of the
// high half.
void CodeBytes(uint32_t low, uint32_t high, uint8_t out[6]);

// The standalone command's main (also `tovarra simulate`): argv without the program name.
int RunCommand(int argc, char** argv);
// The same, naming itself `program` in its help and messages (e.g. "tovarra simulate").
int RunCommand(int argc, char** argv, const char* program);

}  // namespace irmansim
