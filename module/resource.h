// Identifiers of the module's resources: the registration script and the string table, which
// holds the drivers' texts. (The type library is where the system's registration looks for it,
// platform/resources.h.)
#pragma once

#include "drivers/driver_strings.h"

#define RT_REGISTRY_NAME "REGISTRY"
#define IDR_RECEIVER 101
