// libFuzzer target: the simulator's script reader takes any text, with and without a key file,
// without a crash; what it accepts is within the script's limits, and what it refuses names
// the line.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/sim_script_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const irmansim::KeyCodes* const keys = [] {
        static irmansim::KeyCodes codes;
        std::string error;
        if (!codes.Load(TOVARRA_SAMPLE_KEYS, &error, nullptr)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        return &codes;
    }();
    const std::string problem = simscriptcheck::Check(data, size, keys);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
