// The monitor over a pthread mutex and condition variable; POSIX has no sent messages to
// dispatch while waiting.
#include "platform/modal_wait.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <new>

namespace platform {

namespace {

struct MonitorState {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t condition;           // made by the monitor
    clockid_t clock = CLOCK_MONOTONIC;  // what the condition's timed waits count on
};

static_assert(sizeof(MonitorState) <= 160, "storage too small");

MonitorState& State(unsigned char* storage) { return *reinterpret_cast<MonitorState*>(storage); }

}  // namespace

Monitor::Monitor() {
    MonitorState* state = new (m_storage) MonitorState;
    // Timed waits count on the monotonic clock: setting the time of day does not stretch them.
    pthread_condattr_t attributes;
    const bool made = pthread_condattr_init(&attributes) == 0;
    if (!made || pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) != 0 ||
        pthread_cond_init(&state->condition, &attributes) != 0) {
        pthread_cond_init(&state->condition, nullptr);
        state->clock = CLOCK_REALTIME;
    }
    if (made) pthread_condattr_destroy(&attributes);
}

Monitor::~Monitor() {
    MonitorState& state = State(m_storage);
    pthread_cond_destroy(&state.condition);
    pthread_mutex_destroy(&state.mutex);
    state.~MonitorState();
}

void Monitor::Lock() { pthread_mutex_lock(&State(m_storage).mutex); }

void Monitor::Unlock() { pthread_mutex_unlock(&State(m_storage).mutex); }

void Monitor::Wait() {
    MonitorState& state = State(m_storage);
    pthread_cond_wait(&state.condition, &state.mutex);
}

bool Monitor::WaitFor(uint32_t timeoutMs) {
    MonitorState& state = State(m_storage);
    timespec deadline{};
    clock_gettime(state.clock, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return pthread_cond_timedwait(&state.condition, &state.mutex, &deadline) != ETIMEDOUT;
}

void Monitor::NotifyAll() { pthread_cond_broadcast(&State(m_storage).condition); }

uint64_t CurrentThreadToken() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

}  // namespace platform
