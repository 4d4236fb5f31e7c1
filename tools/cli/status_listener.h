// The host's status listener: the latest status text, a wait for it to settle, and each text
// reported as it arrives.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "tovarra/tovarra.h"

namespace cli {

// How long the tool waits for a driver's status to settle: a first connection attempt (a name
// lookup and the 2 s connect time-out) fits in it.
inline constexpr unsigned kSettleMs = 3000;

// The handler runs on whichever thread set the status, once per change: a text equal to the one
// it was last given is not handed to it again.
class StatusListener : public DriverStatusCallback {
public:
    using Handler = std::function<void(const std::string& text)>;
    explicit StatusListener(Handler handler = Handler()) : m_handler(std::move(handler)) {}
    virtual ~StatusListener() = default;

    void OnDriverStatus(const char* text) override;
    // The address RegisterDriverStatusCallback expects.
    ULONG* Address() { return reinterpret_cast<ULONG*>(static_cast<DriverStatusCallback*>(this)); }

    std::string Latest() const;
    unsigned Count() const;
    // Waits until a text other than those that are merely transitional ("Driver is
    // initialising", "Driver is connecting to the LIRC server") has arrived after the count
    // `after`; false on time-out.
    bool WaitForSettled(unsigned after, unsigned timeoutMs) const;

    // Hands the handler the state the receiver is in now, when no status has reached it yet
    // (the driver started before the listener was registered).
    void ShowCurrent(IReceiver* receiver);

    // A driver's start returns with its status settled ("running" or why not), but for the LIRC
    // driver's network option, whose reader may still be looking for the server: with this
    // listener registered, waits (at most timeoutMs) until the status is no longer transitional.
    void SettleAfterStart(IReceiver* receiver, unsigned timeoutMs);

private:
    // Hands the text on unless it repeats the last one (or, with onlyFirst, unless any was).
    void Show(const std::string& text, bool onlyFirst);

    Handler m_handler;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::string m_latest;
    unsigned m_count = 0;
    // Held while the handler runs, so texts reach it one at a time and in order; taken inside
    // the driver's status lock, so never held while calling the receiver.
    std::mutex m_showMutex;
    bool m_shownAny = false;
    std::string m_shown;
};

}  // namespace cli
