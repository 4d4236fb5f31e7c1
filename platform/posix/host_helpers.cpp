// The host helpers of tovarra/host.h on POSIX: the shared runtime's own services under their portable names.
#include "tovarra/host.h"

#include <vector>

namespace tovarra {

bool WaitMessage(MSG* msg, HWND hWnd, DWORD timeoutMs) { return TovarraWaitMessage(msg, hWnd, timeoutMs) != FALSE; }

HRESULT RegisterServer(const char* modulePath, bool unregister) {
    return TovarraRegisterServer(modulePath, unregister ? TRUE : FALSE);
}

void SetProgramName(const char* name) { TovarraSetProgramName(name); }

std::string RegistryLocation() {
    const DWORD length = TovarraRegistryPath(nullptr, 0);
    std::vector<char> buffer(length + 1, '\0');
    TovarraRegistryPath(buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::string(buffer.data());
}

namespace {
std::string Copied(DWORD (*get)(char*, DWORD)) {
    const DWORD length = get(nullptr, 0);
    std::vector<char> buffer(length + 1, '\0');
    get(buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::string(buffer.data());
}
}  // namespace

std::string RegistryDamage() { return Copied(&TovarraRegistryDamage); }

std::string LastLibraryLoadError() { return Copied(&TovarraLastLoadError); }

}  // namespace tovarra
