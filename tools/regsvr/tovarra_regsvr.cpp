// tovarra-regsvr: registers or unregisters an in-process server in the manner of regsvr32.
//   tovarra-regsvr [/u] [/s] MODULE
#include <cstdio>
#include <cstring>

#include "tovarra/host.h"

namespace {

// Turns the arguments into one module path and two flags, makes a single tovarra::RegisterServer
// call and maps its HRESULT to the exit code: 0 for success or help, 1 for a failed call, 2 for
// bad usage. Options may stand before or after the module, and /s doesn't hide a failure.
int Usage() {
    std::fprintf(stderr,
                 "usage: tovarra-regsvr [/u] [/s] MODULE\n"
                 "  registers MODULE (calls its DllRegisterServer) in the registry file\n"
                 "  /u  unregisters it instead (DllUnregisterServer)\n"
                 "  /s  prints nothing on success\n");
    return 2;
}

// letter is given in lower case: 'u' matches /u, -u, /U and -U, but not /un.
bool IsOption(const char* arg, char letter) {
    return (arg[0] == '/' || arg[0] == '-') && (arg[1] == letter || arg[1] == letter - 'a' + 'A') && arg[2] == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false, silent = false;
    const char* module = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (IsOption(argv[i], 'u')) {
            unregister = true;
        } else if (IsOption(argv[i], 's')) {
            silent = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 || IsOption(argv[i], '?')) {
            Usage();
            return 0;
        } else if (module == nullptr && argv[i][0] != '\0' &&
                   (argv[i][0] != '/' || std::strchr(argv[i] + 1, '/') != nullptr)) {
            // An absolute path starts with '/' too, so a second slash tells it from an option:
            // /lib/a.so is taken, /x and /a.so are refused.
            module = argv[i];
        } else {
            return Usage();
        }
    }
    if (module == nullptr) return Usage();
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    const HRESULT hr = tovarra::RegisterServer(module, unregister);
    const std::string registry = tovarra::RegistryLocation();
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s in %s failed with 0x%08X (registry file %s).\n", entry, module,
                     static_cast<unsigned>(hr), registry.c_str());
        return 1;
    }
    if (!silent) std::printf("%s in %s succeeded (registry file %s).\n", entry, module, registry.c_str());
    return 0;
}
