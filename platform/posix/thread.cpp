// Threads over pthreads. The new thread records its own kernel thread id in a block it shares
// with the Thread object, before its entry runs: IsCurrent compares against that id, and the
// priority is set on it by whichever side comes second.
#include "platform/thread.h"

#include "platform/winapi/kernel32/module_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <new>

namespace platform {

static_assert(sizeof(pthread_t) <= 16, "handle storage too small");

namespace detail {

struct ThreadState {
    Thread::Entry entry = nullptr;
    void* arg = nullptr;
    // One for the Thread object (until Join or Detach), one for the thread (until it ends).
    std::atomic<int> references{2};
    // The thread's kernel id while its entry runs; 0 before and after.
    std::atomic<pid_t> tid{0};
    // SetLowestPriority was called.
    std::atomic<bool> lowestWanted{false};
    // The nice value of the host thread it counts from, and the one SetLowestPriority sets.
    int origin = 0;
    int lowestNice = 19;
    // Held while another thread uses the id, so the thread cannot end (and its id go to another
    // thread) in between.
    std::mutex tidInUse;
};

}  // namespace detail

namespace {

using detail::ThreadState;

// The lowest priority means what Windows' THREAD_PRIORITY_LOWEST means: a few steps below the
// thread that started it, inside the normal class, not the bottom of the machine. Nice 19 weighs
// 15 against nice 0's 1024: behind two busy nice-0 threads a code waited milliseconds for the
// reader to run. A few steps down still lets the starter's own threads go first.
constexpr int kStepsBelowStarter = 2;
constexpr int kMaxNice = 19;

// On threads the module started: the nice value of the host thread that led to this one.
// Without it a reader started from a hand-off thread (itself started by a reader, so as low as
// the reader) would sit two more steps down at every restart a listener asks for.
constexpr int kNoOrigin = 1000;
thread_local int t_origin = kNoOrigin;

pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The nice value threads started here count from: the host thread's that led here, or this
// thread's own.
int PriorityOrigin() {
    if (t_origin != kNoOrigin) return t_origin;
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentTid()));
    // -1 is also a valid nice value; only errno tells a failure (then count from nice 0).
    return own == -1 && errno != 0 ? 0 : own;
}

int LowestBelow(int origin) { return std::min(origin + kStepsBelowStarter, kMaxNice); }

// On Linux the nice value belongs to each thread, addressed by its kernel id.
void ApplyLowest(const ThreadState& state, pid_t tid) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), state.lowestNice);
}

void Unref(ThreadState* state) {
    if (state->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete state;
}

void* Trampoline(void* p) {
    auto* state = static_cast<ThreadState*>(p);
    const pid_t self = CurrentTid();
    // Paired with SetLowestPriority, both sequentially consistent: this thread sees the request,
    // or the caller sees the id, or both (setting the same nice value twice is harmless).
    t_origin = state->origin;
    state->tid.store(self);
    if (state->lowestWanted.load()) ApplyLowest(*state, self);
    state->entry(state->arg);
    {
        std::lock_guard<std::mutex> lock(state->tidInUse);
        state->tid.store(0);
    }
    Unref(state);
    return nullptr;
}

pthread_t& Handle(unsigned char* storage) { return *reinterpret_cast<pthread_t*>(storage); }

// A detached thread's entry with the priority origin it inherits.
struct DetachedStart {
    Thread::Entry entry;
    void* arg;
    int origin;
};

unsigned DetachedTrampoline(void* p) {
    const DetachedStart start = *static_cast<DetachedStart*>(p);
    delete static_cast<DetachedStart*>(p);
    t_origin = start.origin;
    return start.entry(start.arg);
}

}  // namespace

Thread::~Thread() {
    if (Joinable()) std::terminate();
}

bool Thread::Start(Entry entry, void* arg) {
    if (Joinable()) return false;
    auto* state = new (std::nothrow) ThreadState;
    if (state == nullptr) return false;
    state->entry = entry;
    state->arg = arg;
    state->origin = PriorityOrigin();
    state->lowestNice = LowestBelow(state->origin);
    // Published before the thread exists, so the thread itself may read it at once.
    m_state.store(state, std::memory_order_release);
    pthread_t t;
    if (pthread_create(&t, nullptr, &Trampoline, state) != 0) {
        m_state.store(nullptr, std::memory_order_release);
        delete state;
        return false;
    }
    Handle(m_handle) = t;
    return true;
}

void Thread::Join() {
    ThreadState* state = m_state.load(std::memory_order_acquire);
    if (state == nullptr) return;
    pthread_join(Handle(m_handle), nullptr);
    m_state.store(nullptr, std::memory_order_release);
    Unref(state);
}

void Thread::Detach() {
    ThreadState* state = m_state.load(std::memory_order_acquire);
    if (state == nullptr) return;
    pthread_detach(Handle(m_handle));
    m_state.store(nullptr, std::memory_order_release);
    Unref(state);
}

void Thread::SetLowestPriority() {
    ThreadState* state = m_state.load(std::memory_order_acquire);
    if (state == nullptr) return;
    state->lowestWanted.store(true);
    std::lock_guard<std::mutex> lock(state->tidInUse);
    const pid_t tid = state->tid.load();
    // 0: the thread has not recorded itself yet (it then applies the request itself) or its
    // entry has returned.
    if (tid != 0) ApplyLowest(*state, tid);
}

bool Thread::IsCurrent() const {
    ThreadState* state = m_state.load(std::memory_order_acquire);
    // Only the thread itself can find its own id there.
    return state != nullptr && state->tid.load(std::memory_order_relaxed) == CurrentTid();
}

bool StartDetachedThread(Thread::Entry entry, void* arg) {
    if (entry == nullptr) return false;
    auto* start = new (std::nothrow) DetachedStart{entry, arg, PriorityOrigin()};
    if (start == nullptr) return false;
    // The trampoline is this library's code, as the entry is: pinning one pins the other.
    if (TovarraStartLibraryThread(&DetachedTrampoline, start, reinterpret_cast<const void*>(entry)) != 0) return true;
    delete start;
    return false;
}

}  // namespace platform
