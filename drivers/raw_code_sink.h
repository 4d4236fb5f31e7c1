// What a driver hands its codes to: the owner that started it (the receiver). The driver knows it
// only through this narrow interface, so the drivers never depend on the receiver above them.
#pragma once

#include <cstdint>

namespace drivers {

class RawCodeSink {
public:
    // One raw code the driver received: bits 0 to 31, then bits 32 to 63. Called on the driver's
    // own thread.
    virtual void DispatchRawCode(uint32_t low, uint32_t high) = 0;
    // A code has begun to arrive and its delivery will follow in a few milliseconds: the sink may
    // touch what that delivery touches, so it finds it in the caches rather than cold after the
    // idle time before a key press. It calls no listener and changes nothing. On the driver's
    // thread.
    virtual void WarmDelivery() {}

protected:
    ~RawCodeSink() = default;
};

}  // namespace drivers
