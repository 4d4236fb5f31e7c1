// Frame reading with resynchronisation, and the process-wide last delivery time.
#include "drivers/irman/irman_link.h"

#include <cstdio>

#include "drivers/debug_channels.h"

namespace irman {
namespace {
// Gathers a fixed-size frame from a serial port that may deliver it in pieces, and holds one
// delivery time for the process. ReadFrame appends each piece to the caller's buffer until it is
// full, or until a wake-up, failure or hang-up ends the call. The time is a relaxed atomic, so it
// orders no other memory between threads.
std::atomic<uint32_t> g_lastDeliveryTime{0};

void DiscardedFragmentLine(const uint8_t* bytes, size_t count) {
    // Six bytes print as 17 characters plus the terminator, which fits these 19.
    char shown[3 * kCodeBytes + 1] = "";
    size_t at = 0;
    for (size_t i = 0; i < count && i < kCodeBytes; ++i)
        at += static_cast<size_t>(std::snprintf(shown + at, sizeof shown - at, i == 0 ? "%02X" : " %02X", bytes[i]));
    drivers::DebugLine(drivers::DebugChannel::IRMan, "discarded a fragment of %zu byte(s) (%s): nothing came for %u ms",
                       count, shown, static_cast<unsigned>(kResyncGapMs));
}
}  // namespace

FrameRead ReadFrame(platform::SerialPort& port, platform::SerialWakeEvent& wake, uint8_t* buffer, size_t count,
                    std::atomic<uint32_t>* discardedFragments, FrameStarted started, void* context) {
    size_t have = 0;
    while (have < count) {
        size_t got = 0;
        const platform::SerialRead read =
            have == 0 ? port.Read(buffer, count, &got, platform::kWaitForever, wake)
                      : port.ReadWithinGap(buffer + have, count - have, &got, kResyncGapMs, wake);
        switch (read) {
            case platform::SerialRead::Data:
                // Pieces of 2 and 4 bytes call this once, six together not at all; after a dropped
                // fragment it can run again.
                if (have == 0 && got < count && started != nullptr) started(context);
                have += got;
                break;
            case platform::SerialRead::TimedOut:
                if (have != 0) {
                    // Logged before the reset, which loses the fragment's length.
                    if (drivers::DebugOn(drivers::DebugChannel::IRMan)) DiscardedFragmentLine(buffer, have);
                    have = 0;
                    if (discardedFragments != nullptr) discardedFragments->fetch_add(1, std::memory_order_relaxed);
                }
                break;
            // These exits leave any partial frame uncounted in the buffer, which is valid only
            // after Complete.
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
