// Reading the servers' line protocol: press lines, BEGIN ... END blocks and bad lines.
#include "drivers/lirc/lirc_protocol.h"

namespace lirc {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A field of 1 to maxDigits hexadecimal digits, with an optional 0x.
bool ParseHex(std::string_view field, size_t maxDigits, uint64_t* value) {
    if (field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X')) field.remove_prefix(2);
    if (field.empty() || field.size() > maxDigits) return false;
    uint64_t v = 0;
    for (const char c : field) {
        const int digit = HexDigit(c);
        if (digit < 0) return false;
        v = v << 4 | static_cast<uint64_t>(digit);
    }
    *value = v;
    return true;
}

}  // namespace

std::string_view NextField(std::string_view line, size_t* pos) {
    size_t start = *pos;
    while (start < line.size() && IsBlank(line[start])) ++start;
    size_t end = start;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    *pos = end;
    return line.substr(start, end - start);
}

bool ParsePressLine(std::string_view line, ButtonPress* press) {
    size_t pos = 0;
    const std::string_view code = NextField(line, &pos);
    const std::string_view repeat = NextField(line, &pos);
    const std::string_view button = NextField(line, &pos);
    const std::string_view remote = NextField(line, &pos);
    if (remote.empty() || !NextField(line, &pos).empty()) return false;
    (void)button;
    uint64_t codeValue = 0, repeatValue = 0;
    if (!ParseHex(code, 16, &codeValue) || !ParseHex(repeat, 8, &repeatValue)) return false;
    press->code = codeValue;
    press->repeat = static_cast<uint32_t>(repeatValue);
    return true;
}

void LineReader::Reset() {
    m_length = 0;
    m_lineBytes = 0;
    m_lastCr = false;
    m_block = BlockPart::None;
}

LineVerdict LineReader::EndLine(ButtonPress* press, Dropped* dropped) {
    // The line without its CR, which is the line break's: a line of kMaxLine bytes ended by
    // CR LF is as whole as one ended by LF alone.
    const size_t length = m_lineBytes - (m_lastCr ? 1 : 0);
    const bool overlong = length > kMaxLine;
    const std::string_view line(m_line, overlong ? kMaxLine : length);
    const size_t bytes = m_lineBytes + 1;  // with its line feed
    m_length = 0;
    m_lineBytes = 0;
    m_lastCr = false;
    m_ended = line.size();
    if (m_block != BlockPart::None) {
        const bool fits = m_blockLines < kMaxBlockLines && m_blockBytes + bytes <= kMaxBlockBytes;
        if (fits && TakeIntoBlock(line, overlong)) {
            ++m_blockLines;
            m_blockBytes += bytes;
            return LineVerdict::Skipped;
        }
        // No reply: what the block held is dropped, and this line is read as the stream's own.
        dropped->lines = m_blockLines;
        dropped->fault = fits ? BlockFault::OutOfPlace : BlockFault::TooLong;
        m_badLines += m_blockLines;
        m_block = BlockPart::None;
    }
    if (overlong) {
        ++m_badLines;
        return LineVerdict::Bad;
    }
    if (line == "BEGIN") {
        m_block = BlockPart::Command;
        m_blockLines = 1;
        m_blockBytes = bytes;
        return LineVerdict::Skipped;
    }
    if (line.empty()) return LineVerdict::Skipped;
    if (ParsePressLine(line, press)) return LineVerdict::Press;
    ++m_badLines;
    return LineVerdict::Bad;
}

bool LineReader::TakeIntoBlock(std::string_view line, bool overlong) {
    // END closes a block wherever it comes, as it always has.
    if (!overlong && line == "END") {
        m_block = BlockPart::None;
        return true;
    }
    // Whatever the data lines hold (they may look like presses) is skipped.
    if (m_block == BlockPart::Lines) {
        if (--m_dataLeft == 0) m_block = BlockPart::End;
        return true;
    }
    if (overlong) return false;
    switch (m_block) {
        case BlockPart::Command: {
            // The command as the client sent it: never another BEGIN or a press, but empty when the
            // client sent an empty line (lircd answers that with ERROR, "bad send packet").
            ButtonPress press;
            if (line == "BEGIN" || ParsePressLine(line, &press)) return false;
            m_block = BlockPart::Result;
            return true;
        }
        case BlockPart::Result:
            if (line != "SUCCESS" && line != "ERROR") return false;
            m_block = BlockPart::Data;
            return true;
        case BlockPart::Data:
            if (line != "DATA") return false;
            m_block = BlockPart::Count;
            return true;
        case BlockPart::Count: {
            if (line.empty() || line.size() > 9 || line.find_first_not_of("0123456789") != std::string_view::npos)
                return false;
            uint64_t count = 0;
            for (const char c : line) count = count * 10 + static_cast<uint64_t>(c - '0');
            m_dataLeft = count;
            m_block = count == 0 ? BlockPart::End : BlockPart::Lines;
            return true;
        }
        default: return false;  // the end, where only END goes
    }
}

}  // namespace lirc
