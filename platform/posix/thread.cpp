// Threads over pthreads.
#include "platform/thread.h"

#include "platform/posix/module_thread.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <new>

namespace platform {
namespace {

static_assert(sizeof(pthread_t) <= 16, "handle storage too small");

struct StartBlock {
    Thread::Entry entry;
    void* arg;
};

void* Trampoline(void* p) {
    StartBlock block = *static_cast<StartBlock*>(p);
    delete static_cast<StartBlock*>(p);
    block.entry(block.arg);
    return nullptr;
}

bool Create(pthread_t* out, Thread::Entry entry, void* arg) {
    auto* block = new (std::nothrow) StartBlock{entry, arg};
    if (block == nullptr) return false;
    if (pthread_create(out, nullptr, &Trampoline, block) != 0) {
        delete block;
        return false;
    }
    return true;
}

}  // namespace

static pthread_t& Handle(unsigned char* storage) { return *reinterpret_cast<pthread_t*>(storage); }
static const pthread_t& Handle(const unsigned char* storage) { return *reinterpret_cast<const pthread_t*>(storage); }

Thread::~Thread() {
    if (started_) Detach();
}

bool Thread::Start(Entry entry, void* arg) {
    if (started_) return false;
    pthread_t t;
    if (!Create(&t, entry, arg)) return false;
    Handle(handle_) = t;
    started_ = true;
    return true;
}

void Thread::Join() {
    if (!started_) return;
    pthread_join(Handle(handle_), nullptr);
    started_ = false;
}

void Thread::Detach() {
    if (!started_) return;
    pthread_detach(Handle(handle_));
    started_ = false;
}

void Thread::SetLowestPriority() {
    if (!started_) return;
    // SCHED_IDLE is the lowest class an unprivileged thread may choose on Linux.
    sched_param param{};
    param.sched_priority = 0;
#ifdef SCHED_IDLE
    pthread_setschedparam(Handle(handle_), SCHED_IDLE, &param);
#endif
}

bool Thread::IsCurrent() const { return started_ && pthread_equal(Handle(handle_), pthread_self()); }

bool StartDetachedThread(Thread::Entry entry, void* arg) {
    return TovarraStartLibraryThread(entry, arg, reinterpret_cast<const void*>(entry)) != 0;
}

}  // namespace platform
