// `tovarra register` and `tovarra unregister`: the module's COM registration in the registry.
#include "platform/file_store.h"
#include "platform/file_trust.h"
#include "tools/cli/bindings.h"
#include "tools/cli/command.h"
#include "tools/cli/console.h"
#include "tools/cli/error_text.h"
#include "tools/cli/module_path.h"
#include "tools/cli/store_check.h"
#include "tovarra/host.h"

namespace cli {

namespace {

// "the file is damaged at line 4: REASON; mend that line or remove the file", or empty when the
// registry does not say where.
std::string DamageText() {
    const std::string damage = tovarra::RegistryDamage();
    if (damage.empty()) return std::string();
    return "the file is damaged at " + damage + "; mend that line or remove the file";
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
    if (!unregister && !args.Has("--allow-unsafe-module")) {
        // Every host that creates a receiver loads this file: one that others can change runs
        // their code in each of those hosts.
        const platform::ForeignChange change = platform::WhoElseCanChange(module);
        if (change.possible) {
            Error(command, module + " can be changed by other users (" + change.reason +
                               "): hosts would load whatever they put there; it was not registered (pass "
                               "--allow-unsafe-module to register it anyway)");
            return kExitProblems;
        }
    }
    const std::string registry = tovarra::RegistryLocation();
    if (unregister) {
        long before = ERROR_SUCCESS;
        if (ReadRegistration(&before) == RegistrationState::Absent) {
            // What was asked for holds already: nothing is changed, and that is no failure.
            Console out;
            out.Line("nothing to unregister: \"Tovarra.Receiver\" is not registered in " + registry);
            return kExitOk;
        }
    }
    const HRESULT hr = tovarra::RegisterServer(module.c_str(), unregister);
    const std::string notDone =
        (unregister ? "the registration was not removed from " : module + " was not registered in ") + registry;
    if (FAILED(hr) && IsRegistryFileError(hr)) {
        // A damaged file was reported by line already; otherwise the file or its folder tells.
        const long code = hr & 0xFFFF;
        std::string why = code == ERROR_REGISTRY_CORRUPT
                              ? DamageText()
                              : WhyNotWritten(registry, platform::files::kRegistryFileSizeLimit);
        if (why.empty()) why = SystemErrorText(code);
        Error(command, notDone + ": " + why);
        return kExitProblems;
    }
    if (FAILED(hr)) {
        Error(command, module + ": " + (unregister ? "unregistering" : "registering") + " failed: " + HResultText(hr));
        return kExitModule;
    }
    // The registry may refuse changes while the module still answers S_OK (an unregistration
    // passes over keys it could not remove): read back what the next program will find.
    long status = ERROR_SUCCESS;
    const RegistrationState found = ReadRegistration(&status);
    if (found == RegistrationState::Unreadable) {
        std::string why = WhyNotReadable(registry, platform::files::kRegistryFileSizeLimit);
        if (why.empty()) why = SystemErrorText(status);
        Error(command, notDone + ": " + why);
        return kExitProblems;
    }
    if (found != (unregister ? RegistrationState::Absent : RegistrationState::Present)) {
        const std::string why = WhyNotWritten(registry, platform::files::kRegistryFileSizeLimit);
        Error(command, notDone + ": " + (why.empty() ? "it could not be written" : why));
        return kExitProblems;
    }
    Console out;
    if (unregister)
        out.Line("unregistered " + module + " from " + registry);
    else
        out.Line("registered " + module + " as \"Tovarra.Receiver\" in " + registry);
    return kExitOk;
}

}  // namespace

int RunRegister(const Args& args) { return Registration(args, false); }
int RunUnregister(const Args& args) { return Registration(args, true); }

}  // namespace cli
