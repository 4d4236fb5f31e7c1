// The environment on POSIX: setenv.
#include "platform/environment.h"

#include <stdlib.h>

namespace platform {

bool GetEnvironmentValue(const std::string& name, std::string* value) {
    const char* set = getenv(name.c_str());
    if (set == nullptr) return false;
    *value = set;
    return true;
}

// Changes the process environment through setenv and unsetenv, turning away a name that is empty
// or holds '=' before either is called.
bool SetEnvironmentValue(const std::string& name, const std::string& value) {
    if (name.empty() || name.find('=') != std::string::npos) return false;
    return setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool UnsetEnvironmentValue(const std::string& name) {
    if (name.empty() || name.find('=') != std::string::npos) return false;
    return unsetenv(name.c_str()) == 0;
}

}  // namespace platform
