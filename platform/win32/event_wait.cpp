// The one wait on Windows: WaitForMultipleObjects on the stop request's event, the channel's
// event and a console's input handle. A pipe's handle cannot be waited for (it is no waitable
// object, and no overlapped read can be put on an inherited synchronous standard input), so a
// pipe is looked into with PeekNamedPipe in slices of at most 20 ms, during which the wait still
// wakes at once for the events; one that cannot be looked into is read ahead by a thread whose
// event is waited for instead.
#include "platform/event_wait.h"

#include <windows.h>

#include <chrono>

#include "platform/win32/wait_internals.h"

namespace platform {
namespace {

constexpr DWORD kPollSliceMs = 20;

// How many console input records are looked at, at most: a line typed ahead of this many key
// events (some 500 characters) counts as ready, and its read then waits for the Enter key.
constexpr DWORD kMaxRecords = 1024;

enum class ConsoleInput {
    Ready,    // a read returns without waiting
    Empty,    // the buffer holds no records at all
    Skipped,  // it held only records a read skips, which are taken out now
    Partial,  // the start of a line, without its Enter yet: a read would wait for the rest
};

// Held while the console's records are looked at and taken out, so that two waiting threads
// never take out records the other has not seen (the console is the process's one input).
SRWLOCK g_consoleLock = SRWLOCK_INIT;

// What a read of the console would find. Events a read skips (mouse, focus, key releases, keys
// without a character) are taken out when nothing else waits, so that they stop signalling the
// handle and waking the wait for nothing.
ConsoleInput LookAtConsole(HANDLE h, DWORD mode) {
    DWORD count = 0;
    if (!GetNumberOfConsoleInputEvents(h, &count)) return ConsoleInput::Ready;  // the read says why
    if (count == 0) return ConsoleInput::Empty;
    if (count > kMaxRecords) count = kMaxRecords;
    static_assert(sizeof(INPUT_RECORD) * kMaxRecords <= 32 * 1024, "the records fit on the stack");
    INPUT_RECORD records[kMaxRecords];
    DWORD seen = 0;
    if (!PeekConsoleInputA(h, records, count, &seen)) return ConsoleInput::Ready;
    const bool lineMode = (mode & ENABLE_LINE_INPUT) != 0;
    bool characters = false;
    for (DWORD i = 0; i < seen; ++i) {
        if (records[i].EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
        if (!key.bKeyDown || key.uChar.AsciiChar == 0) continue;
        // In line mode a read returns once the line is complete; otherwise at any character.
        if (!lineMode || key.uChar.AsciiChar == '\r' || key.uChar.AsciiChar == '\n') return ConsoleInput::Ready;
        characters = true;
    }
    if (characters) return seen == kMaxRecords ? ConsoleInput::Ready : ConsoleInput::Partial;
    // The records just seen: input is read once a wait reported it, not while one looks.
    DWORD removed = 0;
    if (seen == 0) return ConsoleInput::Empty;
    ReadConsoleInputA(h, records, seen, &removed);
    return ConsoleInput::Skipped;
}

ConsoleInput InspectConsole(HANDLE h, DWORD mode) {
    AcquireSRWLockExclusive(&g_consoleLock);
    const ConsoleInput found = LookAtConsole(h, mode);
    ReleaseSRWLockExclusive(&g_consoleLock);
    return found;
}

// Whether a read of the pipe returns at once: data, or the end (its writer gone). A pipe that
// cannot be looked into any more is readable too: the read tells what is wrong.
bool PipeReadable(HANDLE h) {
    DWORD available = 0;
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) return true;
    return available > 0;
}

// Whether the pipe can be looked into at all (a socket cannot, nor under Wine a pipe of the host
// system).
bool PipePeekable(HANDLE h) {
    DWORD available = 0;
    return PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr) || GetLastError() == ERROR_BROKEN_PIPE;
}

// How standard input is watched in a wait.
enum class InputWatch {
    None,     // it is not
    Console,  // its handle is waited for, and its records looked at
    Pipe,     // looked into in slices
    Pumped,   // the read-ahead thread's event is waited for
    Always,   // a read returns at once: a file, NUL, no input, the rest of a console line
};

}  // namespace

