// `tovarra keyfile [FILE]`: the key file monitor and learn use when none is given.
#include <cerrno>

#include "platform/file_store.h"
#include "tools/cli/command.h"
#include "tools/cli/console.h"
#include "tools/cli/key_file.h"
#include "tools/cli/tool_settings.h"

namespace cli {

namespace {

// A word on a key file that cannot be read now, which does not stop it being the one set.
void SayWhenUnreadable(const std::string& path) {
    platform::files::RegularFile file;
    int err = 0;
    if (file.Open(path, &err) == platform::files::ReadStatus::Missing) {
        Error("keyfile", path + " does not exist yet ('tovarra learn' makes it)");
        return;
    }
    std::string why;
    if (!CanRead(path, &why)) Error("keyfile", path + ": " + why);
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
        out.Line(path);
        SayWhenUnreadable(path);
        return kExitOk;
    }
    const std::string& given = args.positional[0];
    if (given.empty()) return UsageError("keyfile", "the key file's name is empty");
    std::string error, saved;
    if (!RememberKeyFile(given, &error, &saved)) {
        Error("keyfile", saved + " was not set as the key file: " + error);
        return kExitProblems;
    }
    out.Line("key file " + saved + " (monitor and learn use it without --keys)");
    SayWhenUnreadable(saved);
    return kExitOk;
}

}  // namespace cli
