// The module's image on Win32: the image holding one of its own functions (its allocation base),
// and the path the system loaded it from, read wide and kept as a file name (UTF-8); and the
// short form of that path that a registration records.
#include "platform/module_image.h"

#include <windows.h>

#include <vector>

#include "platform/win32/wide_names.h"

namespace platform {

std::string ModuleFilePath() {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<LPCVOID>(&ModuleFilePath), &info, sizeof info) == 0 ||
        info.AllocationBase == nullptr)
        return std::string();
    const auto module = static_cast<HMODULE>(info.AllocationBase);
    // A path that does not fit is cut short to the buffer's whole size: the buffer grows until
    // the whole path fits, up to the longest path the system has (32767 characters).
    for (DWORD size = MAX_PATH; size <= 65536; size *= 2) {
        std::vector<wchar_t> buffer(size, L'\0');
        const DWORD length = GetModuleFileNameW(module, buffer.data(), size);
        if (length == 0) return std::string();
        std::string path;
        if (length < size) return Utf8Name(buffer.data(), length, &path) ? path : std::string();
    }
    return std::string();
}

std::string ModuleRegistrationPath(const std::string& modulePath) {
    // A volume may keep no short names (creating them can be switched off): then the system
    // gives the long path back, which is what is recorded then.
    const std::wstring shortPath = ShortPathName(WideName(modulePath));
    std::string path;
    return !shortPath.empty() && Utf8Name(shortPath.data(), shortPath.size(), &path) ? path : modulePath;
}

}  // namespace platform
