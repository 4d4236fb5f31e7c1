// Text for a debugger attached to the program (OutputDebugStringA on Windows); nothing where the
// system has no such channel.
#pragma once

namespace platform {

void WriteDebugOutput(const char* text);

}  // namespace platform
