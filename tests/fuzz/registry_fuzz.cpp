// libFuzzer target: registry files and registration scripts of any content are read without a
// crash; a registry file that reads is saved so that it reads the same.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/registry_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const std::string problem = registrycheck::Check(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
