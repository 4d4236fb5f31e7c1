// The driver list every receiver the module creates is built with, in identifier order.
#pragma once

#include "drivers/ir_driver.h"

// Index 0 the null driver, then the IRMan driver, then the LIRC client driver.
DriverList MakeStandardDrivers();
