// The IRMan link's reading rules above the platform layer, shared by every serial backend: the
// six-byte frame read that finds its framing again after a lost or stray byte, and the process-wide
// time of the last delivery that the delivery gate counts from.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/serial_port.h"

namespace irman {

// Bytes of one code as the device sends it.
constexpr size_t kCodeBytes = 6;
// A frame's six bytes come back to back (about 6 ms at 9600 baud); a longer silence between two
// of them means a byte was lost or a stray one came, and the frame starts again.
constexpr uint32_t kResyncGapMs = 50;
// After a read the port refused, the reader rests this long (or until woken) before the next.
constexpr uint32_t kFailedReadPauseMs = 20;

enum class FrameRead { Complete, WokenUp, Failed, HungUp };

// Called once for each frame whose first bytes have come while the rest are still on their way.
using FrameStarted = void (*)(void* context);

// Reads `count` bytes that arrive without a gap longer than kResyncGapMs. The first byte is
// waited for without time-out. Fragments cut short by such a gap are dropped and counted.
// `started`, when given, is called with `context` as each frame's later bytes begin to be awaited.
FrameRead ReadFrame(platform::SerialPort& port, platform::SerialWakeEvent& wake, uint8_t* buffer, size_t count,
                    std::atomic<uint32_t>* discardedFragments, FrameStarted started = nullptr, void* context = nullptr);

// When the previous code was delivered, for every IRMan link in the process; it survives stops
// and starts so a restart does not let a repeat through early.
uint32_t LastDeliveryTime();
void SetLastDeliveryTime(uint32_t ms);

}  // namespace irman
