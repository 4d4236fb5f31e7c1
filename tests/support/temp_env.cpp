#include "tests/support/temp_env.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "tovarra-test-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

TempSettings::TempSettings() : m_path(m_dir.File("settings.ini")) {
    if (const char* old = getenv("TOVARRA_SETTINGS")) m_previous = std::string(old);
    setenv("TOVARRA_SETTINGS", m_path.c_str(), 1);
}

TempSettings::~TempSettings() {
    if (m_previous)
        setenv("TOVARRA_SETTINGS", m_previous->c_str(), 1);
    else
        unsetenv("TOVARRA_SETTINGS");
}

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
