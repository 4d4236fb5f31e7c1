// Exit statuses of the simulator's command (its help and the README list them).
#pragma once

namespace irmansim {

enum ExitCode {
    kExitDone = 0,
    kExitRejected = 1,
    kExitUsage = 2,
    kExitNoDevice = 3,
    kExitNoHandshake = 4,
    kExitInterrupted = 130,
};

}  // namespace irmansim
