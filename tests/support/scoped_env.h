// Sets (or unsets) one environment variable for a scope and restores the old state after it.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/environment.h"

class ScopedEnv {
public:
    // value null: the variable is unset for the scope.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        std::string old;
        if (platform::GetEnvironmentValue(name, &old)) m_old = old;
        if (value != nullptr)
            platform::SetEnvironmentValue(m_name, value);
        else
            platform::UnsetEnvironmentValue(m_name);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() {
        if (m_old)
            platform::SetEnvironmentValue(m_name, *m_old);
        else
            platform::UnsetEnvironmentValue(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};
