// The drivers' delivery gate: a code, or a held button's repeat, is delivered at most once per
// half second, measured from the end of the delivery before it.
#pragma once

#include <cstdint>

namespace drivers {

inline constexpr uint32_t kDeliveryGateMs = 500;

// True when a code completing at `now` may be delivered after a delivery that ended at `last`;
// unsigned arithmetic keeps this right across the tick counter's wrap.
inline bool DeliveryGatePasses(uint32_t now, uint32_t last) {
    return static_cast<uint32_t>(now - last) > kDeliveryGateMs;
}

}  // namespace drivers
