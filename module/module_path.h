// The full path of the module's own library file.
#pragma once

#include <string>

// Empty when it cannot be found.
std::string ModulePath();
