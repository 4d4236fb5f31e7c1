// The driver list every receiver the module creates is built with, in identifier order.
#pragma once

#include "drivers/ir_driver.h"

namespace com_server {

// Index 0 the null driver, then the IRMan driver, then the LIRC client driver.
drivers::DriverList MakeStandardDrivers();

}  // namespace com_server
