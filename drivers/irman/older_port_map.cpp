// The one-time import of an older [Ports] section into the platform's COM-port map.
#include "drivers/irman/older_port_map.h"

#include <string>
#include <utility>
#include <vector>

#include "hostlibs/gorvik/gorvik.h"
#include "platform/serial_port_map.h"

namespace irman {

void ImportOlderPortMap() {
    if (!platform::SerialPortsAreMapped() || platform::SerialPortMapExists()) return;
    std::vector<std::pair<std::string, std::string>> entries;
    for (int n = 0; n <= 9; ++n) {
        const std::string name = "COM" + std::to_string(n);
        std::string device;
        if (GV_GetTStringA("Ports", name.c_str(), &device) && !device.empty()) entries.emplace_back(name, device);
    }
    // Nothing to bring over: no map is made, so a section written later is still imported.
    for (const auto& entry : entries) platform::SetSerialDeviceMapping(entry.first.c_str(), entry.second);
}

}  // namespace irman
