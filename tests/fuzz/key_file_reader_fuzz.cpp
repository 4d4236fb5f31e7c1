// libFuzzer target: the key-file reader must never crash, hang or disagree with itself or with
// a reference reading of the same bytes.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/key_file_reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = keyfilecheck::Check(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
