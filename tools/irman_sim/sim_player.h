// Playing the simulator's actions on the device: codes, held buttons, pauses and handshakes,
// each wait ended early by a stop request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/stop_request.h"
#include "platform/wake_channel.h"
#include "tools/irman_sim/irman_sim.h"
#include "tools/irman_sim/sim_arguments.h"
#include "tools/irman_sim/sim_script.h"

namespace irmansim {

enum class Flow { Next, End, Failed, Interrupted, NoHandshake };

class Player {
public:
    // `handshakes` gets a byte from the device's handshake listener after each handshake, which
    // stores the number answered so far in `answered`.
    Player(Device& device, const Settings& settings, const platform::StopRequest& stop,
           platform::WakeChannel& handshakes, const std::atomic<int>& answered)
        : m_device(device), m_settings(settings), m_stop(stop), m_handshakes(handshakes), m_answered(answered) {}

    // Waits for the host's next handshake (counting those that came already).
    Flow AwaitHandshake();
    // Sleeps until `until`; Interrupted when a stop request came first.
    Flow SleepUntil(std::chrono::steady_clock::time_point until);
    // Waits for a stop request.
    Flow WaitForStop();
    Flow Run(const Action& action);

    int CodesSent() const { return m_codes; }

private:
    Flow SendCode(const uint8_t* bytes, const std::string& label, const char* note);
    Flow LineGone();

    Device& m_device;
    const Settings& m_settings;
    const platform::StopRequest& m_stop;
    platform::WakeChannel& m_handshakes;
    const std::atomic<int>& m_answered;  // handshakes answered, as the listener last reported
    int m_consumed = 0;
    int m_codes = 0;
};

}  // namespace irmansim
