// The replaceable table of serial services, alike on every system.
#include "platform/serial_port.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<SerialSystem*> g_serialSystem{nullptr};
}

SerialSystem& CurrentSerialSystem() {
    SerialSystem* s = g_serialSystem.load(std::memory_order_acquire);
    return s != nullptr ? *s : SerialSystemOfThisSystem();
}

void SetSerialSystem(SerialSystem* system) { g_serialSystem.store(system, std::memory_order_release); }

}  // namespace platform
