// The monitor over a critical section and an event per waiting thread; a wait dispatches the
// messages sent to the waiting thread meanwhile.
#include "platform/modal_wait.h"

#include <windows.h>

#include <new>

#include "platform/win32/sent_messages.h"

namespace platform {

namespace {

struct Waiter {
    HANDLE event;
    Waiter* next;
};

struct MonitorState {
    CRITICAL_SECTION section;
    Waiter* waiters = nullptr;  // notified and taken off all at once
};

static_assert(sizeof(MonitorState) <= 160, "storage too small");

MonitorState& State(unsigned char* storage) { return *reinterpret_cast<MonitorState*>(storage); }

// Sent messages waiting already are dispatched first: the wait itself wakes only for new ones.
void DispatchSentMessages() {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

}  // namespace

void WaitDispatchingSentMessages(HANDLE handle) {
    for (;;) {
        DispatchSentMessages();
        const DWORD woken = MsgWaitForMultipleObjectsEx(1, &handle, INFINITE, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
        if (woken == WAIT_OBJECT_0) return;
        if (woken == WAIT_OBJECT_0 + 1) continue;
        // The system could not wait that way: wait plainly rather than not at all.
        WaitForSingleObject(handle, INFINITE);
        return;
    }
}

Monitor::Monitor() {
    MonitorState* state = new (m_storage) MonitorState;
    InitializeCriticalSection(&state->section);
}

Monitor::~Monitor() {
    MonitorState& state = State(m_storage);
    DeleteCriticalSection(&state.section);
    state.~MonitorState();
}

void Monitor::Lock() { EnterCriticalSection(&State(m_storage).section); }

void Monitor::Unlock() { LeaveCriticalSection(&State(m_storage).section); }

void Monitor::Wait() {
    MonitorState& state = State(m_storage);
    Waiter self{CreateEventW(nullptr, TRUE, FALSE, nullptr), state.waiters};
    if (self.event == nullptr) {
        // No event to wait on: a short pause stands for the wait, and the caller looks again.
        LeaveCriticalSection(&state.section);
        Sleep(1);
        EnterCriticalSection(&state.section);
        return;
    }
    state.waiters = &self;
    LeaveCriticalSection(&state.section);
    WaitDispatchingSentMessages(self.event);
    EnterCriticalSection(&state.section);
    // NotifyAll took it off the list before it set the event.
    CloseHandle(self.event);
}

bool Monitor::WaitFor(uint32_t timeoutMs) {
    MonitorState& state = State(m_storage);
    Waiter self{CreateEventW(nullptr, TRUE, FALSE, nullptr), state.waiters};
    if (self.event == nullptr) {
        LeaveCriticalSection(&state.section);
        Sleep(1);
        EnterCriticalSection(&state.section);
        return true;
    }
    state.waiters = &self;
    LeaveCriticalSection(&state.section);
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        DispatchSentMessages();
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        const DWORD woken = MsgWaitForMultipleObjectsEx(1, &self.event, left, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
        if (woken == WAIT_OBJECT_0 + 1 && left != 0) continue;
        if (woken == WAIT_OBJECT_0 || woken == WAIT_TIMEOUT || woken == WAIT_OBJECT_0 + 1) break;
        // The system could not wait that way: wait plainly rather than not at all.
        WaitForSingleObject(self.event, left);
        break;
    }
    EnterCriticalSection(&state.section);
    // Notified (and so taken off the list) when the event is set; otherwise it is still listed.
    const bool notified = WaitForSingleObject(self.event, 0) == WAIT_OBJECT_0;
    if (!notified) {
        for (Waiter** at = &state.waiters; *at != nullptr; at = &(*at)->next) {
            if (*at == &self) {
                *at = self.next;
                break;
            }
        }
    }
    CloseHandle(self.event);
    return notified;
}

void Monitor::NotifyAll() {
    MonitorState& state = State(m_storage);
    for (Waiter* waiter = state.waiters; waiter != nullptr;) {
        Waiter* const next = waiter->next;
        SetEvent(waiter->event);
        waiter = next;
    }
    state.waiters = nullptr;
}

uint64_t CurrentThreadToken() { return GetCurrentThreadId(); }

}  // namespace platform
