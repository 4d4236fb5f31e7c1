// libFuzzer target: the LIRC line reader takes any bytes a server sends, cut into Feed calls
// anywhere, and tells exactly the lines, presses, dropped blocks and bad lines that a plain
// reading of the whole stream finds.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/lirc_lines_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = lirclinescheck::Check(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
