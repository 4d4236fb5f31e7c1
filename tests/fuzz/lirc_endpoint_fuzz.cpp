// libFuzzer target: the LIRC endpoint parser reads any address text without a crash, and what it
// accepts is a usable host and port that read back the same when written out again.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/lirc_endpoint_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = lircendpointcheck::Check(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
