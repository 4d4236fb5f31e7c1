// Stop requests: Ctrl-C (and on POSIX SIGTERM and SIGHUP) taken as an event a program waits for,
// instead of a handler that interrupts whichever thread the request happens to hit.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

namespace detail {
struct WaitAccess;
}

// On POSIX the three signals are blocked in the thread that makes the object, and so in every
// thread started after it (the module's reader among them): none of them is ever interrupted.
// They are taken through a descriptor that waits see. SIGPIPE is ignored meanwhile, so a closed
// output shows as a failed write. On Windows a console control handler sets an event.
//
// Make it before any other thread of the program starts, and destroy it on the same thread.
// One at a time per process.
class StopRequest {
public:
    StopRequest();
    // Takes whatever stop requests are still pending and puts the signal handling back as it was.
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // False when the requests could not be set up (then none is ever seen).
    bool Active() const;
    // Whether a stop was requested since the object was made. Once true it stays true; any
    // thread may ask, and every waiting thread sees it.
    bool Requested() const;
    // Waits up to timeoutMs (kWaitForever: no limit) for a stop
    // request; true when one came.
    bool WaitFor(uint32_t timeoutMs) const;

private:
    struct State;
    friend struct detail::WaitAccess;
    std::unique_ptr<State> m_state;
};

}  // namespace platform
