// The driver that stands for infrared reception switched off.
#pragma once

#include "drivers/ir_driver.h"

namespace drivers {

class NullIRDriver : public IRDriver {
public:
    std::string GetName() override;
    std::string GetIdentString() override;
    void Start(RawCodeSink* receiver) override;
    void Stop() override;
    std::string GetStatus() override;
    void Detach() override;
    bool IsInitialised() override;
};

}  // namespace drivers
