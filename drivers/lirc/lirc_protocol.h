// The line protocol lircd and WinLIRC-style servers speak to their clients: the stream cut into
// lines of bounded length, button presses told apart from replies and broadcasts, and lines that
// make no sense dropped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lirc {

// The longest line kept; the rest of a longer one is dropped with it.
constexpr size_t kMaxLine = 1024;

// One button press line: "<code> <repeat> <button> <remote>".
struct ButtonPress {
    uint64_t code = 0;    // hexadecimal on the line, up to 64 bits
    uint32_t repeat = 0;  // 0 for the first press of a held button, then 1, 2, ... (hexadecimal)
};

// Reads one press line (without its line break). False when it is not one: fewer or more than
// four fields, a code or repeat count that is not hexadecimal or too long.
bool ParsePressLine(std::string_view line, ButtonPress* press);

// What became of one line the server sent.
enum class LineVerdict {
    Press,    // a button press, handed on
    Skipped,  // part of a reply or broadcast, or empty
    Bad,      // no press, or too long: dropped and counted
};

// Cuts the received bytes into lines and hands each press to a callback. Lines of a reply or
// broadcast (BEGIN ... END) are skipped whole; empty lines are ignored; any other line that is no
// press, or is longer than kMaxLine, is dropped and counted. Memory stays at one line whatever
// comes.
class LineReader {
public:
    // Feeds what arrived; onPress(const ButtonPress&) is called for each complete press line.
    template <typename OnPress>
    void Feed(const uint8_t* data, size_t size, OnPress&& onPress) {
        Feed(
            data, size, [](std::string_view, LineVerdict) {}, onPress);
    }
    // As above, and before that onLine(std::string_view line, LineVerdict) is called for every
    // complete line (without its line break; a long line cut to kMaxLine), whatever became of it.
    template <typename OnLine, typename OnPress>
    void Feed(const uint8_t* data, size_t size, OnLine&& onLine, OnPress&& onPress) {
        for (size_t i = 0; i < size; ++i) {
            const char c = static_cast<char>(data[i]);
            if (c != '\n') {
                if (m_length < kMaxLine)
                    m_line[m_length++] = c;
                else
                    m_overlong = true;
                continue;
            }
            ButtonPress press;
            const LineVerdict verdict = EndLine(&press);
            onLine(std::string_view(m_line, m_ended), verdict);
            if (verdict == LineVerdict::Press) onPress(press);
        }
    }

    // Forgets a part line and an open block: the next bytes start a new stream (a new connection).
    void Reset();
    // Lines dropped as bad since construction.
    uint32_t BadLines() const { return m_badLines; }

private:
    // Ends the line held; a press is left in *press.
    LineVerdict EndLine(ButtonPress* press);

    char m_line[kMaxLine];
    size_t m_length = 0;
    // The length of the line EndLine ended (its bytes stay in m_line until the next one comes).
    size_t m_ended = 0;
    bool m_overlong = false;
    bool m_inBlock = false;
    uint32_t m_badLines = 0;
};

}  // namespace lirc
