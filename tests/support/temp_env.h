// A temporary directory for one test, with the settings store (and trace file) pointed into it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/scoped_env.h"

namespace platform {
class TemporaryDirectory;
}

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::unique_ptr<platform::TemporaryDirectory> m_dir;  // removes it with everything in it
    std::string m_path;
};

// Points TOVARRA_SETTINGS at a fresh file in its own temporary directory for its lifetime, and
// puts back what the variable held before.
class TempSettings {
public:
    TempSettings();
    ~TempSettings();
    const std::string& Path() const { return m_path; }
    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
    std::string m_path;
    ScopedEnv m_env;
};

// A new, empty file open for reading and writing, gone once closed. (Not std::tmpfile: the
// Windows C runtime makes those in the drive's root under names that test programs running at
// once share.) Null when it cannot be made.
std::FILE* TemporaryFile();

// Writes a whole file (for fixtures made on the fly); names are UTF-8, as file names are here.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

// Copies the module library to COPY with the shared libraries it loads (the versioned ones of its
// folder) linked beside it, where it finds them relative to itself, as when installed.
void CopyModule(const std::string& module, const std::string& copy);
