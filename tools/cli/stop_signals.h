// Ctrl-C and friends as an event a command waits for, instead of a handler that interrupts
// whichever thread (the module's reader included) the signal happens to hit.
#pragma once

namespace cli {

class StopSignals {
public:
    // Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, so in every thread created after
    // it (the module's among them), and ignores SIGPIPE (a closed output is seen as a write error).
    // Make it before the receiver is created.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable when one of the signals has arrived; -1 when it could not be set up.
    int Fd() const { return fd_; }
    // Takes the signal that arrived (0 if none).
    int Take();

private:
    int fd_ = -1;
};

// A pipe that wakes a waiting thread, written from any thread (listeners on the driver's thread).
class WakePipe {
public:
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    bool Ok() const { return fds_[0] >= 0; }
    int ReadFd() const { return fds_[0]; }
    // Never blocks: a message that does not fit is dropped (false).
    bool Write(const void* data, unsigned size);
    // Reads exactly `size` bytes when that much is waiting; false otherwise.
    bool Read(void* data, unsigned size);

private:
    int fds_[2] = {-1, -1};
};

}  // namespace cli
