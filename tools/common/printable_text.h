// Text read from a file (a key-file token, a line, a file name kept in settings) made safe to
// print on a terminal: no control byte from a file can move the cursor, clear the screen or set
// the colours of what the tools print.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace printable {

// A token, byte by byte: printable ASCII stays; every other byte (controls, DEL, anything not
// ASCII) and the backslash become \xHH, so the text shown tells each byte of the file. Cut to
// maxBytes of the token, with "..." after a cut one.
std::string Token(std::string_view token, size_t maxBytes = std::string_view::npos);

// Text such as a file name: valid UTF-8 stays as it is (backslashes too, as Windows names have
// them), but control characters (C0, DEL, C1), the characters that reorder text on the screen
// (U+202A-U+202E, U+2066-U+2069) and bytes that form no UTF-8 character become \xHH.
std::string Text(std::string_view text);

// The same for a message of several lines: line feeds and tabs stay.
std::string Lines(std::string_view text);

}  // namespace printable
