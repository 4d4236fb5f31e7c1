// The host's status listener: the latest status text, a wait for it to settle, and each text
// reported as it arrives.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "tovarra/tovarra.h"

namespace cli {

// The handler runs on whichever thread set the status.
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
    // initialising") has arrived after the count `after`; false on time-out.
    bool WaitForSettled(unsigned after, unsigned timeoutMs) const;

private:
    Handler m_handler;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::string m_latest;
    unsigned m_count = 0;
};

}  // namespace cli
