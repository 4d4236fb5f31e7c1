// Access checks on Windows: the file's attributes say whether it is there, and an open in the
// wanted access (closed at once) whether the user may have it. A device (a COM port) has no
// attributes: opening it says both. Free space is the system's count of bytes the user may
// still use there (quotas included).
#include "platform/path_access.h"

#include <windows.h>

#include <cctype>

#include "platform/win32/wide_names.h"

namespace platform {
namespace {

bool StartsWithNoCase(const std::string& text, const char* start) {
    for (size_t i = 0; start[i] != '\0'; ++i)
        if (i >= text.size() || std::toupper(static_cast<unsigned char>(text[i])) != start[i]) return false;
    return true;
}

// "COMn" (digits, an optional colon), as a program names a port.
bool IsBareComName(const std::string& path) {
    if (!StartsWithNoCase(path, "COM")) return false;
    size_t end = path.size();
    if (end > 3 && path[end - 1] == ':') --end;
    if (end == 3) return false;
    for (size_t i = 3; i < end; ++i)
        if (!std::isdigit(static_cast<unsigned char>(path[i]))) return false;
    return true;
}

AccessResult CheckDevice(const std::string& path, DWORD access) {
    const bool serial = StartsWithNoCase(path, "\\\\.\\COM");
    // A serial port is opened without sharing, or not at all.
    const HANDLE h = CreateFileW(WideName(path).c_str(), access, serial ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return AccessResult::Granted;
    }
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return AccessResult::Missing;
        // Also what a serial port that another program holds open answers on Windows (a port is
        // opened by one program at a time), which cannot be told from a refusal here.
        case ERROR_ACCESS_DENIED: return AccessResult::Denied;
        default: return AccessResult::Granted;  // there, but busy or failing: the open will say
    }
}

}  // namespace

AccessResult CheckAccess(const std::string& path, Access wanted) {
    const DWORD access = wanted == Access::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    if (IsBareComName(path)) {
        std::string name = path;
        if (name.back() == ':') name.pop_back();
        return CheckDevice("\\\\.\\" + name, access);
    }
    if (StartsWithNoCase(path, "\\\\.\\")) return CheckDevice(path, access);

    const std::wstring wide = WideName(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return AccessResult::Missing;
    // A directory opens only with backup semantics; sharing everything keeps a file another
    // program has open from looking forbidden.
    const DWORD flags = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FILE_FLAG_BACKUP_SEMANTICS : 0;
    const HANDLE h = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return AccessResult::Granted;
    }
    switch (GetLastError()) {
        case ERROR_ACCESS_DENIED: return AccessResult::Denied;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return AccessResult::Missing;  // gone since its attributes were read
        default: return AccessResult::Granted;                    // there, but busy: the open will say
    }
}

bool FreeSpaceOf(const std::string& folder, unsigned long long* bytes) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(WideName(folder).c_str(), &available, nullptr, nullptr)) return false;
    *bytes = available.QuadPart;
    return true;
}

}  // namespace platform
