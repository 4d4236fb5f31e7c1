// The environment on Windows: the C runtime's copy (what getenv reads) and the process's own
// block (what started programs inherit) are two, so both are set.
#include "platform/environment.h"

#include <stdlib.h>
#include <windows.h>

namespace platform {

bool SetEnvironmentValue(const std::string& name, const std::string& value) {
    if (name.empty() || name.find('=') != std::string::npos) return false;
    // An empty value takes the variable out of the C runtime's copy, which cannot hold an empty
    // one; the process's block keeps it, empty.
    if (_putenv_s(name.c_str(), value.c_str()) != 0) return false;
    return SetEnvironmentVariableA(name.c_str(), value.c_str()) != 0;
}

bool UnsetEnvironmentValue(const std::string& name) {
    if (name.empty() || name.find('=') != std::string::npos) return false;
    // An empty value is how the C runtime's copy takes a variable out.
    if (_putenv_s(name.c_str(), "") != 0) return false;
    return SetEnvironmentVariableA(name.c_str(), nullptr) != 0 || GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

}  // namespace platform
