// The null driver: fixed texts, never initialised, no options, traces only its start and stop.
#include <gtest/gtest.h>

#include <filesystem>

#include "drivers/null_ir_driver.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_env.h"

// Drives the null driver through its whole interface and checks that nothing a caller does changes
// what it reports. Each test builds its own driver, and those that call Start pass no sink. The
// last one points TOVARRA_TRACE at a temporary file to see which calls leave a line.
TEST(NullIRDriver, NamesIdentityAndFixedStatus) {
    drivers::NullIRDriver driver;
    EXPECT_EQ(driver.GetName(), "IR Disabled");
    EXPECT_EQ(driver.GetIdentString(), "NoIR");
    EXPECT_TRUE(driver.GetIdent().Equals(drivers::IRDriverIdent("NoIR")));
    EXPECT_EQ(driver.GetStatus(), "Infrared reception is disabled");
    // The stored text is never what it reports.
    driver.SetStatus("something else");
    EXPECT_EQ(driver.GetStatus(), "Infrared reception is disabled");
}

TEST(NullIRDriver, NeverComesUpAndHasNoOptions) {
    ScopedEnv off("TOVARRA_TRACE", nullptr);
    drivers::NullIRDriver driver;
    EXPECT_FALSE(driver.IsInitialised());
    driver.Start(nullptr);
    // Checked between Start and Stop, the one moment a working driver could report itself ready.
    EXPECT_FALSE(driver.IsInitialised());
    driver.Stop();
    driver.Detach();
    EXPECT_FALSE(driver.SupportsOptions());
    EXPECT_EQ(driver.GetNumOptions(), 0u);
    EXPECT_EQ(driver.GetOption(), 0u);
    EXPECT_EQ(driver.GetOptionName(0), nullptr);
    EXPECT_EQ(driver.GetStatus(), "Infrared reception is disabled");
}

TEST(NullIRDriver, TracesStartAndStopOnlyWhenTracing) {
    TempDir dir;
    const std::string path = dir.File("trace.log");
    // One driver serves both halves, so the variable must take effect after construction.
    drivers::NullIRDriver driver;
    {
        ScopedEnv off("TOVARRA_TRACE", nullptr);
        testing::internal::CaptureStderr();
        driver.Start(nullptr);
        driver.Stop();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // With no file yet, the text compared at the end comes from the second run alone.
    EXPECT_FALSE(std::filesystem::exists(path));
    ScopedEnv on("TOVARRA_TRACE", path);
    driver.Start(nullptr);
    driver.Stop();
    // The exact comparison below also proves that these three calls add no line.
    driver.Detach();
    driver.GetStatus();
    driver.GetName();
    EXPECT_EQ(ReadFile(path), "NullIRDriver: Starting\nNullIRDriver: Stopping\n");
}
