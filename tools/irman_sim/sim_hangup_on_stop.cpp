// The watcher thread: one wait on the stop request and its own quit message.
#include "tools/irman_sim/sim_hangup_on_stop.h"

#include "platform/event_wait.h"

namespace irmansim {

HangUpOnStop::HangUpOnStop(Device& device, const platform::StopRequest& stop) {
    if (!m_quit.Ok()) return;
    m_thread = std::thread([this, &device, &stop] {
        platform::WaitSources sources;
        sources.stop = &stop;
        sources.wake = &m_quit;
        if (platform::WaitForEvent(sources, platform::kWaitForever) == platform::WaitResult::Stop) device.HangUp();
    });
}

HangUpOnStop::~HangUpOnStop() {
    if (!m_thread.joinable()) return;
    const char quit = 1;
    m_quit.Post(&quit, 1);
    m_thread.join();
}

}  // namespace irmansim
