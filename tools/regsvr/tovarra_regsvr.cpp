// tovarra-regsvr: registers or unregisters an in-process server in the manner of regsvr32.
//   tovarra-regsvr [/u] [/s] MODULE
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/common/version.h"
#include "tovarra/host.h"

namespace {

// Reads the command line, asks tovarra::RegisterServer to register or unregister one module, and
// reports the result with the place of the registry file. The whole command line is read before
// the module is touched, so an option may also follow the module name, and a bad argument ends the
// run with status 2 before anything is registered. A failing HRESULT gives status 1.
const char kProgram[] = "tovarra-regsvr";

void PrintUsage(FILE* out) {
    std::fprintf(out,
                 "usage: %s [/u] [/s] MODULE\n"
                 "  registers MODULE (calls its DllRegisterServer) in the registry file\n"
                 "  /u  unregisters it instead (DllUnregisterServer)\n"
                 "  /s  prints nothing on success\n"
                 "  -u and -s do the same; -- ends the options, for a MODULE that begins with '-'\n"
                 "  -h, --help, /?  show this help\n"
                 "  --version       show the version\n"
                 "Exit status: 0 done, 1 the module refused or could not be loaded (see the message),\n"
                 "2 bad command line.\n",
                 kProgram);
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, message.c_str(), kProgram);
    return 2;
}

// The letter must be given in lower case; 'u' - 'a' + 'A' gives 'U', so both cases match. arg[2]
// is read only once arg[1] has matched, which keeps the test inside short strings.
bool IsOption(const char* arg, char letter) {
    return (arg[0] == '/' || arg[0] == '-') && (arg[1] == letter || arg[1] == letter - 'a' + 'A') && arg[2] == '\0';
}

// "-x" and "/x" are options, as regsvr32 has them; "/module.so" and "/path/to/module.so" are
// modules.
bool LooksLikeOption(const char* arg, bool optionsEnded) {
    if (optionsEnded) return false;
    // A lone "-" is not an option and so counts as a module name.
    if (arg[0] == '-') return arg[1] != '\0';
    // Exactly one character may follow the slash: "/x" is an option, "/xy" a path. A module really
    // called "/x" has to come after "--".
    return arg[0] == '/' && arg[1] != '\0' && arg[2] == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    tovarra::SetProgramName(kProgram);
    bool unregister = false, silent = false, optionsEnded = false;
    const char* module = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsEnded && std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (!optionsEnded && IsOption(arg, 'u')) {
            unregister = true;
        } else if (!optionsEnded && IsOption(arg, 's')) {
            silent = true;
        } else if (!optionsEnded && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 ||
                                     std::strcmp(arg, "/?") == 0 || std::strcmp(arg, "-?") == 0)) {
            // Parsing ends here, so arguments after the help option are not checked.
            PrintUsage(stdout);
            return 0;
        } else if (!optionsEnded && std::strcmp(arg, "--version") == 0) {
            std::printf("%s %s\n", kProgram, TOVARRA_VERSION);
            // Must come after the known options, since they look like options too and would be
            // refused here.
            return 0;
        } else if (LooksLikeOption(arg, optionsEnded)) {
            return UsageError(std::string("unknown option '") + arg + "'");
        } else if (arg[0] == '\0') {
            return UsageError("the module name is empty");
        } else if (module != nullptr) {
            return UsageError(std::string("one module at a time ('") + module + "', then '" + arg + "')");
        } else {
            module = arg;
        }
    }
    if (module == nullptr) {
        std::fprintf(stderr, "%s: no module given\n", kProgram);
        PrintUsage(stderr);
        return 2;
    }
    // Serves only the messages; the flag passed to RegisterServer decides what is done.
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    const HRESULT hr = tovarra::RegisterServer(module, unregister);
    const std::string registry = tovarra::RegistryLocation();
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s: %s in %s failed with 0x%08X (registry file %s).\n", kProgram, entry, module,
                     static_cast<unsigned>(hr), registry.c_str());
        return 1;
    }
    if (!silent) std::printf("%s in %s succeeded (registry file %s).\n", entry, module, registry.c_str());
    return 0;
}
