// The monitor over a pthread mutex and condition variable; POSIX has no sent messages to
// dispatch while waiting.
#include "platform/modal_wait.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

namespace platform {

namespace {

struct MonitorState {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
};

static_assert(sizeof(MonitorState) <= 160, "storage too small");

MonitorState& State(unsigned char* storage) { return *reinterpret_cast<MonitorState*>(storage); }

}  // namespace

Monitor::Monitor() { new (m_storage) MonitorState; }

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

void Monitor::NotifyAll() { pthread_cond_broadcast(&State(m_storage).condition); }

uint64_t CurrentThreadToken() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

}  // namespace platform
