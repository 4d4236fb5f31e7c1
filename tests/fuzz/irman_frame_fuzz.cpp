// libFuzzer target: the IRMan frame read over any bytes with any pauses between them delivers
// exactly the frames a plain reading of the same stream finds, and drops (and counts) the rest.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/irman_frame_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;  // a few thousand bytes reach every way a frame can be cut
    const std::string problem = irmanframecheck::Check(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
