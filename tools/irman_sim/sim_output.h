// The simulator command's output: each line goes out as it is written, even into a pipe, so a
// reader sees each line as it happens.
#pragma once

#include <string>

namespace irmansim {

// printf to standard output, flushed at once.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// An error line on stderr: "PROGRAM: " and the printf text (which ends with its newline).
void SayError(const std::string& program, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace irmansim
