// The module's data resources: the registration script (REGISTRY 101) and the type library
// description (TYPELIB 1).
#pragma once

#include <string>

#define RT_REGISTRY_NAME "REGISTRY"
#define RT_TYPELIB_NAME "TYPELIB"
#define IDR_TYPELIB 1

// False when the module has no such resource.
bool LoadModuleResource(const char* type, unsigned id, std::string* data);
