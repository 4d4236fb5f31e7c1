// Stop requests on Windows: a console control handler (Ctrl-C, Ctrl-Break, closing the console,
// shutting down) sets a manual-reset event that every wait sees, instead of ending the process.
#include "platform/stop_request.h"

#include <windows.h>

#include <initializer_list>

#include "platform/event_wait.h"
#include "platform/win32/wait_internals.h"

namespace platform {
namespace {

// A console control handler takes no context, so the one object of the process is found here.
// The handler uses it only under the lock, so the object's events are never closed under it.
SRWLOCK g_lock = SRWLOCK_INIT;
detail::WaitAccess::StopState* g_current = nullptr;

// After a console close or a shutdown the system ends the process once the handler returns
// (and at the latest some 5 s after the event), so the handler waits, a little less than that,
// for the object to go: the program has released what it holds (the device powered down) by then.
constexpr DWORD kCleanUpWaitMs = 4000;

BOOL WINAPI OnConsoleControl(DWORD type) {
    const bool ending = type == CTRL_CLOSE_EVENT || type == CTRL_SHUTDOWN_EVENT;
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && !ending) return FALSE;
    HANDLE released = nullptr;
    AcquireSRWLockShared(&g_lock);
    detail::WaitAccess::StopState* s = g_current;
    if (s != nullptr) {
        SetEvent(s->requested);
        // A handle of the handler's own to wait on, since the object may go meanwhile.
        if (ending && !DuplicateHandle(GetCurrentProcess(), s->released, GetCurrentProcess(), &released, 0, FALSE,
                                       DUPLICATE_SAME_ACCESS))
            released = nullptr;
    }
    ReleaseSRWLockShared(&g_lock);
    // A request in the instant between the object's going and the handler's removal is taken
    // and dropped, as the object's end takes the requests still pending.
    if (s == nullptr) return TRUE;
    if (released != nullptr) {
        WaitForSingleObject(released, kCleanUpWaitMs);
        CloseHandle(released);
    }
    return TRUE;
}

}  // namespace

StopRequest::StopRequest() : m_state(new State) {
    State& s = *m_state;
    s.requested = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    s.released = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (s.requested == nullptr || s.released == nullptr) return;
    AcquireSRWLockExclusive(&g_lock);
    const bool first = g_current == nullptr;
    if (first) g_current = &s;
    ReleaseSRWLockExclusive(&g_lock);
    if (!first) return;  // another object takes the requests: this one never sees any
    if (SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
        s.installed = true;
        return;
    }
    AcquireSRWLockExclusive(&g_lock);
    g_current = nullptr;
    ReleaseSRWLockExclusive(&g_lock);
}

StopRequest::~StopRequest() {
    State& s = *m_state;
    if (s.installed) {
        // A handler waiting for the clean-up after a console close may return now.
        SetEvent(s.released);
        AcquireSRWLockExclusive(&g_lock);
        g_current = nullptr;
        ReleaseSRWLockExclusive(&g_lock);
        SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    }
    for (HANDLE h : {s.requested, s.released})
        if (h != nullptr) CloseHandle(h);
}

bool StopRequest::Active() const { return m_state->installed; }

bool StopRequest::Requested() const {
    return m_state->installed && WaitForSingleObject(m_state->requested, 0) == WAIT_OBJECT_0;
}

bool StopRequest::WaitFor(uint32_t timeoutMs) const {
    WaitSources sources;
    sources.stop = this;
    return WaitForEvent(sources, timeoutMs) == WaitResult::Stop;
}

}  // namespace platform
