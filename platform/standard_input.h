// The program's standard input: whether anyone can end it later, and reading what it holds
// (waiting for it goes through platform/event_wait.h).
#pragma once

#include <cstddef>

namespace platform {

// True when standard input is a terminal or a pipe (or socket): something that ends it later
// (Ctrl-D, the writer closing it). False for /dev/null, a file or nothing at all, which would
// end at once and so cannot stand for "the user is done".
bool StandardInputCanEndLater();

enum class InputRead {
    Data,    // *got bytes were read
    End,     // the input has ended (Ctrl-D on a terminal, the writer closed a pipe)
    Empty,   // nothing was there after all (another reader took it): wait again
    Failed,  // the read failed; *error holds the system's error number
};

// Reads up to `size` bytes of what standard input holds. Call it once a wait reported Input, so
// that it does not wait itself.
InputRead ReadStandardInput(void* buffer, size_t size, size_t* got, int* error = nullptr);

}  // namespace platform
