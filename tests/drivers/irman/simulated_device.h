// A fixture for tests against the simulated IRMan device: a pseudo-terminal mapped to COM1, the
// settings selecting the IRMan driver on it, and a clock whose pauses are real (the device needs
// them) while the gate's ticks move only when the test says, so codes can follow each other
// quickly and still pass the gate.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/drivers/irman/irman_test_support.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scoped_env.h"
#include "tools/irman_sim/irman_sim.h"

class SimulatedCom1Test : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetClock(&m_clock);
        irman::SetLastDeliveryTime(m_clock.TickCount() - 100000u);
        std::string error;
        m_com1 = irmansim::Device::OpenPty({}, &error);
        ASSERT_NE(m_com1, nullptr) << error;
        m_env1 = std::make_unique<ScopedEnv>("TOVARRA_COM1", m_com1->DevicePath());
        const std::string ident = "IRManDriverV1";
        ASSERT_TRUE(GV_SetTStringA("Remote Control", "Input Driver", &ident));
        SetOptionSetting(0);
    }
    void TearDown() override { platform::SetClock(nullptr); }

    TempSettings m_settings;
    FakeClock m_clock{5000000, FakeClock::Pauses::Real};
    std::unique_ptr<irmansim::Device> m_com1;
    std::unique_ptr<ScopedEnv> m_env1;
    StatusLog m_status;
};
