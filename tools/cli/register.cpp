// `tovarra register` and `tovarra unregister`: the module's COM registration in the registry.
#include "tools/cli/command.h"
#include "tools/cli/console.h"
#include "tools/cli/error_text.h"
#include "tools/cli/key_file.h"
#include "tools/cli/module_path.h"
#include "tovarra/host.h"

namespace cli {

namespace {

int Registration(const Args& args, bool unregister) {
    const std::string command = unregister ? "unregister" : "register";
    if (!args.positional.empty()) return UsageError(command, "no arguments expected");
    const std::string module = ModulePath(args.Value("--module"));
    std::string error;
    if (!CanRead(module, &error)) {
        Error(command, module + ": " + error + " (give the module with --module PATH)");
        return kExitModule;
    }
    const HRESULT hr = tovarra::RegisterServer(module.c_str(), unregister);
    if (FAILED(hr)) {
        Error(command, module + ": " + (unregister ? "unregistering" : "registering") + " failed: " + HResultText(hr));
        return kExitModule;
    }
    Console out;
    if (unregister)
        out.Line("unregistered " + module + " from " + tovarra::RegistryLocation());
    else
        out.Line("registered " + module + " as \"Tovarra.Receiver\" in " + tovarra::RegistryLocation());
    return kExitOk;
}

}  // namespace

int RunRegister(const Args& args) { return Registration(args, false); }
int RunUnregister(const Args& args) { return Registration(args, true); }

}  // namespace cli
