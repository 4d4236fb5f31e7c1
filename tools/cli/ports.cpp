// Port names and devices, through the platform's COM-port map.
#include "tools/cli/ports.h"

#include <cctype>

#include "platform/path_access.h"
#include "platform/serial_port_map.h"

namespace cli {

int ParsePort(const std::string& text) {
    std::string t = text;
    if (!t.empty() && t.back() == ':') t.pop_back();
    if (t.size() == 4 && std::toupper(static_cast<unsigned char>(t[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(t[1])) == 'O' && std::toupper(static_cast<unsigned char>(t[2])) == 'M')
        t = t.substr(3);
    if (t.size() == 1 && t[0] >= '1' && t[0] <= '4') return t[0] - '1';
    return -1;
}

std::string PortDevicePath(int optionIndex) {
    return platform::SerialDevicePath(("COM" + std::to_string(optionIndex + 1)).c_str());
}

std::string PortDescription(int optionIndex) {
    const std::string path = PortDevicePath(optionIndex);
    std::string hint;
    switch (platform::CheckAccess(path, platform::Access::ReadWrite)) {
        case platform::AccessResult::Missing: hint = ": no such device"; break;
        case platform::AccessResult::Denied: hint = ": no permission to open it"; break;
        case platform::AccessResult::Granted: break;
    }
    return "COM" + std::to_string(optionIndex + 1) + " (" + path + hint + ")";
}

}  // namespace cli
