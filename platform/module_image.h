// The module's own image: the library (or program) file this code is part of.
#pragma once

#include <string>

namespace platform {

// Its full path as a file name, symbolic links resolved; empty when it cannot be found.
std::string ModuleFilePath();

// The path a registration records as the server of the module at modulePath (a file name): its
// short (8.3) form when the system has one for it, whose names are plain characters whatever
// the folders are called, else modulePath itself. POSIX has no short names.
std::string ModuleRegistrationPath(const std::string& modulePath);

}  // namespace platform
