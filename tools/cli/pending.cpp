// Subcommands whose parts of the runtime are not in this build yet.
#include "tools/cli/command.h"
#include "tools/cli/console.h"

namespace cli {

namespace {
// Gives the subcommands below one shared ending: each names itself, ignores its arguments, and
// NotYet prints the message and returns kExitModule, so a calling script sees a failure and not an
// empty success.
int NotYet(const char* command) {
    Error(command, "not available in this build yet");
    return kExitModule;
}
}  // namespace

int RunDemo(const Args&) { return NotYet("demo"); }
int RunMonitor(const Args&) { return NotYet("monitor"); }
int RunLearn(const Args&) { return NotYet("learn"); }
int RunDrivers(const Args&) { return NotYet("drivers"); }
int RunDriver(const Args&) { return NotYet("driver"); }
int RunPort(const Args&) { return NotYet("port"); }
int RunStatus(const Args&) { return NotYet("status"); }
int RunRegister(const Args&) { return NotYet("register"); }
int RunUnregister(const Args&) { return NotYet("unregister"); }
int RunSimulate(int, char**) { return NotYet("simulate"); }

}  // namespace cli
