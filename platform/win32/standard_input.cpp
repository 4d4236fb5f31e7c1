// Standard input on Windows: the process's standard input handle, read with ReadFile (a console
// in line mode returns a typed line with its "\r\n"; Ctrl-Z Enter ends the input). A pipe that
// cannot be looked into is read ahead by a thread of its own, whose reads a wait can see.
#include "platform/standard_input.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "platform/win32/wait_internals.h"

namespace platform {
namespace {

constexpr char kCtrlZ = 0x1A;

// Standard input is one per process, and so is what its console still holds of a line.
std::atomic<bool> g_consoleLineRest{false};

// What the read-ahead thread has read and nobody has taken yet. It lives as long as the process
// (the thread may still be in a read when the process ends), so it has no destructor to run.
struct InputPump {
    SRWLOCK lock = SRWLOCK_INIT;
    bool begun = false;       // a start was tried (only one ever is)
    HANDLE source = nullptr;  // what the thread reads; null when it does not run
    HANDLE ready = nullptr;   // manual-reset: set while data, the end or an error waits
    HANDLE room = nullptr;    // auto-reset: the buffer was emptied, the thread reads again
    char buffer[4096] = {};
    size_t begin = 0, end = 0;  // the bytes not yet taken
    bool ended = false;
    DWORD error = 0;
};
InputPump g_pump;

bool IsEnd(BOOL ok, DWORD read, DWORD error) {
    return ok ? read == 0 : error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF;
}

DWORD WINAPI PumpInput(void*) {
    for (;;) {
        WaitForSingleObject(g_pump.room, INFINITE);
        char chunk[sizeof g_pump.buffer];
        DWORD n = 0;
        const BOOL ok = ReadFile(g_pump.source, chunk, sizeof chunk, &n, nullptr);
        const DWORD error = ok ? 0 : GetLastError();
        const bool data = ok && n > 0;
        AcquireSRWLockExclusive(&g_pump.lock);
        if (data) {
            std::memcpy(g_pump.buffer, chunk, n);
            g_pump.begin = 0;
            g_pump.end = n;
        } else if (IsEnd(ok, n, error)) {
            g_pump.ended = true;
        } else {
            g_pump.error = error;
        }
        SetEvent(g_pump.ready);
        ReleaseSRWLockExclusive(&g_pump.lock);
        if (!data) return 0;  // the end and a failure stay as they are
    }
}

// Takes what the read-ahead thread holds, as a read would return it.
InputRead TakePumped(void* buffer, size_t size, size_t* got, int* error) {
    AcquireSRWLockExclusive(&g_pump.lock);
    InputRead result = InputRead::Empty;
    if (g_pump.begin < g_pump.end) {
        const size_t n = size < g_pump.end - g_pump.begin ? size : g_pump.end - g_pump.begin;
        std::memcpy(buffer, g_pump.buffer + g_pump.begin, n);
        g_pump.begin += n;
        *got = n;
        result = InputRead::Data;
        if (g_pump.begin == g_pump.end) {
            ResetEvent(g_pump.ready);
            SetEvent(g_pump.room);
        }
    } else if (g_pump.error != 0) {
        if (error != nullptr) *error = static_cast<int>(g_pump.error);
        result = InputRead::Failed;
    } else if (g_pump.ended) {
        result = InputRead::End;
    }
    ReleaseSRWLockExclusive(&g_pump.lock);
    return result;
}

}  // namespace

bool detail::ConsoleLineRestPending() { return g_consoleLineRest.load(std::memory_order_relaxed); }

HANDLE detail::InputPumpReady(HANDLE input, bool start) {
    AcquireSRWLockExclusive(&g_pump.lock);
    if (start && !g_pump.begun) {
        g_pump.begun = true;
        g_pump.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        g_pump.room = CreateEventA(nullptr, FALSE, TRUE, nullptr);
        g_pump.source = input;
        HANDLE thread = g_pump.ready != nullptr && g_pump.room != nullptr
                            ? CreateThread(nullptr, 64 * 1024, PumpInput, nullptr, 0, nullptr)
                            : nullptr;
        if (thread != nullptr) {
            CloseHandle(thread);
        } else {
            for (HANDLE* h : {&g_pump.ready, &g_pump.room}) {
                if (*h != nullptr) CloseHandle(*h);
                *h = nullptr;
            }
            g_pump.source = nullptr;
        }
    }
    HANDLE ready = g_pump.source != nullptr && g_pump.source == input ? g_pump.ready : nullptr;
    ReleaseSRWLockExclusive(&g_pump.lock);
    return ready;
}

bool StandardInputCanEndLater() {
    HANDLE h = nullptr;
    DWORD mode = 0;
    switch (detail::StandardInputKind(&h, &mode)) {
        case detail::InputKind::Console:
        case detail::InputKind::Pipe: return true;
        case detail::InputKind::Other:
        case detail::InputKind::None: return false;
    }
    return false;
}

InputRead ReadStandardInput(void* buffer, size_t size, size_t* got, int* error) {
    *got = 0;
    HANDLE h = nullptr;
    DWORD mode = 0;
    const detail::InputKind kind = detail::StandardInputKind(&h, &mode);
    if (kind == detail::InputKind::None) {
        if (error != nullptr) *error = ERROR_INVALID_HANDLE;
        return InputRead::Failed;
    }
    if (kind == detail::InputKind::Pipe && detail::InputPumpReady(h, false) != nullptr)
        return TakePumped(buffer, size, got, error);
    const DWORD want = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    DWORD n = 0;
    const BOOL ok = ReadFile(h, buffer, want, &n, nullptr);
    const DWORD e = ok ? 0 : GetLastError();
    if (!ok) {
        // The writer of a pipe closed it.
        if (IsEnd(ok, n, e)) return InputRead::End;
        // Ctrl-C while a console read was under way: the stop request shows in the next wait.
        if (kind == detail::InputKind::Console && e == ERROR_OPERATION_ABORTED) return InputRead::Empty;
        if (error != nullptr) *error = static_cast<int>(e);
        return InputRead::Failed;
    }
    const char* bytes = static_cast<const char*>(buffer);
    if (kind == detail::InputKind::Console) {
        if ((mode & ENABLE_LINE_INPUT) != 0)
            g_consoleLineRest.store(n == want && n > 0 && bytes[n - 1] != '\n', std::memory_order_relaxed);
        // Ctrl-Z at the start of a line is the console's end of input (ReadFile may have made it 0
        // bytes already).
        if (n > 0 && bytes[0] == kCtrlZ) return InputRead::End;
    }
    // 0 bytes: the end of a file, and of a pipe where the system reports it so (Wine's pipes of
    // the host system do).
    if (n == 0) return InputRead::End;
    *got = n;
    return InputRead::Data;
}

}  // namespace platform
