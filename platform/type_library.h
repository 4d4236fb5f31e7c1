// Registration of the module's type library, as the system's type-library registration does it:
// the library is the module's TYPELIB 1 resource (platform/resources.h).
#pragma once

#include <string>

#include "tovarra/wintypes.h"

namespace platform {

// Records the type library, its interfaces and the help directory (modulePath up to its last
// separator) for the module at modulePath. On failure *error, when given, says why.
HRESULT RegisterModuleTypeLib(const std::string& modulePath, std::string* error = nullptr);
HRESULT UnRegisterModuleTypeLib(const std::string& modulePath, std::string* error = nullptr);

}  // namespace platform
