// Flushed output of the simulator's command.
#include "tools/irman_sim/sim_output.h"

#include <cstdarg>
#include <cstdio>

namespace irmansim {

void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    fflush(stdout);
}

}  // namespace irmansim
