#include "tests/support/temp_env.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/temporary_directory.h"

TempDir::TempDir() : m_dir(std::make_unique<platform::TemporaryDirectory>("tovarra-test-")) {
    if (m_dir->Path().empty()) throw std::runtime_error("cannot make a temporary directory");
    // Forward slashes work on both systems, and File() joins with one.
    m_path = m_dir->Path();
    for (char& c : m_path)
        if (c == '\\') c = '/';
}

TempDir::~TempDir() = default;

TempSettings::TempSettings() : m_path(m_dir.File("settings.ini")), m_env("TOVARRA_SETTINGS", m_path) {}

TempSettings::~TempSettings() = default;

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
