// The program's own environment: reading a variable whole, and changing one for what the program
// reads later and for the programs it starts. Names and values are UTF-8 on every system (on
// Windows the environment is read and written wide), so a value that names a file keeps every
// character.
#pragma once

#include <string>

namespace platform {

// The value of the variable `name`; false when it is not set.
bool GetEnvironmentValue(const std::string& name, std::string* value);

// Sets the variable `name` to `value`, replacing any earlier value. False when the name is
// empty or holds '=', or the system refused.
bool SetEnvironmentValue(const std::string& name, const std::string& value);

// Takes the variable `name` out of the environment; true when it is gone (or was never there).
bool UnsetEnvironmentValue(const std::string& name);

}  // namespace platform
