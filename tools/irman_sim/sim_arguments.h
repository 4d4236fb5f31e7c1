// The simulator command's command line: its options, their checks and its help.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/irman_sim/irman_sim.h"

namespace irmansim {

struct Settings {
    std::string program;  // the name its messages begin with ("tovarra-irman-sim")
    std::string attach;
    std::string script;
    std::string keys;
    Options options;
    bool noWait = false;
    bool stay = false;
    std::optional<uint32_t> handshakeTimeoutMs;
    int hangupAfter = 0;  // 0: never
};

// Parses argv (without the program name); returns -1 to go on, else the exit status (the help
// was shown, or the message of a bad command line, naming `program`).
int ParseArguments(int argc, char** argv, const char* program, Settings* settings);

}  // namespace irmansim
