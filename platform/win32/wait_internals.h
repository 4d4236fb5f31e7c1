// What the Windows wait sees of a stop request, a wake-up channel and standard input: their
// events, what standard input is, its read-ahead thread and the console line the last read left
// unfinished.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>

#include "platform/stop_request.h"
#include "platform/wake_channel.h"

namespace platform {

struct StopRequest::State {
    HANDLE requested = nullptr;  // manual-reset: set by the console handler, and set for good
    HANDLE released = nullptr;   // manual-reset: set when the object goes (a console close waits for it)
    bool installed = false;      // the handler is in the console's list
};

struct WakeChannel::State {
    // The bytes of the messages waiting, in a ring of fixed size: posting never allocates.
    static constexpr size_t kCapacity = 64 * 1024;

    SRWLOCK lock = SRWLOCK_INIT;
    HANDLE ready = nullptr;  // manual-reset: set while bytes wait (changed under the lock only)
    std::unique_ptr<unsigned char[]> ring;
    size_t head = 0;     // where the oldest waiting byte is
    size_t waiting = 0;  // how many bytes wait
};

namespace detail {

struct WaitAccess {
    using StopState = StopRequest::State;
    using WakeState = WakeChannel::State;
    static StopRequest::State* Of(const StopRequest& stop) { return stop.m_state.get(); }
    static WakeChannel::State* Of(const WakeChannel& channel) { return channel.m_state.get(); }
};

// What standard input is, which decides how it is waited for and read.
enum class InputKind {
    Console,  // a console's input buffer (*mode: its console mode)
    Pipe,     // a pipe or a socket: looked into, or read ahead where it cannot be
    Other,    // a disk file, NUL or another device: always readable
    None,     // no standard input at all
};

inline InputKind StandardInputKind(HANDLE* handle, DWORD* mode) {
    *handle = GetStdHandle(STD_INPUT_HANDLE);
    if (*handle == nullptr || *handle == INVALID_HANDLE_VALUE) return InputKind::None;
    switch (GetFileType(*handle)) {
        case FILE_TYPE_PIPE: return InputKind::Pipe;
        case FILE_TYPE_CHAR: return GetConsoleMode(*handle, mode) ? InputKind::Console : InputKind::Other;
        default: return InputKind::Other;
    }
}

// Standard input read ahead by a thread of its own, for a pipe that cannot be looked into (a
// socket; under Wine, a pipe of the host system): its blocking reads are what a wait sees. The
// event is set while a read of standard input returns at once; null when no such thread reads
// `input` (start: begin one now, if none was begun before).
HANDLE InputPumpReady(HANDLE input, bool start);

// True when the last read of a console in line mode filled the caller's buffer before the line's
// end: the console holds the rest itself, where no wait on its handle sees it, and a read returns
// it at once.
bool ConsoleLineRestPending();

}  // namespace detail
}  // namespace platform
