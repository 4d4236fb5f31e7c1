// Terminals on POSIX: isatty on the stream's descriptor.
#include "platform/terminal.h"

#include <unistd.h>

namespace platform {

bool IsTerminal(std::FILE* stream) { return stream != nullptr && isatty(fileno(stream)) == 1; }

// UTF-8 is what terminals here show.
bool WriteText(std::FILE* stream, const std::string& text) {
    return stream != nullptr && (text.empty() || std::fputs(text.c_str(), stream) >= 0);
}

}  // namespace platform
