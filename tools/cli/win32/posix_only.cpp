// `tovarra demo` and `tovarra simulate` play a simulated IRMan device on a pseudo-terminal,
// which Windows does not have: on Windows they say so.
#include "tools/cli/command.h"
#include "tools/cli/console.h"

namespace cli {

int RunDemo(const Args&) {
    Error("demo", "runs only on POSIX systems: it plays a simulated IRMan device on a pseudo-terminal");
    return kExitProblems;
}

int RunSimulate(int, char**) {
    Error("simulate", "runs only on POSIX systems: the simulated IRMan device is a pseudo-terminal");
    return kExitProblems;
}

}  // namespace cli
