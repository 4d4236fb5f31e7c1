// Whether an output or input stream is a terminal (a console window on Windows), where colour
// and prompts make sense.
#pragma once

#include <cstdio>

namespace platform {

// False for a null stream, a file, a pipe or /dev/null.
bool IsTerminal(std::FILE* stream);

}  // namespace platform
