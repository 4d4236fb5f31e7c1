// Window messages of the shared runtime: message-only windows owned by threads, one message queue
// per thread, registered message names.
//
// A window is only an entry in a table from handle to its owner thread's queue. Handles are
// numbers handed out once and never again, so a stale handle simply finds no entry: nothing is
// ever reached through a handle's value. One mutex guards the table, the names and every queue;
// each queue has its own condition variable, on which only its thread waits. A queue's storage
// is allocated when its thread first creates a window or posts to itself, never by a post to a
// window, so delivering to windows allocates nothing.
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/winapi/user32/message_ring.h"
#include "tovarra/wintypes.h"

namespace {

constexpr UINT kFirstRegisteredMessage = 0xC000;
constexpr UINT kLastRegisteredMessage = 0xFFFF;
// Window handles start well away from 0 and from the small negative pseudo-handles.
constexpr uintptr_t kFirstHandle = 0x10000;

struct ThreadQueue {
    MessageRing messages;
    std::condition_variable ready;
};

struct State {
    std::mutex mutex;
    std::unordered_map<uintptr_t, ThreadQueue*> windows;  // live window -> its owner's queue
    uintptr_t nextHandle = kFirstHandle;
    std::unordered_map<std::string, UINT> messageIds;  // lower-cased name -> id
    UINT nextMessageId = kFirstRegisteredMessage;
};

// Never destroyed: threads may still post while the process exits.
State& Global() {
    static State* state = new State;
    return *state;
}

// The calling thread's queue. When the thread ends, its windows go with it.
class ThreadState {
public:
    ThreadState() = default;
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;
    ~ThreadState() {
        State& g = Global();
        std::lock_guard<std::mutex> lock(g.mutex);
        for (auto it = g.windows.begin(); it != g.windows.end();) {
            if (it->second == &queue)
                it = g.windows.erase(it);
            else
                ++it;
        }
    }
    ThreadQueue queue;
};

ThreadQueue& OwnQueue() {
    thread_local ThreadState state;
    return state.queue;
}

// Under the mutex: gives the calling thread's queue its storage, once. False when that failed.
bool ReserveOwnQueue(ThreadQueue& own) {
    if (own.messages.Reserve()) return true;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
}

uintptr_t HandleValue(HWND hWnd) { return reinterpret_cast<uintptr_t>(hWnd); }

DWORD NowMs() {
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Under the mutex: the queue of the live window hWnd, or null.
ThreadQueue* OwnerQueue(State& g, HWND hWnd) {
    auto it = g.windows.find(HandleValue(hWnd));
    return it == g.windows.end() ? nullptr : it->second;
}

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

bool MessageMatches(const MSG& m, HWND filter, UINT filterMin, UINT filterMax) {
    if (filter == kThreadMessagesOnly) {
        if (m.hwnd != nullptr) return false;
    } else if (filter != nullptr && m.hwnd != filter) {
        return false;
    }
    if (filterMin == 0 && filterMax == 0) return true;
    return m.message >= filterMin && m.message <= filterMax;
}

enum class TakeResult { Taken, TimedOut, BadWindow };

// Takes the oldest matching message of the calling thread's queue. waitMs 0 only looks;
// INFINITE waits as long as it takes.
TakeResult Take(MSG* out, HWND hWnd, UINT filterMin, UINT filterMax, bool remove, DWORD waitMs) {
    State& g = Global();
    ThreadQueue& own = OwnQueue();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::unique_lock<std::mutex> lock(g.mutex);
    for (;;) {
        // Only this thread can destroy its windows, so one look would do; it costs nothing.
        if (hWnd != nullptr && hWnd != kThreadMessagesOnly && OwnerQueue(g, hWnd) != &own) return TakeResult::BadWindow;
        for (size_t i = 0; i < own.messages.Size(); ++i) {
            const MSG& m = own.messages.At(i);
            if (!MessageMatches(m, hWnd, filterMin, filterMax)) continue;
            *out = m;
            if (remove) own.messages.RemoveAt(i);
            return TakeResult::Taken;
        }
        if (waitMs == 0) return TakeResult::TimedOut;
        if (waitMs == INFINITE) {
            own.ready.wait(lock);
        } else if (own.ready.wait_until(lock, deadline) == std::cv_status::timeout) {
            waitMs = 0;  // one last look, then give up
        }
    }
}

}  // namespace

UINT RegisterWindowMessageA(LPCSTR lpString) {
    if (lpString == nullptr || *lpString == '\0') return 0;
    try {
        std::string key(lpString);
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        State& g = Global();
        std::lock_guard<std::mutex> lock(g.mutex);
        auto it = g.messageIds.find(key);
        if (it != g.messageIds.end()) return it->second;
        if (g.nextMessageId > kLastRegisteredMessage) return 0;
        const UINT id = g.nextMessageId;
        g.messageIds.emplace(std::move(key), id);
        ++g.nextMessageId;
        return id;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

BOOL IsWindow(HWND hWnd) {
    if (hWnd == nullptr) return FALSE;
    State& g = Global();
    std::lock_guard<std::mutex> lock(g.mutex);
    return OwnerQueue(g, hWnd) != nullptr ? TRUE : FALSE;
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    State& g = Global();
    ThreadQueue* queue = nullptr;
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        if (hWnd == nullptr) {
            queue = &OwnQueue();
            if (!ReserveOwnQueue(*queue)) return FALSE;
        } else {
            queue = OwnerQueue(g, hWnd);
        }
        if (queue == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // A full queue takes no more, and nothing already in it is dropped.
        if (!queue->messages.PushBack(MSG{hWnd, Msg, wParam, lParam, NowMs(), POINT{0, 0}})) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return FALSE;
        }
        // Notified under the mutex: once it is released the owner may end and its queue go.
        queue->ready.notify_one();
    }
    return TRUE;
}

HWND CreateWindowExA(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND hWndParent, HMENU, HINSTANCE, LPVOID) {
    if (hWndParent != HWND_MESSAGE) return nullptr;
    State& g = Global();
    ThreadQueue& own = OwnQueue();
    std::lock_guard<std::mutex> lock(g.mutex);
    // Once a thread has a window, posts to it find storage ready and never allocate.
    if (!ReserveOwnQueue(own)) return nullptr;
    try {
        const uintptr_t handle = g.nextHandle;
        g.windows.emplace(handle, &own);
        ++g.nextHandle;
        return reinterpret_cast<HWND>(handle);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BOOL DestroyWindow(HWND hWnd) {
    if (hWnd == nullptr) return FALSE;
    State& g = Global();
    ThreadQueue& own = OwnQueue();
    std::lock_guard<std::mutex> lock(g.mutex);
    auto it = g.windows.find(HandleValue(hWnd));
    if (it == g.windows.end() || it->second != &own) return FALSE;
    g.windows.erase(it);
    own.messages.RemoveIf([hWnd](const MSG& m) { return m.hwnd == hWnd; });
    return TRUE;
}

BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    if (lpMsg == nullptr) return FALSE;
    const bool remove = (wRemoveMsg & PM_REMOVE) != 0;
    return Take(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, remove, 0) == TakeResult::Taken ? TRUE : FALSE;
}

BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (lpMsg == nullptr) return -1;
    if (Take(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, INFINITE) != TakeResult::Taken) return -1;
    return lpMsg->message == WM_QUIT ? 0 : 1;
}

BOOL TovarraWaitMessage(MSG* msg, HWND hWnd, DWORD timeoutMs) {
    if (msg == nullptr) return FALSE;
    return Take(msg, hWnd, 0, 0, true, timeoutMs) == TakeResult::Taken ? TRUE : FALSE;
}
