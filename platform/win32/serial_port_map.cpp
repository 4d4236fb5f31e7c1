// COM port names on Win32: "COMn" is the system's own name of the port, opened through the
// device namespace (which also reaches COM10 and above); nothing is mapped.
#include "platform/serial_port_map.h"

#include <windows.h>

#include <cstring>

namespace platform {

std::string SerialDevicePath(const char* name) {
    const long n = ComPortNumber(name);
    if (n < 0) return std::string();
    return "\\\\.\\COM" + std::to_string(n);
}

bool SerialPortsAreMapped() { return false; }

bool SerialPortMapExists() { return false; }

long SetSerialDeviceMapping(const char* name, const std::string&) {
    if (ComPortNumber(name) < 0) return ERROR_INVALID_NAME;
    return ERROR_NOT_SUPPORTED;
}

}  // namespace platform
