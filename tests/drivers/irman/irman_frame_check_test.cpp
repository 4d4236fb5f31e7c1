// The frame read against a plain reference reading (also what its fuzz target checks), over the
// byte streams kept in tests/fixtures/drivers/irman/frames/ and streams made for the corners.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/irman_frame_check.h"
#include "tests/support/temp_env.h"

namespace {

std::string CheckBytes(const std::vector<uint8_t>& bytes) { return irmanframecheck::Check(bytes.data(), bytes.size()); }

TEST(IRManFrameCheck, KeptStreamsReadAsTheReferenceReadsThem) {
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TOVARRA_IRMAN_FRAMES)) {
        if (!entry.is_regular_file()) continue;
        const std::string data = ReadFile(entry.path().string());
        EXPECT_EQ(irmanframecheck::Check(reinterpret_cast<const uint8_t*>(data.data()), data.size()), "")
            << entry.path();
        ++files;
    }
    EXPECT_GT(files, 0u);
}

TEST(IRManFrameCheck, Corners) {
    const std::vector<std::vector<uint8_t>> streams = {
        {},
        {0, 0x55},                                                      // one stray byte
        {2, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7},                  // three bytes a read
        {0, 1, 50, 2, 50, 3, 50, 4, 50, 5, 50, 6},                      // every pause just within the gap
        {0, 1, 51, 2, 51, 3, 51, 4, 51, 5, 51, 6},                      // every pause just beyond it
        {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10},  // a code and a fragment at once
        {255, 1, 255, 2, 0, 3},
    };
    for (const auto& stream : streams) EXPECT_EQ(CheckBytes(stream), "") << stream.size();
}

}  // namespace
