// Terminals on Windows: a stream is one when it is a character device that is a console
// (NUL and serial ports are character devices too, and _isatty says yes to them).
#include "platform/terminal.h"

#include <io.h>
#include <windows.h>

namespace platform {

bool IsTerminal(std::FILE* stream) {
    if (stream == nullptr) return false;
    const int fd = _fileno(stream);
    if (fd < 0 || !_isatty(fd)) return false;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

}  // namespace platform
