// Key files as the receiver reads them: the bindings they yield and how raw codes are shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace cli {

struct KeyBinding {
    std::string name;  // the key name as written in the file
    uint32_t code = 0;
    unsigned line = 0;
};

struct KeyFileContents {
    std::map<uint64_t, KeyBinding> bindings;  // the first binding of each raw code wins, as in the receiver
    bool stopped = false;                     // a number could not be read: the rest was not read
    unsigned stopLine = 0;
    std::string stopName;
    std::string stopReason;  // as PrintableReason shows it
};

// Reads the file with the receiver's own reader. False, with the reason in *error, when it
// cannot be opened or read.
bool ReadBindings(const std::string& path, KeyFileContents* out, std::string* error);

// Opens the file for reading to tell why it cannot be read ("No such file or directory",
// "is a directory", not a regular file, which the receiver does not read); true when it can be.
bool CanRead(const std::string& path, std::string* error);

inline uint64_t RawCode(uint32_t low, uint32_t high) { return (static_cast<uint64_t>(high) << 32) | low; }
// 0xBC9A78563412 (twelve digits for the codes of an IRMan device, sixteen when wider).
std::string FormatRawCode(uint64_t raw);
// The two numbers of a key-file entry: "78563412 BC9A".
std::string KeyFileNumbers(uint64_t raw);
// "IRVK_PLAY (0x200000)"; a code outside the IRVK table shows as its number alone.
std::string KeyLabel(uint32_t code);
// The reader's reason for stopping, as the tool shows it. The reader names the line of the text
// it could not read; where the file ends instead, that is the line after the last line feed, so
// "high half (line 3): the file ends before it" is shown as "the file ends before its high half".
std::string ReadableStopReason(const std::string& reason);
// The same, safe to print: the reason quotes the file's own text, whose control and non-ASCII
// bytes are escaped as a token's.
std::string PrintableReason(const std::string& reason);
// A token from a file, safe to print: control and non-ASCII bytes escaped, very long ones cut.
constexpr size_t kMaxShownToken = 80;
std::string Printable(const std::string& token);
// Text from a file that is no token (a file name kept in the settings): controls and bytes of no
// UTF-8 character escaped, other characters as they are.
std::string PrintableText(const std::string& text);

}  // namespace cli
