// Points TOVARRA_REGISTRY at a fresh registry file in its own temporary directory for its
// lifetime, so registering and creating objects never touches the user's registry.
#pragma once

#include <stdlib.h>

#include <string>

#include "tests/support/temp_env.h"

class TempRegistry {
public:
    TempRegistry() : path_(dir_.File("registry.reg")) {
        const char* old = getenv("TOVARRA_REGISTRY");
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        setenv("TOVARRA_REGISTRY", path_.c_str(), 1);
    }
    ~TempRegistry() {
        if (hadOld_)
            setenv("TOVARRA_REGISTRY", old_.c_str(), 1);
        else
            unsetenv("TOVARRA_REGISTRY");
    }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const std::string& Path() const { return path_; }
    const TempDir& Dir() const { return dir_; }

private:
    TempDir dir_;
    std::string path_;
    bool hadOld_ = false;
    std::string old_;
};
