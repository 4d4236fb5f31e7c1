// `tovarra keyfile [FILE]`: the key file monitor and learn use when none is given.
#include "platform/file_store.h"
#include "tools/cli/atomic_file.h"
#include "tools/cli/bindings.h"
#include "tools/cli/command.h"
#include "tools/cli/console.h"
#include "tools/cli/tool_settings.h"

namespace cli {

namespace {

bool Missing(const std::string& path) {
    platform::files::RegularFile file;
    return file.Open(path) == platform::files::ReadStatus::Missing;
}

}  // namespace

int RunKeyfile(const Args& args) {
    if (args.positional.size() > 1) return UsageError("keyfile", "only one key file at a time");
    Console out;
    if (args.positional.empty()) {
        std::string path;
        if (!RememberedKeyFile(&path)) {
            Error("keyfile",
                  "no key file is set; 'tovarra keyfile FILE' sets one (monitor and learn also remember "
                  "the one they are given)");
            return kExitProblems;
        }
        // The name comes from the settings file: shown with its control characters escaped.
        const std::string shown = PrintableText(path);
        out.Line(shown);
        std::string why;
        if (Missing(path))
            Error("keyfile", shown + " does not exist (any more)");
        else if (!CanRead(path, &why))
            Error("keyfile", shown + ": " + why);
        return kExitOk;
    }
    const std::string& given = args.positional[0];
    if (given.empty()) return UsageError("keyfile", "the key file's name is empty");
    // A file not there yet is fine (learn makes it); one that is there must be one to read.
    std::string error, saved;
    const bool missing = Missing(given);
    if (!missing && !CanRead(given, &error)) {
        Error("keyfile", given + ": " + error + "; the key file was not changed");
        return kExitProblems;
    }
    if (!RememberKeyFile(given, &error, &saved)) {
        Error("keyfile", saved + " was not set as the key file: " + error);
        return kExitProblems;
    }
    out.Line("key file " + saved + " (monitor and learn use it without --keys)");
    // learn makes a missing file, but not the folders above it.
    if (missing) {
        if (CanWriteAtomically(saved, &error))
            Error("keyfile", saved + " does not exist yet ('tovarra learn' makes it)");
        else
            Error("keyfile", saved + " does not exist, and 'tovarra learn' cannot make it: " + error +
                                 " (learn makes the file, not its folder)");
    }
    return kExitOk;
}

}  // namespace cli
