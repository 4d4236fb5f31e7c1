#include "tests/support/temp_env.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "tovarra-test-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

TempSettings::TempSettings() : path_(dir_.File("settings.ini")) {
    if (const char* old = getenv("TOVARRA_SETTINGS")) previous_ = std::string(old);
    setenv("TOVARRA_SETTINGS", path_.c_str(), 1);
}

TempSettings::~TempSettings() {
    if (previous_)
        setenv("TOVARRA_SETTINGS", previous_->c_str(), 1);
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
