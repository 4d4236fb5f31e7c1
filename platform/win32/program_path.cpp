// The program's own path on Windows: GetModuleFileNameA of the executable, then the file's final
// path (symbolic links and junctions resolved) from a handle on it.
#include "platform/program_path.h"

#include <windows.h>

namespace platform {
namespace {

// The path the system loaded the program from. MAX_PATH usually; a longer one (up to the
// system's 32767) needs a larger buffer, and a buffer that was too small comes back full.
std::string LoadedPath() {
    for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
        std::string buffer(size, '\0');
        const DWORD n = GetModuleFileNameA(nullptr, &buffer[0], size);
        if (n == 0) return std::string();
        if (n < size) {
            buffer.resize(n);
            return buffer;
        }
    }
    return std::string();
}

// The final path of the file at `path` without the "\\?\" the system puts before it; empty
// when the system does not say.
std::string FinalPath(const std::string& path) {
    const HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string buffer(MAX_PATH, '\0');
    DWORD n = GetFinalPathNameByHandleA(h, &buffer[0], static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (n >= buffer.size()) {  // too small: n is the size needed, its NUL included
        buffer.assign(n, '\0');
        n = GetFinalPathNameByHandleA(h, &buffer[0], static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(h);
    if (n == 0 || n >= buffer.size()) return std::string();
    buffer.resize(n);
    if (buffer.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\\\" + buffer.substr(8);
    if (buffer.compare(0, 4, "\\\\?\\") == 0) return buffer.substr(4);
    return buffer;
}

}  // namespace

std::string ProgramPath() {
    const std::string loaded = LoadedPath();
    if (loaded.empty()) return loaded;
    const std::string resolved = FinalPath(loaded);
    return resolved.empty() ? loaded : resolved;
}

}  // namespace platform
