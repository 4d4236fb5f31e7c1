// Registration of the module's type library, as the system's type-library registration does it:
// the library is the module's TYPELIB 1 resource (platform/resources.h).
#pragma once

#include <string>
#include <vector>

#include "platform/registry_update.h"
#include "tovarra/wintypes.h"

namespace platform {

// Records the type library, its interfaces and the help directory (modulePath up to its last
// separator) for the module at modulePath. On failure *error, when given, says why.
HRESULT RegisterModuleTypeLib(const std::string& modulePath, std::string* error = nullptr);
HRESULT UnRegisterModuleTypeLib(const std::string& modulePath, std::string* error = nullptr);

// The keys below HKEY_CLASSES_ROOT that registering the library changes (its own, its
// interfaces', and the TypeLib and Interface containers), for an update that must be able to put
// them back. The library is loaded to find them, as registration loads it: a library that does
// not load fails here, before anything is written, and *error, when given, says why.
HRESULT ModuleTypeLibKeys(const std::string& modulePath, std::vector<ChangedKey>* keys, std::string* error = nullptr);

}  // namespace platform
