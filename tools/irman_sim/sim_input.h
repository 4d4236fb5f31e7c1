// Playing the lines of standard input as they are typed or piped in.
#pragma once

#include <string>

#include "platform/stop_request.h"
#include "tools/irman_sim/sim_player.h"
#include "tools/irman_sim/sim_script.h"

namespace irmansim {

// Plays each line as it arrives, until the input ends (End), a stop is requested (Interrupted)
// or an action ends the play. A bad line is said on stderr ("PROGRAM: stdin:LINE: ...") and sets
// *rejected; playing goes on.
Flow PlayInput(const std::string& program, Player& player, const KeyCodes* keys, const platform::StopRequest& stop,
               bool* rejected);

}  // namespace irmansim
