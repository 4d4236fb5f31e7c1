// The runtime's helpers, called in this one place.
#include "tools/cli/runtime_helpers.h"

#include <vector>

namespace cli {

// Wraps the runtime's C-style calls in std::string and bool results; the path query repeats with a
// larger buffer until the text fits.
std::string RegistryFilePath() {
    std::vector<char> buffer(256);
    for (;;) {
        const DWORD length = TovarraRegistryPath(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size()) return std::string(buffer.data(), length);
        // A result of 300 gives a buffer of 301, so the same length passes the test next time.
        buffer.resize(length + 1);
    }
}

HRESULT RegisterModule(const std::string& path, bool unregister) {
    return TovarraRegisterServer(path.c_str(), unregister ? TRUE : FALSE);
}

bool WaitForWindowMessage(HWND window, unsigned timeoutMs, MSG* msg) {
    return TovarraWaitMessage(msg, window, timeoutMs) != FALSE;
}

}  // namespace cli
