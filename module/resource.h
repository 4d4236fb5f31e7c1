// Identifiers of the module's resources: the registration script, the type library, and the
// string table, which holds the drivers' texts.
#pragma once

#include "drivers/driver_strings.h"

#define IDR_RECEIVER 101
