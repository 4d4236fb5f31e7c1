// The line protocol lircd and WinLIRC-style servers speak to their clients: the stream cut into
// lines of bounded length, button presses told apart from replies and broadcasts, and lines that
// make no sense dropped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lirc {

// The longest line kept (its line break, LF or CR LF, not counted); the rest of a longer one is
// dropped with it.
constexpr size_t kMaxLine = 1024;
// The most a reply or broadcast block (BEGIN to END, both counted) may hold: lircd's are a few
// lines (BEGIN, the command, SUCCESS or ERROR, DATA, a count, that many lines, END), so a block
// still open beyond this is no reply, and is dropped rather than swallowing the stream.
constexpr uint32_t kMaxBlockLines = 64;
constexpr size_t kMaxBlockBytes = 16 * 1024;  // its lines with their line breaks
static_assert(kMaxBlockBytes > kMaxLine + 1, "a line's byte count must reach past the longest line and its CR");

// One button press line: "<code> <repeat> <button> <remote>".
struct ButtonPress {
    uint64_t code = 0;    // hexadecimal on the line, up to 64 bits
    uint32_t repeat = 0;  // 0 for the first press of a held button, then 1, 2, ... (hexadecimal)
};

// The next field of `line` from *pos (fields are separated by blanks and tabs), skipping the
// blanks before it; empty at the end.
std::string_view NextField(std::string_view line, size_t* pos);

// Reads one press line (without its line break). False when it is not one: fewer or more than
// four fields, a code or repeat count that is not hexadecimal or too long.
bool ParsePressLine(std::string_view line, ButtonPress* press);

// What became of one line the server sent.
enum class LineVerdict {
    Press,    // a button press, handed on
    Skipped,  // part of a reply or broadcast, or empty
    Bad,      // no press, or too long: dropped and counted
};

// Why a block that began with BEGIN was dropped before its END.
enum class BlockFault {
    TooLong,     // no END within kMaxBlockLines lines or kMaxBlockBytes bytes
    OutOfPlace,  // a line that no reply has where it came (a press where the command goes, ...)
};

// Cuts the received bytes into lines and hands each press to a callback. Lines of a reply or
// broadcast (BEGIN ... END) are skipped whole; empty lines are ignored; any other line that is no
// press, or is longer than kMaxLine, is dropped and counted. A block is followed line by line as
// lircd shapes one (BEGIN, the command as the client sent it, empty too, then SUCCESS or ERROR,
// then DATA, a count and that many lines, then END; a broadcast has END after the command): when
// a line comes that no reply has there, or the block reaches its bounds without END, the block is
// dropped (its lines counted as bad) and that line is read as a line of the stream, so a stray
// BEGIN costs no press after it. Memory stays at one line whatever comes.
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
        Feed(data, size, onLine, onPress, [](uint32_t, BlockFault) {});
    }
    // As above, and onDrop(uint32_t lines, BlockFault) is called when an open block is dropped,
    // before the line that ended it is told.
    template <typename OnLine, typename OnPress, typename OnDrop>
    void Feed(const uint8_t* data, size_t size, OnLine&& onLine, OnPress&& onPress, OnDrop&& onDrop) {
        for (size_t i = 0; i < size; ++i) {
            const char c = static_cast<char>(data[i]);
            if (c != '\n') {
                if (m_length < kMaxLine) m_line[m_length++] = c;
                if (m_lineBytes <= kMaxBlockBytes) ++m_lineBytes;
                m_lastCr = c == '\r';
                continue;
            }
            ButtonPress press;
            Dropped dropped;
            const LineVerdict verdict = EndLine(&press, &dropped);
            if (dropped.lines != 0) onDrop(dropped.lines, dropped.fault);
            onLine(std::string_view(m_line, m_ended), verdict);
            if (verdict == LineVerdict::Press) onPress(press);
        }
    }

    // Forgets a part line and an open block: the next bytes start a new stream (a new connection).
    void Reset();
    // Lines dropped as bad since construction.
    uint32_t BadLines() const { return m_badLines; }

private:
    // Where an open block has got to: what its next line may be.
    enum class BlockPart {
        None,     // no block is open
        Command,  // after BEGIN: the command it answers (or the broadcast's name)
        Result,   // SUCCESS, ERROR, or END
        Data,     // DATA, or END
        Count,    // after DATA: how many lines follow
        Lines,    // the data lines, m_dataLeft of them still
        End,      // END
    };
    struct Dropped {
        uint32_t lines = 0;  // 0: no block was dropped
        BlockFault fault = BlockFault::TooLong;
    };

    // Ends the line held; a press is left in *press, a block the line ended in *dropped.
    LineVerdict EndLine(ButtonPress* press, Dropped* dropped);
    // Takes the line into the open block; false when it has no place there.
    bool TakeIntoBlock(std::string_view line, bool overlong);

    char m_line[kMaxLine];
    size_t m_length = 0;
    // The bytes of the line so far, the dropped part of a long one included (counted no further
    // than a block may hold, which is beyond the longest line and its CR).
    size_t m_lineBytes = 0;
    // The length of the line EndLine ended (its bytes stay in m_line until the next one comes).
    size_t m_ended = 0;
    // Whether the last byte of the line so far is a CR: the line break's, when the line feed follows,
    // so it does not count towards the line's length.
    bool m_lastCr = false;
    BlockPart m_block = BlockPart::None;
    uint32_t m_blockLines = 0;
    size_t m_blockBytes = 0;
    uint64_t m_dataLeft = 0;
    uint32_t m_badLines = 0;
};

}  // namespace lirc
