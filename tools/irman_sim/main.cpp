// tovarra-irman-sim: the simulated IRMan device as a standalone command.
#include "tools/irman_sim/irman_sim.h"

int main(int argc, char** argv) { return irmansim::RunCommand(argc - 1, argv + 1, "tovarra-irman-sim"); }
