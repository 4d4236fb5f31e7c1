// COM port names, and the devices they stand for where the system itself has no such names
// (POSIX). There, "COMn" is looked up, first match wins:
//   1. the environment variable TOVARRA_COM<n> (one run, or a test);
//   2. the lasting map, the value "COMn" of the registry key HKEY_LOCAL_MACHINE\Software\Tovarra\Ports;
//   3. /dev/ttyS<n-1> (COM1 is /dev/ttyS0); COM0 has no default.
// On Windows "COMn" is the system's own name of the port and nothing is mapped.
#pragma once

#include <string>

namespace platform {

// The key of the lasting map below HKEY_LOCAL_MACHINE.
constexpr const char kSerialPortMapKey[] = "Software\\Tovarra\\Ports";

// "COMn" with n all digits (at most six): n; -1 for any other name ("com1", "COM1:", "COM").
long ComPortNumber(const char* name);

// The device "COMn" opens on this system (empty when it maps to nothing or is no COM name).
std::string SerialDevicePath(const char* name);

// Whether this system maps COM names to devices at all.
bool SerialPortsAreMapped();
// Whether the lasting map exists (its key is there, even empty).
bool SerialPortMapExists();
// Records the lasting mapping of "COMn" to `device`; an empty device removes it. 0 when done,
// else the registry's error (ERROR_INVALID_NAME for a name that is no COM name,
// ERROR_NOT_SUPPORTED where ports are not mapped).
long SetSerialDeviceMapping(const char* name, const std::string& device);

}  // namespace platform
