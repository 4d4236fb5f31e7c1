// What the tool itself keeps in the settings store, in a section of its own beside the module's.
#pragma once

#include <string>

namespace cli {

// The section of the settings file that belongs to the tool, and its key for the key file.
constexpr const char kToolSection[] = "tovarra";
constexpr const char kKeyFileKey[] = "Key File";

// The key file monitor and learn use when none is given: the one last used or set. False when
// none is remembered (or the settings cannot be read).
bool RememberedKeyFile(std::string* path);

// Remembers `path` (made absolute, so that it means the same from any folder) as the key file,
// into *saved when given. False with the reason in *error, naming the settings file.
bool RememberKeyFile(const std::string& path, std::string* error, std::string* saved = nullptr);

}  // namespace cli
