// The debugger channel on Windows.
#include "platform/debug_output.h"

#include <windows.h>

namespace platform {

void WriteDebugOutput(const char* text) {
    if (text != nullptr) OutputDebugStringA(text);
}

}  // namespace platform
