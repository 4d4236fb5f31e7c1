// The module's resources: the texts of its string table and its data resources (the
// registration script, the type library), read from the module's own image.
#pragma once

#include <string>

namespace platform {

// Size of the buffer a resource string is read into, in characters.
constexpr unsigned kResourceStringChars = 1040;

// Where the system's type-library registration looks for a module's type library.
constexpr char kTypeLibraryResourceType[] = "TYPELIB";
constexpr unsigned kTypeLibraryResourceId = 1;

// The string with this id from the module's string table; empty when there is none.
std::string LoadResourceString(unsigned id);

// The data resource of this type and id (its bytes, up to a terminating NUL where it is text);
// false when the module has none.
bool LoadResourceData(const char* type, unsigned id, std::string* data);

}  // namespace platform
