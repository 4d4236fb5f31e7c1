// File names (UTF-8) as std::filesystem paths and back. On Windows the library reads a narrow
// name in the ANSI code page and would lose or change characters outside it; these say the name
// is UTF-8, which it is on every system here.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

inline std::filesystem::path FsPath(const std::string& fileName) { return std::filesystem::u8path(fileName); }

inline std::string FsName(const std::filesystem::path& path) { return path.u8string(); }

}  // namespace platform
