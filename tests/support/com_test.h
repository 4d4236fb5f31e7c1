// A fixture for tests of the module as a COM server: COM initialised on the test's thread, the
// registry and the settings in scratch places, and the module unloaded again when unused.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/temp_env.h"
#include "tests/support/temp_registry.h"
#include "tovarra/wintypes.h"

class ComTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, CoInitialize(nullptr)); }
    void TearDown() override {
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
    TempRegistry m_registry;
    TempSettings m_settings;
};
