// Texts of the module's string table, read from the module's own instance.
#pragma once

#include <string>

namespace platform {

// Size of the buffer a resource string is read into, in characters.
constexpr unsigned kResourceStringChars = 1040;

// The string with this id from the module's string table; empty when there is none.
std::string LoadResourceString(unsigned id);

}  // namespace platform
