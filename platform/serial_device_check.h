// A look at the device a COM port stands for, from outside the receiver: whether it is there, a
// terminal, ours to open and free, and which program holds it when the system can tell.
#pragma once

#include <string>

namespace platform {

enum class SerialDeviceState {
    Unnamed,      // the port stands for no device (COM0, say)
    Missing,      // nothing at the path, or no such port
    Denied,       // there, but the user may not open it for reading and writing
    NotTerminal,  // there, but not a terminal (on Windows: it has no line settings): no serial line can be on it
    InUse,        // another program holds it (exclusively, or under a lock)
    Available,    // nothing above was found
};

struct SerialDeviceCheck {
    SerialDeviceState state = SerialDeviceState::Available;
    std::string device;  // what COMn opens ("/dev/ttyS0", "\\.\COM1"); empty when Unnamed
    std::string holder;  // for InUse, when the system tells: "tovarra (pid 4242)", several joined by ", "
};

// Looks at the device of "COMn". With `mayOpen` false the device is not opened, so a port that
// a running host holds is left alone: only what the system lists from outside is used (on Linux
// the device node, the tty drivers' table and the locks in /proc/locks; where the tty drivers are
// not listed, a read-only open for a moment tells a terminal). With `mayOpen` true it
// is also opened and closed again as the receiver opens it (nothing is written), which finds a
// holder the look alone cannot see; only for a port the receiver just failed to open.
SerialDeviceCheck CheckSerialDevice(const char* comName, bool mayOpen);

}  // namespace platform
