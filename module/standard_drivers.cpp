// The standard driver list.
#include "module/standard_drivers.h"

#include "drivers/irman/irman_driver.h"
#include "drivers/lirc/lirc_driver.h"
#include "drivers/null_ir_driver.h"

namespace com_server {

// Builds new driver objects on each call, owned by the returned list; the order of the pushes is
// each driver's index, so append new ones.
drivers::DriverList MakeStandardDrivers() {
    drivers::DriverList drivers;
    // Before ::, the name drivers still means the namespace, despite the local list.
    drivers.push_back(std::make_unique<drivers::NullIRDriver>());
    drivers.push_back(std::make_unique<drivers::IRManDriver>());
    drivers.push_back(std::make_unique<drivers::LircDriver>());
    return drivers;
}

}  // namespace com_server
