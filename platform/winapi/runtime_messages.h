// The runtime's own messages on stderr, each line begun with the name of the program it runs in.
#pragma once

#include <string>

namespace platform {

// Writes "NAME: text" and a newline to stderr as one write; NAME is "tovarra" unless the program
// named itself with TovarraSetProgramName.
void RuntimeMessage(const std::string& text);

}  // namespace platform
