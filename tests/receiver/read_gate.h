// Holds up a read of one file inside the C library's read, so that a test can act while a reader
// of that file is provably in the middle of it. POSIX only: the test program's own read stands in
// for the C library's and passes every call on to it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>

#include "tests/support/gate.h"

class ReadGate {
public:
    // From now on the `which`-th read (1-based) of the file at `path` (any name of it) waits until
    // Release. One gate at a time; destroy it only after its reader is done.
    ReadGate(const std::string& path, int which);
    ~ReadGate();
    ReadGate(const ReadGate&) = delete;
    ReadGate& operator=(const ReadGate&) = delete;

    // Waits without time-out until that read is being held.
    void WaitUntilHeld() { m_held.Wait(); }
    void Release() { m_released.Open(); }

    // Called by the stand-in read for every descriptor read.
    void OnRead(int fd);

private:
    dev_t m_device = 0;
    ino_t m_inode = 0;
    int m_which = 0;
    std::atomic<int> m_reads{0};
    Gate m_held;
    Gate m_released;
};
