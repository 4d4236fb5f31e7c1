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

struct ScriptProblem {
    unsigned line;
    std::string message;
};

// Reads every line of a script's text (lines end at a line feed; a last line needs none).
// False when any line is bad; each problem is in *problems with its line, in order.
bool ReadScriptText(const std::string& text, const KeyCodes* keys, std::vector<ScriptLine>* out,
                    std::vector<ScriptProblem>* problems);

// Reads the whole script. False when it cannot be read or any line is bad; each problem is
// said on stderr as "PROGRAM: FILE:LINE: ..." (or "PROGRAM: FILE: ...").
bool ReadScriptFile(const std::string& program, const std::string& path, const KeyCodes* keys,
                    std::vector<ScriptLine>* out);

}  // namespace irmansim
