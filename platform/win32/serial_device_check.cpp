// A look at a COM port on Windows: without opening it, the system's list of device names tells
// whether the port exists; opened as the receiver opens it, the system's refusal says why it
// cannot be used (no such port, no permission, another program has it) and the line settings
// whether it is a serial line at all. Windows does not say who holds a port.
#include "platform/serial_device_check.h"

#include <windows.h>

#include "platform/serial_port_map.h"
#include "platform/win32/serial_port_open.h"

namespace platform {

SerialDeviceCheck CheckSerialDevice(const char* comName, bool mayOpen) {
    SerialDeviceCheck check;
    check.device = SerialDevicePath(comName);
    if (check.device.empty()) {
        check.state = SerialDeviceState::Unnamed;
        return check;
    }
    if (!mayOpen) {
        char target[1024];
        if (QueryDosDeviceA(check.device.c_str() + 4, target, sizeof target) == 0 &&
            GetLastError() == ERROR_FILE_NOT_FOUND)
            check.state = SerialDeviceState::Missing;
        return check;
    }
    // Opened, the refusal itself is the answer: a port the name list leaves out may still open
    // (under Wine, one that only the prefix's dosdevices folder maps).
    SerialOpenError error = SerialOpenError::None;
    const HANDLE h = OpenSerialDevice(check.device, &error);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return check;
    }
    switch (error) {
        case SerialOpenError::AccessDenied: check.state = SerialDeviceState::Denied; break;
        case SerialOpenError::Busy: check.state = SerialDeviceState::InUse; break;
        case SerialOpenError::NotSerial: check.state = SerialDeviceState::NotTerminal; break;
        // Any other refusal leaves the receiver without a device, as a missing one does.
        case SerialOpenError::None:
        case SerialOpenError::NotFound:
        case SerialOpenError::Other: check.state = SerialDeviceState::Missing; break;
    }
    return check;
}

}  // namespace platform
