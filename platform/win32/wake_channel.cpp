// The wake-up channel on Windows: the waiting bytes in a fixed ring under a lock, and an event
// that is set while any wait. A message is copied in whole under the lock or refused, so none is
// ever torn; the ring holds 64 KiB, as a Linux pipe does: thousands of the tools' small messages.
#include "platform/wake_channel.h"

#include <windows.h>

#include <cstring>
#include <new>

#include "platform/win32/wait_internals.h"

namespace platform {
namespace {

using Ring = detail::WaitAccess::WakeState;

// Copies `size` bytes into the ring at `at`, wrapping at its end.
void CopyIn(Ring& r, size_t at, const unsigned char* from, size_t size) {
    const size_t first = size < Ring::kCapacity - at ? size : Ring::kCapacity - at;
    std::memcpy(r.ring.get() + at, from, first);
    std::memcpy(r.ring.get(), from + first, size - first);
}

void CopyOut(const Ring& r, size_t at, unsigned char* to, size_t size) {
    const size_t first = size < Ring::kCapacity - at ? size : Ring::kCapacity - at;
    std::memcpy(to, r.ring.get() + at, first);
    std::memcpy(to + first, r.ring.get(), size - first);
}

}  // namespace

WakeChannel::WakeChannel() : m_state(new State) {
    m_state->ring.reset(new (std::nothrow) unsigned char[State::kCapacity]);
    if (m_state->ring) m_state->ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

WakeChannel::~WakeChannel() {
    if (m_state->ready != nullptr) CloseHandle(m_state->ready);
}

bool WakeChannel::Ok() const { return m_state->ready != nullptr; }

bool WakeChannel::Post(const void* data, size_t size) {
    State& s = *m_state;
    if (s.ready == nullptr || size == 0 || size > kMaxMessage) return false;
    AcquireSRWLockExclusive(&s.lock);
    const bool fits = State::kCapacity - s.waiting >= size;
    if (fits) {
        CopyIn(s, (s.head + s.waiting) % State::kCapacity, static_cast<const unsigned char*>(data), size);
        if (s.waiting == 0) SetEvent(s.ready);
        s.waiting += size;
    }
    ReleaseSRWLockExclusive(&s.lock);
    return fits;
}

bool WakeChannel::Take(void* data, size_t size) {
    State& s = *m_state;
    if (s.ready == nullptr || size == 0) return false;
    AcquireSRWLockExclusive(&s.lock);
    const bool enough = s.waiting >= size;
    if (enough) {
        CopyOut(s, s.head, static_cast<unsigned char*>(data), size);
        s.head = (s.head + size) % State::kCapacity;
        s.waiting -= size;
        if (s.waiting == 0) ResetEvent(s.ready);
    }
    ReleaseSRWLockExclusive(&s.lock);
    return enough;
}

}  // namespace platform
