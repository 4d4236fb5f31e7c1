// Where the running program's own file is, so that it can find what was installed beside it.
#pragma once

#include <string>

namespace platform {

// The full path of the program's executable file, symbolic links resolved; empty when the
// system does not say.
std::string ProgramPath();

}  // namespace platform
