// A wake-up channel: other threads (listeners on the driver's thread, say) post small messages
// into it without ever blocking, and a waiting thread is woken to take them.
#pragma once

#include <cstddef>
#include <memory>

namespace platform {

namespace detail {
struct WaitAccess;
}

// Messages are bytes, taken out in the order and the sizes they were posted in (every reader of
// one channel takes the same size). POSIX: a non-blocking pipe; Windows: a queue and an event.
class WakeChannel {
public:
    // The most bytes one message may hold; such a message is never torn.
    static constexpr size_t kMaxMessage = 256;

    WakeChannel();
    ~WakeChannel();
    WakeChannel(const WakeChannel&) = delete;
    WakeChannel& operator=(const WakeChannel&) = delete;

    // False when the channel could not be made (then nothing can be posted).
    bool Ok() const;
    // Posts one message of 1 to kMaxMessage bytes from any thread. Never blocks: a message that
    // does not fit any more (thousands are waiting) is dropped, and false returned.
    bool Post(const void* data, size_t size);
    // Takes exactly `size` bytes when that much is waiting; false (nothing taken) otherwise.
    bool Take(void* data, size_t size);

private:
    struct State;
    friend struct detail::WaitAccess;
    std::unique_ptr<State> m_state;
};

}  // namespace platform
