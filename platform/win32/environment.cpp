// The environment on Windows: the C runtime's copy (what getenv reads) and the process's own
// block (what started programs inherit) are two, so both are set; both wide, so a value keeps
// every character. Reading takes the process's block.
#include "platform/environment.h"

#include <stdlib.h>
#include <windows.h>

#include <vector>

#include "platform/win32/wide_names.h"

namespace platform {

bool GetEnvironmentValue(const std::string& name, std::string* value) {
    const std::wstring wideName = WideName(name);
    if (wideName.empty()) return false;
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    SetLastError(NO_ERROR);
    DWORD length = GetEnvironmentVariableW(wideName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length >= buffer.size()) {
        buffer.resize(length);
        length = GetEnvironmentVariableW(wideName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    }
    // 0 is also the length of a set, empty variable.
    if (length == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        value->clear();
        return true;
    }
    return length < buffer.size() && Utf8Name(buffer.data(), length, value);
}

bool SetEnvironmentValue(const std::string& name, const std::string& value) {
    if (name.empty() || name.find('=') != std::string::npos) return false;
    const std::wstring wideName = WideName(name);
    const std::wstring wideValue = WideName(value);
    if (wideName.empty() || wideValue.empty() != value.empty()) return false;
    // An empty value takes the variable out of the C runtime's copy, which cannot hold an empty
    // one; the process's block keeps it, empty.
    if (_wputenv_s(wideName.c_str(), wideValue.c_str()) != 0) return false;
    return SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str()) != 0;
}

bool UnsetEnvironmentValue(const std::string& name) {
    if (name.empty() || name.find('=') != std::string::npos) return false;
    const std::wstring wideName = WideName(name);
    if (wideName.empty()) return false;
    // An empty value is how the C runtime's copy takes a variable out.
    if (_wputenv_s(wideName.c_str(), L"") != 0) return false;
    return SetEnvironmentVariableW(wideName.c_str(), nullptr) != 0 || GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

}  // namespace platform
