#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fuzz/key_file_reader_check.h"
#include "tests/support/temp_env.h"

namespace {

// Every fixture, and every input kept from fuzzing, reads alike in all the reader's ways and
// as the reference reading.
TEST(KeyFileReaderCrossCheck, FixturesAndKeptFuzzInputs) {
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TOVARRA_KEYMAP_FIXTURES)) {
        if (!entry.is_regular_file()) continue;
        const std::string data = ReadFile(entry.path().string());
        EXPECT_EQ(keyfilecheck::Check(reinterpret_cast<const uint8_t*>(data.data()), data.size()), "") << entry.path();
        ++files;
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
