// Opening a COM port on Win32 as the receiver opens it, and what a refused opening means: the
// serial port and the look at a port's device both go through it, so they agree on the reason.
#pragma once

#include <windows.h>

#include <string>

#include "platform/serial_port.h"

namespace platform {

// What CreateFile's error `error` on a COM port means. Windows refuses an opener of a port that
// another program holds with ERROR_ACCESS_DENIED, the same error as a port this user may not
// open for reading and writing. `queryError` tells the two apart: the error of a second opening
// that asks for no access rights (ERROR_SUCCESS when it opened). The rights are not what refuses
// that one, while a port held by another program refuses any opener.
SerialOpenError SerialOpenErrorOf(DWORD error, DWORD queryError);

// Opens `path` ("\\.\COM1") for exclusive, overlapped reading and writing and checks that it is
// a serial line (it has line settings). The open handle, or INVALID_HANDLE_VALUE with *error set.
HANDLE OpenSerialDevice(const std::string& path, SerialOpenError* error);

}  // namespace platform