WaitResult WaitForEvent(const WaitSources& sources, uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    auto* stop = sources.stop != nullptr ? detail::WaitAccess::Of(*sources.stop) : nullptr;
    auto* wake = sources.wake != nullptr ? detail::WaitAccess::Of(*sources.wake) : nullptr;
    const bool forever = timeoutMs == kWaitForever;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);

    InputWatch watch = InputWatch::None;
    HANDLE input = nullptr, pumped = nullptr;
    DWORD mode = 0;
    if (sources.standardInput) {
        switch (detail::StandardInputKind(&input, &mode)) {
            case detail::InputKind::Console:
                watch = detail::ConsoleLineRestPending() ? InputWatch::Always : InputWatch::Console;
                break;
            case detail::InputKind::Pipe:
                pumped = detail::InputPumpReady(input, false);
                if (pumped == nullptr && !PipePeekable(input)) pumped = detail::InputPumpReady(input, true);
                watch = pumped != nullptr ? InputWatch::Pumped : InputWatch::Pipe;
                break;
            case detail::InputKind::Other:
            case detail::InputKind::None: watch = InputWatch::Always; break;
        }
    }
    // A console whose buffer holds the start of a line is looked at in slices, as a pipe is: its
    // handle stays signalled until the line is read. So is one whose handle was signalled with
    // nothing in it, for a slice, so that such a handle cannot make the wait spin.
    bool consolePolled = false;

    for (bool first = true;; first = false) {
        HANDLE handles[3];
        DWORD n = 0;
        DWORD stopAt = MAXDWORD, wakeAt = MAXDWORD, inputAt = MAXDWORD;
        if (stop != nullptr && stop->installed) {
            stopAt = n;
            handles[n++] = stop->requested;
        }
        if (wake != nullptr && wake->ready != nullptr) {
            wakeAt = n;
            handles[n++] = wake->ready;
        }
        if ((watch == InputWatch::Console && !consolePolled) || watch == InputWatch::Pumped) {
            inputAt = n;
            handles[n++] = watch == InputWatch::Pumped ? pumped : input;
        }
        const bool polled = watch == InputWatch::Pipe || watch == InputWatch::Always || consolePolled;

        DWORD ms = INFINITE;
        if (!forever) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            ms = left > 0 ? static_cast<DWORD>(left) : 0;
        }
        // The first look waits for nothing, so that the stop and the channel come before an input
        // that is ready at once.
        if (polled) ms = first || watch == InputWatch::Always ? 0 : (ms < kPollSliceMs ? ms : kPollSliceMs);

        DWORD r = WAIT_TIMEOUT;
        if (n > 0)
            r = WaitForMultipleObjects(n, handles, FALSE, ms);
        else if (ms > 0)
            Sleep(ms);
        if (r == WAIT_FAILED) return WaitResult::Failed;
        if (r != WAIT_TIMEOUT) {
            const DWORD at = r - WAIT_OBJECT_0;
            if (at == stopAt) return WaitResult::Stop;
            if (at == wakeAt) return WaitResult::Wake;
            if (at == inputAt) {
                if (watch == InputWatch::Pumped) return WaitResult::Input;
                switch (InspectConsole(input, mode)) {
                    case ConsoleInput::Ready: return WaitResult::Input;
                    case ConsoleInput::Partial:
                    case ConsoleInput::Empty: consolePolled = true; break;
                    case ConsoleInput::Skipped: break;
                }
            }
        } else {
            if (watch == InputWatch::Always) return WaitResult::Input;
            if (watch == InputWatch::Pipe && PipeReadable(input)) return WaitResult::Input;
            if (consolePolled) {
                switch (InspectConsole(input, mode)) {
                    case ConsoleInput::Ready: return WaitResult::Input;
                    case ConsoleInput::Partial: break;
                    case ConsoleInput::Empty:
                    case ConsoleInput::Skipped: consolePolled = false; break;
                }
            }
        }
        if (!forever && Clock::now() >= deadline) return WaitResult::TimedOut;
    }
}

}  // namespace platform
