// Terminals on Windows: a stream is one when it is a character device that is a console
// (NUL and serial ports are character devices too, and _isatty says yes to them).
#include "platform/terminal.h"

#include <io.h>
#include <windows.h>

#include "platform/win32/wide_names.h"

namespace platform {

bool IsTerminal(std::FILE* stream) {
    if (stream == nullptr) return false;
    const int fd = _fileno(stream);
    if (fd < 0 || !_isatty(fd)) return false;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

bool WriteText(std::FILE* stream, const std::string& text) {
    if (stream == nullptr) return false;
    const std::wstring wide = IsTerminal(stream) ? WideName(text) : std::wstring();
    // Text that is not UTF-8 (or not for a console) goes as bytes.
    if (wide.empty()) return text.empty() || std::fputs(text.c_str(), stream) >= 0;
    std::fflush(stream);
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD written = 0;
    return WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
}

}  // namespace platform
