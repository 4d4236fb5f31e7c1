// Script files of the simulator: every line read and checked before anything is played.
#pragma once

#include <string>
#include <vector>

#include "tools/irman_sim/sim_script.h"

namespace irmansim {

struct ScriptLine {
    Action action;
    unsigned line;
};

// Reads the whole script. False when it cannot be read or any line is bad; each problem is
// said on stderr as "PROGRAM: FILE:LINE: ..." (or "PROGRAM: FILE: ...").
bool ReadScriptFile(const std::string& program, const std::string& path, const KeyCodes* keys,
                    std::vector<ScriptLine>* out);

}  // namespace irmansim
