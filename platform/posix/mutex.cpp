// Recursive lock over a pthread mutex.
#include "platform/mutex.h"

#include <pthread.h>

#include <new>

namespace platform {

// Keeps a recursive pthread mutex inside the object's own storage, so no heap allocation is made
// for it. A thread may lock again while holding it, and must unlock once per lock.
static_assert(sizeof(pthread_mutex_t) <= 64, "storage too small");

static pthread_mutex_t* Native(unsigned char* storage) { return reinterpret_cast<pthread_mutex_t*>(storage); }

RecursiveMutex::RecursiveMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    // Placement new begins the mutex's lifetime in m_storage before pthread initialises it.
    pthread_mutex_init(new (m_storage) pthread_mutex_t, &attr);
    pthread_mutexattr_destroy(&attr);
}

RecursiveMutex::~RecursiveMutex() { pthread_mutex_destroy(Native(m_storage)); }

void RecursiveMutex::Lock() { pthread_mutex_lock(Native(m_storage)); }

void RecursiveMutex::Unlock() { pthread_mutex_unlock(Native(m_storage)); }

}  // namespace platform
