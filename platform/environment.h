// Changing the program's own environment, for what it reads later (getenv) and for the
// programs it starts.
#pragma once

#include <string>

namespace platform {

// Sets the variable `name` to `value`, replacing any earlier value. False when the name is
// empty or holds '=', or the system refused.
bool SetEnvironmentValue(const std::string& name, const std::string& value);

// Takes the variable `name` out of the environment; true when it is gone (or was never there).
bool UnsetEnvironmentValue(const std::string& name);

}  // namespace platform
