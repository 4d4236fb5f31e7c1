// The report of `tovarra check`.
#pragma once

#include <string>

#include "tools/cli/console.h"

namespace cli {

// Reports on `out` what the key file binds and what it does not; returns the exit status
// (0: the whole file was read and every entry binds a key; 1 otherwise, also when the file
// cannot be read, which is said on stderr).
int CheckKeyFile(const std::string& path, Console& out);

}  // namespace cli
