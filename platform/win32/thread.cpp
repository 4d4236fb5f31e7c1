// Threads over _beginthreadex. The new thread records its own thread id in a block it shares with
// the Thread object, before its entry runs, and IsCurrent compares against that id. The priority
// is set through the thread's handle, which exists from the moment the thread is created, so it
// takes effect whether the thread has begun running yet or not.
#include "platform/thread.h"

#include <windows.h>

#include <process.h>

#include <exception>
#include <new>

#include "platform/win32/sent_messages.h"

namespace platform {

static_assert(sizeof(HANDLE) <= 16, "handle storage too small");

namespace detail {

struct ThreadState {
    Thread::Entry entry = nullptr;
    void* arg = nullptr;
    // One for the Thread object (until Join or Detach), one for the thread (until it ends).
    std::atomic<int> references{2};
    // The thread's id while its entry runs; 0 (never a thread id) before and after, so an id the
    // system hands to another thread later cannot match.
    std::atomic<DWORD> threadId{0};
};

}  // namespace detail

namespace {

using detail::ThreadState;

void Unref(ThreadState* state) {
    if (state->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete state;
}

unsigned __stdcall Trampoline(void* p) {
    auto* state = static_cast<ThreadState*>(p);
    state->threadId.store(GetCurrentThreadId(), std::memory_order_release);
    const unsigned result = state->entry(state->arg);
    state->threadId.store(0, std::memory_order_release);
    Unref(state);
    return result;
}

HANDLE& Handle(unsigned char* storage) { return *reinterpret_cast<HANDLE*>(storage); }

// A detached thread that holds a reference on the library of its entry's code.
struct LibraryThread {
    Thread::Entry entry;
    void* arg;
    HMODULE library;  // null when no reference could be taken
};

// A reference of its own on the library holding this code; null for code of the program itself,
// which is never unloaded (the thread then simply returns), or when none could be taken (the
// thread still runs, as an ordinary one).
HMODULE PinLibraryOf(const void* code) {
    const auto address = static_cast<LPCSTR>(code);
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            address, &module) ||
        module == GetModuleHandleA(nullptr))
        return nullptr;
    HMODULE pinned = nullptr;
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, address, &pinned) ? pinned : nullptr;
}

unsigned __stdcall LibraryTrampoline(void* p) {
    const LibraryThread block = *static_cast<LibraryThread*>(p);
    delete static_cast<LibraryThread*>(p);
    const unsigned result = block.entry(block.arg);
    // This code may live in that very library: the system drops the reference and ends the thread
    // without returning here, so none of the library's code runs once it may be unloaded.
    if (block.library != nullptr) FreeLibraryAndExitThread(block.library, result);
    return result;
}

}  // namespace

Thread::~Thread() {
    if (Joinable()) std::terminate();
}

bool Thread::Start(Entry entry, void* arg) {
    if (Joinable() || entry == nullptr) return false;
    auto* state = new (std::nothrow) ThreadState;
    if (state == nullptr) return false;
    state->entry = entry;
    state->arg = arg;
    // Published before the thread exists, so the thread itself may read it at once.
    m_state.store(state, std::memory_order_release);
    const uintptr_t handle = _beginthreadex(nullptr, 0, &Trampoline, state, 0, nullptr);
    if (handle == 0) {
        m_state.store(nullptr, std::memory_order_release);
        delete state;
        return false;
    }
    Handle(m_handle) = reinterpret_cast<HANDLE>(handle);
    return true;
}

void Thread::Join() {
    ThreadState* state = m_state.load(std::memory_order_acquire);
    if (state == nullptr) return;
    // A thread waiting for its own end would wait for ever: it is let go instead.
    if (IsCurrent()) {
        Detach();
        return;
    }
    // A host's thread joins a reader that may be sending its windows a message.
    WaitDispatchingSentMessages(Handle(m_handle));
    CloseHandle(Handle(m_handle));
    Handle(m_handle) = nullptr;
    m_state.store(nullptr, std::memory_order_release);
    Unref(state);
}

void Thread::Detach() {
    ThreadState* state = m_state.load(std::memory_order_acquire);
    if (state == nullptr) return;
    CloseHandle(Handle(m_handle));
    Handle(m_handle) = nullptr;
    m_state.store(nullptr, std::memory_order_release);
    Unref(state);
}

void Thread::SetLowestPriority() {
    if (!Joinable()) return;
    // The handle keeps the thread object alive, so this is safe even once the thread has ended
    // (the call then changes nothing that matters).
    SetThreadPriority(Handle(m_handle), THREAD_PRIORITY_LOWEST);
}

bool Thread::IsCurrent() const {
    ThreadState* state = m_state.load(std::memory_order_acquire);
    // Only the thread itself can find its own id there.
    return state != nullptr && state->threadId.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

bool StartDetachedThread(Thread::Entry entry, void* arg) {
    if (entry == nullptr) return false;
    const HMODULE library = PinLibraryOf(reinterpret_cast<const void*>(entry));
    auto* block = new (std::nothrow) LibraryThread{entry, arg, library};
    if (block == nullptr) {
        if (library != nullptr) FreeLibrary(library);
        return false;
    }
    const uintptr_t handle = _beginthreadex(nullptr, 0, &LibraryTrampoline, block, 0, nullptr);
    if (handle == 0) {
        delete block;
        if (library != nullptr) FreeLibrary(library);
        return false;
    }
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return true;
}

}  // namespace platform
