// Temporary directories on POSIX: mkdtemp (mode 0700) below $TMPDIR, else /tmp.
#include "platform/temporary_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace platform {

// On success m_path holds the created directory; on failure it stays empty and m_error keeps
// errno.
TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string templ = (base / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the six X in place, so templ then holds the real name.
    if (mkdtemp(&templ[0]) != nullptr)
        m_path = templ;
    else
        m_error = errno;
}

TemporaryDirectory::~TemporaryDirectory() {
    if (m_path.empty()) return;
    std::error_code ec;
    // The error_code overload reports failures without throwing, which a destructor must not do.
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace platform
