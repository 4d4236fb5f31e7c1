// The module's own image: the library (or program) file this code is part of.
#pragma once

#include <string>

namespace platform {

// Its full path as a file name, symbolic links resolved; empty when it cannot be found.
std::string ModuleFilePath();

}  // namespace platform
