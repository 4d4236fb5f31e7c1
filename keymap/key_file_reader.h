// The key-file reader: streams through a key file once and reports each entry it reads.
//
// A key file is a sequence of tokens (runs of characters other than space, tab, LF, CR, VT and
// FF). A token beginning with a capital I is a key name followed by two hexadecimal numbers, the
// raw code's low half and then its high half, each after any whitespace (line breaks included).
// A token beginning with anything else skips itself and the rest of its line. A number is read as
// a stream reads an unsigned hexadecimal integer: an optional 0x or 0X, digits of either case
// with any leading zeros, ending before the first non-digit (which is left to be read next). A
// number without a digit, or above FFFFFFFF, cannot be read and ends the reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace keymap {

// Tokens are copied up to this many bytes; the rest of a longer token is passed over. A key name
// that long is longer than any vocabulary name, so it matches nothing (its code is 0).
constexpr size_t kMaxTokenCopy = 256;

// How much of a file is read at a time.
constexpr size_t kKeyFileChunkSize = 64 * 1024;

struct KeyFileEvents {
    virtual ~KeyFileEvents() = default;
    // A key entry whose two numbers were read. code = KeyCodeFromName(name) (0 for a cut name);
    // 0 binds nothing. line: where the name stands (1-based).
    virtual void OnEntry(const std::string& name, uint32_t low, uint32_t high, uint32_t code, unsigned line) = 0;
    // A token not beginning with 'I' at `line`: it and the rest of its line were skipped.
    virtual void OnSkippedLine(const std::string& firstToken, unsigned line) {
        (void)firstToken;
        (void)line;
    }
    // Reading stopped: a number of the entry `name` (whose name is at `line`) could not be read.
    // reason says which number, where, and why, e.g.
    //   high half (line 4): "in" is not a hexadecimal number
    virtual void OnStop(const std::string& name, unsigned line, const std::string& reason) {
        (void)name;
        (void)line;
        (void)reason;
    }
};

// Reads the named file, which must be a regular file (a directory, a pipe or a device is refused
// without being read). False when it could not be opened, is no regular file or a read failed,
// with the reason in *error when error is given; events seen before a failed read have been
// reported.
bool ReadKeyFile(const char* path, KeyFileEvents& events, std::string* error = nullptr);

// Reads an open file from its current position to its end, chunkSize bytes at a time.
bool ReadKeyStream(std::FILE* file, KeyFileEvents& events, std::string* error = nullptr,
                   size_t chunkSize = kKeyFileChunkSize);

// Reads key-file text held in memory.
void ReadKeyText(std::string_view text, KeyFileEvents& events);

}  // namespace keymap
