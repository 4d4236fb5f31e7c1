/*
 * Gives a test its own temporary directory, a settings file in it and helpers for whole files.
 * TempDir owns the directory through its platform object and keeps a path with forward slashes.
 * TempSettings builds on it in member order: the directory, the path in it, then the variable that
 * names the path. Destruction runs backwards, so the variable is restored before the directory
 * goes.
 */
#include "tests/support/temp_env.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/file_path.h"
#include "platform/temporary_directory.h"

TempDir::TempDir() : m_dir(std::make_unique<platform::TemporaryDirectory>("tovarra-test-")) {
    if (m_dir->Path().empty()) throw std::runtime_error("cannot make a temporary directory");
    // Forward slashes work on both systems, and File() joins with one.
    m_path = m_dir->Path();
    for (char& c : m_path)
        if (c == '\\') c = '/';
}

// Defined here, where platform::TemporaryDirectory is a complete type; the header only declares
// it, and unique_ptr needs the whole type to delete it.
TempDir::~TempDir() = default;

TempSettings::TempSettings() : m_path(m_dir.File("settings.ini")), m_env("TOVARRA_SETTINGS", m_path) {}

TempSettings::~TempSettings() = default;

std::FILE* TemporaryFile() {
#ifdef _WIN32
    // In a folder of this program's own; "D" removes the file when it is closed.
    static TempDir dir;
    static std::atomic<unsigned> counter{0};
    return std::fopen(dir.File("file-" + std::to_string(counter++)).c_str(), "w+bD");
#else
    return std::tmpfile();
#endif
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(platform::FsPath(path), std::ios::binary | std::ios::trunc);
    out << content;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(platform::FsPath(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void CopyModule(const std::string& module, const std::string& copy) {
    namespace fs = std::filesystem;
    // Without an option copy_file throws when the target exists already.
    fs::copy_file(module, copy);
    const fs::path from = fs::absolute(module).parent_path();
    const fs::path to = fs::absolute(copy).parent_path();
    for (const auto& entry : fs::directory_iterator(from)) {
        const std::string name = entry.path().filename().string();
        // Takes a versioned name such as libx.so.1 but not libx.so, and leaves a name alone that
        // the target folder has already.
        if (name.rfind("lib", 0) == 0 && name.find(".so.") != std::string::npos && !fs::exists(to / name))
            fs::create_symlink(entry.path(), to / name);
    }
}
