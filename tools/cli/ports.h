// The IRMan driver's ports as the tool names them (COM1 to COM4, option indexes 0 to 3) and the
// devices they stand for.
#pragma once

#include <string>

namespace cli {

// "COM2", "com2", "COM2:" and "2" give the option index 1; -1 when it is not COM1 to COM4.
int ParsePort(const std::string& text);

// "COM2" for the option index 1.
std::string ComName(int optionIndex);

// The device the port COMn (n = index + 1) opens on this system.
std::string PortDevicePath(int optionIndex);

// "COM2 (/dev/ttyS1)": the port and the device it stands for.
std::string PortWithDevice(int optionIndex);

// Why the receiver cannot use the port, found by looking at its device after the receiver
// reported that it could not open it or that nothing answered there: "COM1 (/dev/pts/7) is in
// use by another program: tovarra (pid 4242); ..." or, when nothing else shows, that the
// device did not answer the handshake. Always a whole sentence with what to do.
std::string WhyPortFails(int optionIndex);

// A look at the port's device that never opens it (a running host keeps its port): the finding
// for a "device:" line ("present, in use by tovarra (pid 4242)", "no such device") and, when the
// receiver could not use the device as it is, the reason as WhyPortFails gives it.
struct DeviceLook {
    std::string finding;
    std::string problem;  // empty when nothing keeps the receiver from the device
};
DeviceLook LookAtPort(int optionIndex);

// The same account after the receiver could not use the port: the device is opened for a moment
// as the receiver opens it, so a holder the look alone cannot see is found. The finding says
// what stands in the way ("present, in use by tovarra (pid 4242)", "present, no answer to the
// handshake"); the problem is WhyPortFails' sentence, from the same look.
DeviceLook LookAfterFailure(int optionIndex);

// Records in the lasting map that COMn (n = index + 1) stands for `device` (a relative path is
// made absolute, so that it means the same from anywhere) and says so. 0, or kExitProblems with
// the reason printed (naming the registry file), naming `command`.
int MapPortToDevice(const std::string& command, int optionIndex, const std::string& device);

// For this run only, the port stands for `device` (made absolute): the port given by
// portOption, else the IRMan port the settings hold, else COM1. It is done through TOVARRA_COMn
// in this program's own environment, which the module reads when it opens the port (before the
// lasting map), so nothing is recorded. The port's name ("COM2") goes to *port; 0, or an exit
// status with the reason printed, naming `command`.
int UseDeviceForThisRun(const std::string& command, const std::string& portOption, const std::string& device,
                        std::string* port);

}  // namespace cli
