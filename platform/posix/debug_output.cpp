// POSIX has no debugger channel: trace lines go to their file or standard error only.
#include "platform/debug_output.h"

namespace platform {

void WriteDebugOutput(const char*) {}

}  // namespace platform
