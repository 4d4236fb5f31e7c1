// The one wait of a command-line program: until a stop is requested, a wake-up message arrives,
// standard input has something to read (its end included), or the time is up. Windows waits
// the same way with WaitForMultipleObjects on the stop event, the channel's event and the
// console input handle.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace platform {

class StopRequest;
class WakeChannel;

// What to wait for; a null pointer (or false) leaves a source out.
struct WaitSources {
    const StopRequest* stop = nullptr;
    const WakeChannel* wake = nullptr;
    bool standardInput = false;
};

enum class WaitResult {
    Stop,      // a stop was requested (also when it had been before the wait)
    Wake,      // the channel holds a message
    Input,     // standard input can be read without waiting: data, or its end
    TimedOut,  // none of them within the time
    Failed,    // the system could not wait
};

// When several sources are ready at once, the first in the order above is reported; the others
// stay ready for the next wait. timeoutMs: 0 looks without waiting, kWaitForever has no limit.
WaitResult WaitForEvent(const WaitSources& sources, uint32_t timeoutMs);

}  // namespace platform
