// `tovarra simulate`: the IRMan device simulator on its own.
#include "tools/cli/command.h"
#include "tools/irman_sim/irman_sim.h"

namespace cli {

int RunSimulate(int argc, char** argv) { return irmansim::RunCommand(argc, argv, "tovarra simulate"); }

}  // namespace cli
