// A send waits while nobody reads the line and its buffer is full: a thread that hangs the
// device up when a stop is requested ends that wait.
#pragma once

#include <thread>

#include "platform/stop_request.h"
#include "platform/wake_channel.h"
#include "tools/irman_sim/irman_sim.h"

namespace irmansim {

class HangUpOnStop {
public:
    // Starts watching; the device and the stop request outlive the object.
    HangUpOnStop(Device& device, const platform::StopRequest& stop);
    // Stops watching (without hanging up unless a stop came first).
    ~HangUpOnStop();
    HangUpOnStop(const HangUpOnStop&) = delete;
    HangUpOnStop& operator=(const HangUpOnStop&) = delete;

    // False when the watcher could not be set up.
    bool Ok() const { return m_quit.Ok(); }

private:
    platform::WakeChannel m_quit;
    std::thread m_thread;
};

}  // namespace irmansim
