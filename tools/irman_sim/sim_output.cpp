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

void SayError(const std::string& program, const char* format, ...) {
    // One write, so the line does not mix with another thread's.
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line = program + ": ";
    if (n > 0) {
        const size_t start = line.size();
        line.resize(start + static_cast<size_t>(n) + 1);
        vsnprintf(&line[start], static_cast<size_t>(n) + 1, format, args);
        line.resize(start + static_cast<size_t>(n));
    }
    va_end(args);
    fputs(line.c_str(), stderr);
    fflush(stderr);
}

}  // namespace irmansim
