// Points TOVARRA_REGISTRY at a fresh registry file in its own temporary directory for its
// lifetime, so registering and creating objects never touches the user's registry.
#pragma once

#include <stdlib.h>

#include <string>

#include "tests/support/temp_env.h"

class TempRegistry {
public:
    TempRegistry() : m_path(m_dir.File("registry.reg")) {
        const char* old = getenv("TOVARRA_REGISTRY");
        m_hadOld = old != nullptr;
        if (m_hadOld) m_old = old;
        setenv("TOVARRA_REGISTRY", m_path.c_str(), 1);
    }
    ~TempRegistry() {
        if (m_hadOld)
            setenv("TOVARRA_REGISTRY", m_old.c_str(), 1);
        else
            unsetenv("TOVARRA_REGISTRY");
    }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const std::string& Path() const { return m_path; }
    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
    std::string m_path;
    bool m_hadOld = false;
    std::string m_old;
};
