// Frame reading with resynchronisation, and the process-wide last delivery time.
#include "drivers/irman/irman_link.h"

namespace irman {
namespace {
// ReadFrame gathers a frame over as many reads as it takes and returns once it is full or the port
// reports a wake-up, failure or hang-up. The delivery time is a lone relaxed atomic, so it orders
// no other data between threads.
std::atomic<uint32_t> g_lastDeliveryTime{0};
}

FrameRead ReadFrame(platform::SerialPort& port, platform::SerialWakeEvent& wake, uint8_t* buffer, size_t count,
                    std::atomic<uint32_t>* discardedFragments) {
    size_t have = 0;
    while (have < count) {
        size_t got = 0;
        // With 2 of 6 bytes held, the next read asks for 4 and waits at most 50 ms.
        const uint32_t timeout = have == 0 ? platform::kWaitForever : kResyncGapMs;
        switch (port.Read(buffer + have, count - have, &got, timeout, wake)) {
            case platform::SerialRead::Data: have += got; break;
            case platform::SerialRead::TimedOut:
                if (have != 0) {
                    // The next bytes overwrite the dropped ones from the start of the buffer.
                    have = 0;
                    if (discardedFragments != nullptr) discardedFragments->fetch_add(1, std::memory_order_relaxed);
                }
                break;
            case platform::SerialRead::WokenUp: return FrameRead::WokenUp;
            case platform::SerialRead::Failed: return FrameRead::Failed;
            case platform::SerialRead::HungUp: return FrameRead::HungUp;
        }
    }
    return FrameRead::Complete;
}

uint32_t LastDeliveryTime() { return g_lastDeliveryTime.load(std::memory_order_relaxed); }
void SetLastDeliveryTime(uint32_t ms) { g_lastDeliveryTime.store(ms, std::memory_order_relaxed); }

}  // namespace irman
