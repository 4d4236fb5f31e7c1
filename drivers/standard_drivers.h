// The driver list every receiver is built with, in identifier order.
#pragma once

#include <memory>
#include <vector>

#include "drivers/ir_driver.h"

using DriverList = std::vector<std::unique_ptr<IRDriver>>;

// Index 0 the null driver, then the hardware drivers.
DriverList MakeStandardDrivers();
