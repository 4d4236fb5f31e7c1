// libFuzzer target: reading and editing the settings file's INI text must never crash, lose a
// line or fail to read back what it wrote, whatever the file holds.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/ini_text_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;  // every key of the text is tried against every section
    const std::string problem = inicheck::Check(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
