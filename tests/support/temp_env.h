// A temporary directory for one test, with the settings store (and trace file) pointed into it.
#pragma once

#include <optional>
#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Points TOVARRA_SETTINGS at a fresh file in its own temporary directory for its lifetime, and
// puts back what the variable held before.
class TempSettings {
public:
    TempSettings();
    ~TempSettings();
    const std::string& Path() const { return path_; }
    const TempDir& Dir() const { return dir_; }

private:
    TempDir dir_;
    std::string path_;
    std::optional<std::string> previous_;
};

// Writes a whole file (for fixtures made on the fly).
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
