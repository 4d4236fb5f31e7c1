// Opening a COM port on Win32: CreateFile without sharing, then GetCommState, which fails on
// anything but a serial line (the null device, a file, a printer port).
#include "platform/win32/serial_port_open.h"

namespace platform {

SerialOpenError SerialOpenErrorOf(DWORD error, DWORD queryError) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_BAD_UNIT:
        case ERROR_NOT_READY: return SerialOpenError::NotFound;
        // A port whose security refuses this user only the rights asked for opens without them.
        case ERROR_ACCESS_DENIED:
            return queryError == ERROR_SUCCESS ? SerialOpenError::AccessDenied : SerialOpenError::Busy;
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY: return SerialOpenError::Busy;
        case ERROR_PRIVILEGE_NOT_HELD: return SerialOpenError::AccessDenied;
        default: return SerialOpenError::Other;
    }
}

namespace {

// The error of an opening of `path` that asks for no access rights.
DWORD QueryOpenError(const std::string& path) {
    const HANDLE h = CreateFileA(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(h);
    return ERROR_SUCCESS;
}

}  // namespace

HANDLE OpenSerialDevice(const std::string& path, SerialOpenError* error) {
    *error = SerialOpenError::None;
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD refused = GetLastError();
        *error = SerialOpenErrorOf(refused, refused == ERROR_ACCESS_DENIED ? QueryOpenError(path) : ERROR_SUCCESS);
        return INVALID_HANDLE_VALUE;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(file, &dcb)) {
        CloseHandle(file);
        *error = SerialOpenError::NotSerial;
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

}  // namespace platform
