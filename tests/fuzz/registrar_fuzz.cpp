// libFuzzer target: the registrar reads any registration script (a damaged or foreign resource)
// without a crash and without touching the registry to describe it; what it accepts names real
// keys, what it refuses names the line.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/no_registry.h"
#include "tests/fuzz/registrar_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    noregistry::Reset();
    const std::string problem = registrarcheck::Check(data, size, [] { return noregistry::Calls() != 0; });
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
