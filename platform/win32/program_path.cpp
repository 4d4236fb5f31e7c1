// The program's own path on Windows: GetModuleFileNameW of the executable, then the file's final
// path (symbolic links and junctions resolved) from a handle on it; as a file name (UTF-8).
#include "platform/program_path.h"

#include <windows.h>

#include "platform/win32/wide_names.h"

namespace platform {
namespace {

// The path the system loaded the program from. MAX_PATH usually; a longer one (up to the
// system's 32767) needs a larger buffer, and a buffer that was too small comes back full.
std::wstring LoadedPath() {
    for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
        std::wstring buffer(size, L'\0');
        const DWORD n = GetModuleFileNameW(nullptr, &buffer[0], size);
        if (n == 0) return std::wstring();
        if (n < size) {
            buffer.resize(n);
            return buffer;
        }
    }
    return std::wstring();
}

// The final path of the file at `path` without the "\\?\" the system puts before it; empty
// when the system does not say.
std::wstring FinalPath(const std::wstring& path) {
    const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::wstring();
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, &buffer[0], static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (n >= buffer.size()) {  // too small: n is the size needed, its NUL included
        buffer.assign(n, L'\0');
        n = GetFinalPathNameByHandleW(h, &buffer[0], static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(h);
    if (n == 0 || n >= buffer.size()) return std::wstring();
    buffer.resize(n);
    if (buffer.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + buffer.substr(8);
    if (buffer.compare(0, 4, L"\\\\?\\") == 0) return buffer.substr(4);
    return buffer;
}

}  // namespace

std::string ProgramPath() {
    const std::wstring loaded = LoadedPath();
    if (loaded.empty()) return std::string();
    const std::wstring resolved = FinalPath(loaded);
    return Utf8Name(resolved.empty() ? loaded.c_str() : resolved.c_str());
}

}  // namespace platform
