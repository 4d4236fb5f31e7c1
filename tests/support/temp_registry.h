// A fresh, empty registry for one test, so registering and creating objects never touches the
// user's own. On POSIX: TOVARRA_REGISTRY pointed at a new file in a temporary directory. On
// Windows: HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT of this process stand for
// new empty keys of a scratch key (the registry calls of this process follow; the system's COM
// runtime does not), removed again at the end.
#pragma once

#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_env.h"
#include "tovarra/wintypes.h"

#ifdef _WIN32
class TempRegistry {
public:
    TempRegistry();
    ~TempRegistry();
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
    std::string m_scratch;  // below the user's real HKEY_CURRENT_USER
};
#else
class TempRegistry {
public:
    TempRegistry() : m_path(m_dir.File("registry.reg")), m_env("TOVARRA_REGISTRY", m_path) {}
    // A grouped update that an ASSERT left open would keep this file locked and take the writes
    // of every later test on this thread: it is ended here, its changes dropped (a nested one
    // ends once per begin; the bound only guards against a runtime that never says none is left).
    ~TempRegistry() {
        for (int open = 0; open < 64 && TovarraRegistryEndUpdate(FALSE) == ERROR_SUCCESS; ++open) {}
    }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const std::string& Path() const { return m_path; }
    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
    std::string m_path;
    ScopedEnv m_env;
};
#endif
