// Output of the `tovarra` program: whole lines, safe from any thread, coloured only on a terminal.
#pragma once

#include <cstdio>

#include <string>

#include "platform/printf_format.h"

namespace cli {

enum class Colour { None, Green, Yellow, Red, Cyan, Dim, Bold };

class Console {
public:
    // Colour is used when `out` is a terminal, NO_COLOR is unset and TERM is not "dumb".
    explicit Console(FILE* out = stdout);
    Console(FILE* out, bool colour) : m_out(out), m_colour(colour) {}

    bool UsesColour() const { return m_colour; }
    // The text wrapped in the colour's escape sequences (or unchanged without colour).
    std::string Paint(const std::string& text, Colour colour) const;
    // Writes one line (a line feed is added) and flushes it, as one piece among threads.
    // False when the output is gone (a closed pipe) or full.
    bool Line(const std::string& text);

private:
    FILE* m_out;
    bool m_colour;
};

// "tovarra COMMAND: message" on stderr.
void Error(const std::string& command, const std::string& message);

// printf into a std::string.
std::string Format(const char* format, ...) TOVARRA_PRINTF_FORMAT(1, 2);

}  // namespace cli
