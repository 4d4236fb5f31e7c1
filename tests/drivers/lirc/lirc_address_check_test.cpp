// The endpoint parser's promises (also what its fuzz target checks) over real addresses and the
// inputs the fuzzer once found, kept in tests/fixtures/drivers/lirc/endpoints/.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/fuzz/lirc_endpoint_check.h"
#include "tests/support/temp_env.h"

namespace {

std::string CheckText(const std::string& text) {
    return lircendpointcheck::Check(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(LircAddressCheck, RealAddressesAndKeptFuzzInputs) {
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TOVARRA_LIRC_ENDPOINTS)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(CheckText(ReadFile(entry.path().string())), "") << entry.path();
        ++files;
    }
    EXPECT_GT(files, 10u);
}

TEST(LircAddressCheck, AwkwardTexts) {
    const std::string texts[] = {
        std::string("local\0host", 10),
        std::string("[::1\0]:1", 8),
        "[]",
        "[",
        "]",
        ":",
        "::",
        "[:]:1",
        "[::]:1",
        "a:b:c:80",
        "h:00080",
        "h:080000",
        "[h]:1",
        "\xC3\xA9t\xC3\xA9:1",
    };
    for (const std::string& text : texts) EXPECT_EQ(CheckText(text), "") << text;
}

}  // namespace
