// Registration of the module's type library, as the system's type-library registration does.
#pragma once

#include <string>

#include "tovarra/wintypes.h"

// Loads the module's type library (resource TYPELIB 1 of the module at modulePath) and records
// it, its interfaces and the help directory (modulePath up to its last separator).
HRESULT RegisterModuleTypeLib(const std::string& modulePath);
HRESULT UnRegisterModuleTypeLib(const std::string& modulePath);
