// COM port names on POSIX: the environment, then the lasting map in the registry, then the
// conventional first serial ports.
#include "platform/serial_port_map.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tovarra/wintypes.h"

namespace platform {
namespace {

// The text of the value `name` of the map; false when there is none (or no map).
bool ReadMapping(const std::string& name, std::string* device) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialPortMapKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    // This first query passes no buffer, so it only reports the type and the byte count that size
    // the buffer for the second one.
    LSTATUS status = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
    std::vector<char> data;
    if (status == ERROR_SUCCESS && type == REG_SZ) {
        // One zero byte beyond the reported size, since a registry string may be stored without
        // its terminator and data.data() is read below as a C string.
        data.assign(size + 1, '\0');
        status = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size);
    }
    RegCloseKey(key);
    // Catches a failure of either query, and a value that changed type or outgrew the buffer
    // between them.
    if (status != ERROR_SUCCESS || type != REG_SZ) return false;
    *device = data.data();
    return true;
}

}  // namespace

// Tries the sources in order and takes the first non-empty answer: COM3 looks at the variable
// TOVARRA_COM3, then at the registry value COM3, and ends at /dev/ttyS2. The result is empty when
// ComPortNumber gives a negative number.
std::string SerialDevicePath(const char* name) {
    const long n = ComPortNumber(name);
    if (n < 0) return std::string();
    const std::string com = "COM" + std::to_string(n);
    const std::string variable = "TOVARRA_" + com;
    if (const char* value = std::getenv(variable.c_str()); value != nullptr && value[0] != '\0') return value;
    std::string mapped;
    if (ReadMapping(com, &mapped) && !mapped.empty()) return mapped;
    // COM0 can only be mapped explicitly, as the rule below would turn it into /dev/ttyS-1.
    if (n == 0) return std::string();
    return "/dev/ttyS" + std::to_string(n - 1);
}

bool SerialPortsAreMapped() { return true; }

bool SerialPortMapExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialPortMapKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// An empty device removes the mapping. The result is a Win32 error code, with ERROR_SUCCESS for
// done.
long SetSerialDeviceMapping(const char* name, const std::string& device) {
    const long n = ComPortNumber(name);
    if (n < 0) return ERROR_INVALID_NAME;
    const std::string com = "COM" + std::to_string(n);
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSerialPortMapKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    if (device.empty()) {
        status = RegDeleteValueA(key, com.c_str());
        // Removing a mapping that is not there counts as done, so the call can be repeated.
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    } else {
        status = RegSetValueExA(key, com.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(device.c_str()),
                                static_cast<DWORD>(device.size() + 1));
    }
    RegCloseKey(key);
    return status;
}

}  // namespace platform
