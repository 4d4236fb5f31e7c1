// Replays the registry fuzz target's check on the fixtures (and on anything the fuzzer once
// found, kept in tests/fixtures/platform/fuzz-regressions/) and on the module's own script.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fuzz/registry_check.h"
#include "tests/support/temp_registry.h"

namespace {

void ExpectClean(const std::string& path) {
    const std::string text = ReadFile(path);
    ::testing::internal::CaptureStderr();
    const std::string problem = registrycheck::Check(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ("", problem) << path;
}

TEST(RegistryCheck, FixturesAndTheModuleScriptPass) {
    TempRegistry registry;  // restores the environment afterwards
    int files = 0;
    for (const char* dir : {"/tests/fixtures/platform", "/tests/fixtures/platform/fuzz-regressions"}) {
        for (const auto& entry : std::filesystem::directory_iterator(std::string(TOVARRA_SOURCE_DIR) + dir)) {
            if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
            ExpectClean(entry.path().string());
            ++files;
        }
    }
    EXPECT_GE(files, 3);
    ExpectClean(std::string(TOVARRA_SOURCE_DIR) + "/module/receiver.rgs");
}

}  // namespace
