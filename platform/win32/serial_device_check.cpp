// A look at a COM port on Windows: the system's list of device names tells whether the port
// exists; opening it as the receiver does tells whether another program has it (Windows refuses
// a second opener) and whether it is a serial line. Windows does not say who holds a port.
#include "platform/serial_device_check.h"

#include <windows.h>

#include "platform/serial_port_map.h"

namespace platform {

SerialDeviceCheck CheckSerialDevice(const char* comName, bool mayOpen) {
    SerialDeviceCheck check;
    check.device = SerialDevicePath(comName);
    if (check.device.empty()) {
        check.state = SerialDeviceState::Unnamed;
        return check;
    }
    char target[1024];
    if (QueryDosDeviceA(check.device.c_str() + 4, target, sizeof target) == 0 &&
        GetLastError() == ERROR_FILE_NOT_FOUND) {
        check.state = SerialDeviceState::Missing;
        return check;
    }
    if (!mayOpen) return check;
    const HANDLE h = CreateFileA(check.device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
            case ERROR_BUSY: check.state = SerialDeviceState::InUse; break;
            case ERROR_PRIVILEGE_NOT_HELD: check.state = SerialDeviceState::Denied; break;
            default: check.state = SerialDeviceState::Missing; break;
        }
        return check;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) check.state = SerialDeviceState::NotTerminal;
    CloseHandle(h);
    return check;
}

}  // namespace platform
