// `tovarra register` and `tovarra unregister`: the module's COM registration in the registry.
#include <stdlib.h>

#include "tools/cli/command.h"
#include "tools/cli/console.h"
#include "tools/cli/error_text.h"
#include "tools/cli/key_file.h"
#include "tools/cli/module_path.h"

namespace cli {

namespace {

// Where the registry stand-in lives, as the runtime chooses it (for the message only).
std::string RegistryLocation() {
    const char* env = getenv("TOVARRA_REGISTRY");
    if (env != nullptr && *env != '\0') return env;
    const char* data = getenv("XDG_DATA_HOME");
    if (data != nullptr && *data != '\0') return std::string(data) + "/tovarra/registry.reg";
    const char* home = getenv("HOME");
    return std::string(home != nullptr ? home : "~") + "/.local/share/tovarra/registry.reg";
}

int Registration(const Args& args, bool unregister) {
    const std::string command = unregister ? "unregister" : "register";
    if (!args.positional.empty()) return UsageError(command, "no arguments expected");
    const std::string module = ModulePath(args.Value("--module"));
    std::string error;
    if (!CanRead(module, &error)) {
        Error(command, module + ": " + error + " (give the module with --module PATH)");
        return kExitModule;
    }
    const HRESULT hr = TovarraRegisterServer(module.c_str(), unregister ? TRUE : FALSE);
    if (FAILED(hr)) {
        Error(command, module + ": " + (unregister ? "unregistering" : "registering") + " failed: " + HResultText(hr));
        return kExitModule;
    }
    Console out;
    if (unregister)
        out.Line("unregistered " + module + " from " + RegistryLocation());
    else
        out.Line("registered " + module + " as \"Tovarra.Receiver\" in " + RegistryLocation());
    return kExitOk;
}

}  // namespace

int RunRegister(const Args& args) { return Registration(args, false); }
int RunUnregister(const Args& args) { return Registration(args, true); }

}  // namespace cli
