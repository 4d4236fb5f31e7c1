// The standard driver list.
#include "drivers/standard_drivers.h"

#include "drivers/null_ir_driver.h"

// Builds a new list on each call; the caller owns its one driver.
DriverList MakeStandardDrivers() {
    DriverList drivers;
    drivers.push_back(std::make_unique<NullIRDriver>());
    return drivers;
}
